/*
 * Pairs each exit code with the phrases for the cases it covers, several where different failures
 * end in the same code.
 */
#include "cli/exit_codes.h"

const std::vector<ExitCodeMeaning>& ExitCodeMeanings() {
  // Built on the first call and kept until the process ends, so the returned reference stays valid
  // and callers share one table.
  static const std::vector<ExitCodeMeaning> kMeanings = {
      {kExitDone, {"done"}},
      {kExitBadCommandLine, {"bad command line"}},
      {kExitNoSuchDrive,
       {"no such drive", "not an optical drive", "not one of the maker's drives"}},
      {kExitNoRights, {"the lock that keeps two writers apart", "for lack of rights"}},
      {kExitRefused,
       {"a disc is in the drive", "another program is writing its settings",
        "another program is using the drive"}},
      {kExitDriveFailed,
       {"did not confirm a setting", "a drive command failed", "did not answer in time"}},
      {kExitNotOffered,
       {"does not offer what was asked", "cannot be chosen now", "nothing was written"}},
      {kExitOutputFailed, {"the output could not be written"}},
  };
  return kMeanings;
}
