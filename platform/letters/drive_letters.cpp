// Drive names where drives are reached by letter: Windows, and the drive link.
#include <cctype>

#include "platform/drives.h"

namespace {

DriveName LetterName(char letter) {
  return {std::string{letter, ':'}, std::string{'\\', '\\', '.', '\\', letter, ':'}};
}

}  // namespace

std::vector<DriveName> CandidateDrives() {
  std::vector<DriveName> letters;
  for (char letter = 'C'; letter <= 'Z'; ++letter) letters.push_back(LetterName(letter));
  return letters;
}

bool ParseDriveName(std::string_view text, DriveName* drive) {
  if (text.empty() || text.size() > 2 || (text.size() == 2 && text[1] != ':')) return false;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  // A and B were floppy drives; the utility never looks there.
  if (letter < 'C' || letter > 'Z') return false;
  *drive = LetterName(letter);
  return true;
}

std::string DriveNameExample() { return "E:"; }

bool DeviceOwner(const DriveName& /*drive*/, std::string* /*owner*/, std::string* /*group*/) {
  return false;
}
