// vdu's help, as people look for it: of vdu, or of one command.
#pragma once

#include <optional>
#include <string>

#include "cli/arguments.h"
#include "platform/strings.h"

namespace vdu_cli {

std::string HelpText(UiLanguage language, bool demoAvailable,
                     std::optional<Command> topic = std::nullopt);

}  // namespace vdu_cli
