// vdu's help, as people look for it.
#pragma once

#include <string>

#include "platform/strings.h"

namespace vdu_cli {

std::string HelpText(UiLanguage language, bool demoAvailable);

}  // namespace vdu_cli
