// What each of vdu's exit codes covers: the table --help, vdu(1) and the README
// are held to by the tests.
#pragma once

#include <string>
#include <vector>

#include "cli/vdu.h"

struct ExitCodeMeaning {
  ExitCode code;
  // Each case the code covers, in the words every document of vdu uses for it.
  std::vector<std::string> causes;
};

// Every exit code, from 0 up.
const std::vector<ExitCodeMeaning>& ExitCodeMeanings();
