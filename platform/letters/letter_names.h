// Drive letters as drive names: what the letter platforms use, and the demo
// drive everywhere.
#pragma once

#include <string_view>
#include <vector>

#include "platform/drives.h"

namespace letter_names {

// C: to Z:.
std::vector<DriveName> Candidates();
// "E", "e:" as E:; false for anything that is not a letter C to Z.
bool Parse(std::string_view text, DriveName* drive);

}  // namespace letter_names
