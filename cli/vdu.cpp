#include "cli/vdu.h"

#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/help.h"
#include "cli/run.h"
#include "platform/system.h"
#include "res/resource.h"

namespace {

constexpr char kVersion[] = VDU_VERSION;

}  // namespace

int RunVdu(const std::vector<std::string>& args, const CliBuild& build, CliOutput& output) {
  using vdu_cli::Run;
  Invocation invocation;
  ArgumentError argumentError;
  const bool parsed =
      ParseArguments(args, static_cast<bool>(build.startDemo), &invocation, &argumentError);
  const UiLanguage language = invocation.language.value_or(SystemUiLanguage());
  Run run(invocation, language);
  if (!parsed) {
    const int code = run.Fail(kExitBadCommandLine, argumentError.text, argumentError.values);
    run.Print(output);
    return code;
  }
  if (invocation.command == Command::Help) {
    output.Out(vdu_cli::HelpText(language, static_cast<bool>(build.startDemo)));
    return kExitDone;
  }
  if (invocation.command == Command::Version) {
    output.Out(std::string("vdu ") + kVersion + "\n");
    return kExitDone;
  }
  if (invocation.demo) build.startDemo();
  int code = kExitDone;
  {
    vdu_cli::Session session;
    code = session.ok() ? run.Execute(session) : run.Fail(kExitDriveFailed, IDS_CLI_OUT_OF_MEMORY);
  }
  run.Print(output);
  return code;
}
