#include "cli/vdu.h"

#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/help.h"
#include "cli/run.h"
#include "cli/task_definition.h"
#include "cli/trace.h"
#include "platform/system.h"
#include "platform/task_file.h"
#include "platform/threads.h"
#include "res/resource.h"

namespace {

// The command JSON names: the command's word, or the word that was given
// where the command line was wrong before a command was known.
vdu_cli::Json CommandOf(const Invocation& invocation, bool parsed) {
  if (!parsed) {
    return invocation.commandWord ? vdu_cli::Json(*invocation.commandWord) : vdu_cli::Json(nullptr);
  }
  if (invocation.command == Command::Help) return "help";
  if (invocation.command == Command::Version) return "version";
  return CommandWord(invocation.command);
}

vdu_cli::WaitClock ClockOf(const CliBuild& build) {
  vdu_cli::WaitClock clock{build.nowMs, build.sleepMs, build.asleepMs};
  if (!clock.nowMs) clock.nowMs = MonotonicMs;
  if (!clock.sleepMs) clock.sleepMs = SleepMs;
  if (!clock.asleepMs) clock.asleepMs = AsleepMs;
  return clock;
}

int RunCommandLine(const std::vector<std::string>& args, const CliBuild& build, CliOutput& output,
                   UiLanguage* texts) {
  using vdu_cli::Run;
  Invocation invocation;
  ArgumentError argumentError;
  ArgumentRules rules;
  rules.demoAvailable = static_cast<bool>(build.startDemo);
  rules.slashHelp = build.slashHelp;
  const bool parsed = ParseArguments(args, rules, &invocation, &argumentError);
  const UiLanguage language = invocation.language.value_or(SystemUiLanguage());
  *texts = language;
  Run run(invocation, language, args);
  run.SetCommand(CommandOf(invocation, parsed));
  // What a long wait is waiting for shows as it begins; JSON tells it at the end.
  if (!invocation.json) run.SetLiveOutput(&output);
  if (!parsed) {
    const int code = run.Fail(kExitBadCommandLine, argumentError.text, argumentError.values);
    run.Print(output);
    return code;
  }
  if (invocation.command == Command::Help || invocation.command == Command::Version) {
    run.Say(invocation.command == Command::Help
                ? vdu_cli::HelpText(language, rules.demoAvailable, invocation.helpTopic)
                : vdu_cli::VersionText() + "\n");
    run.Print(output);
    return kExitDone;
  }
  const bool demo = rules.demoAvailable && (invocation.demo || build.demoWanted);
  if (demo) build.startDemo();
  // JSON carries the trace itself; text goes to standard error as it happens.
  vdu_cli::Trace trace(invocation.verbose, invocation.json ? nullptr : &output);
  int code = kExitDone;
  {
    std::optional<vdu_cli::ScopedTrace> tracing;
    if (invocation.verbose > 0) tracing.emplace(&trace);
    vdu_cli::Session session;
    code = session.ok() ? run.Execute(session, ClockOf(build))
                        : run.Fail(kExitDriveFailed, IDS_CLI_OUT_OF_MEMORY);
  }
  if (demo && build.endDemo) {
    const std::string notKept = build.endDemo();
    if (!notKept.empty()) run.Note(IDS_CLI_DEMO_NOT_KEPT, {notKept});
  }
  if (invocation.verbose > 0 && invocation.json) run.SetTrace(trace.Records());
  run.Print(output);
  return code;
}

}  // namespace

int RunVdu(const std::vector<std::string>& args, const CliBuild& build, CliOutput& output) {
  UiLanguage language = UiLanguage::English;
  // Where the system has a Task Scheduler. Its words after FILE are all the task's.
  const bool taskDefinition =
      !args.empty() && args[0] == vdu_cli::kTaskDefinitionCommand && !ProgramPath().empty();
  const int code = taskDefinition ? vdu_cli::RunTaskDefinition(args, output)
                                  : RunCommandLine(args, build, output, &language);
  if (taskDefinition) language = SystemUiLanguage();
  if (!output.Failed()) return code;
  // A script must not take a lost result for a good one.
  const int ending = code == kExitDone ? kExitOutputFailed : code;
  output.Err("vdu: " + vdu_cli::Text(IDS_CLI_OUTPUT_FAILED, language) + "\n");
  return ending;
}
