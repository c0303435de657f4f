#include "platform/letters/letter_names.h"

#include <cctype>
#include <string>

namespace letter_names {
namespace {

DriveName LetterName(char letter) {
  return {std::string{letter, ':'}, std::string{'\\', '\\', '.', '\\', letter, ':'}};
}

}  // namespace

std::vector<DriveName> Candidates() {
  std::vector<DriveName> letters;
  for (char letter = 'C'; letter <= 'Z'; ++letter) letters.push_back(LetterName(letter));
  return letters;
}

bool Parse(std::string_view text, DriveName* drive) {
  if (text.empty() || text.size() > 2 || (text.size() == 2 && text[1] != ':')) return false;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  // A and B were floppy drives; the utility never looks there.
  if (letter < 'C' || letter > 'Z') return false;
  *drive = LetterName(letter);
  return true;
}

}  // namespace letter_names
