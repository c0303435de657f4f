/*
 * Joins vdu's help from text resources in the asked language: first the part for the topic, then
 * the common options, the demo option if available and the exit codes.
 */
#include "cli/help.h"

#include "cli/run.h"
#include "platform/demo/demo_drive.h"
#include "platform/drives.h"
#include "platform/task_file.h"
#include "res/resource.h"

namespace vdu_cli {

std::string HelpText(UiLanguage language, bool demoAvailable, std::optional<Command> topic) {
  const std::string drives = Format(IDS_CLI_OPTIONS, language, {DriveNameExample()});
  std::string text;
  // No topic counts as Help, which has no case here: it takes the default branch and gets the full
  // usage, as does a command without its own case.
  switch (topic.value_or(Command::Help)) {
    case Command::Scan:
      text = Text(IDS_CLI_HELP_SCAN, language);
      break;
    case Command::Show:
      text = Text(IDS_CLI_HELP_SHOW, language) + drives;
      break;
    case Command::Set:
      text = Text(IDS_CLI_HELP_SET, language) + Text(IDS_CLI_SETTING_OPTIONS, language) +
             Text(IDS_CLI_WRITE_OPTIONS, language) + drives;
      break;
    case Command::Restore:
      text = Text(IDS_CLI_HELP_RESTORE, language) + Text(IDS_CLI_WRITE_OPTIONS, language) + drives;
      break;
    default:
      text = Text(IDS_CLI_USAGE, language) + Text(IDS_CLI_COMMANDS, language);
      // The task command is listed only when the program's own path is known.
      if (!ProgramPath().empty()) text += Text(IDS_CLI_TASK_COMMAND, language);
      text +=
          Text(IDS_CLI_SETTING_OPTIONS, language) + Text(IDS_CLI_WRITE_OPTIONS, language) + drives;
      break;
  }
  text += Text(IDS_CLI_COMMON_OPTIONS, language);
  if (demoAvailable) text += Format(IDS_CLI_DEMO_OPTION, language, {demo::DemoStatePlace()});
  text += Text(IDS_CLI_EXIT_CODES, language);
  return PlainLines(text);
}

}  // namespace vdu_cli
