#include "cli/help.h"

#include "cli/run.h"
#include "platform/drives.h"
#include "res/resource.h"

namespace vdu_cli {

std::string HelpText(UiLanguage language, bool demoAvailable) {
  std::string text = Text(IDS_CLI_USAGE, language) + Text(IDS_CLI_COMMANDS, language) +
                     Format(IDS_CLI_OPTIONS, language, {DriveNameExample()});
  if (demoAvailable) text += Text(IDS_CLI_DEMO_OPTION, language);
  text += Text(IDS_CLI_EXIT_CODES, language);
  return PlainLines(text);
}

}  // namespace vdu_cli
