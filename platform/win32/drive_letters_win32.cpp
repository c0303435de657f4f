// The CD/DVD/BD drive letters as Windows (or Wine) keeps them, for the release
// and the link builds alike: in the link build the drive model's letters are
// unknown to the system, so only letters it was told of count.
#include <windows.h>

#include "platform/drives.h"

std::uint32_t CdromDriveLetters() {
  const DWORD present = GetLogicalDrives();
  std::uint32_t letters = 0;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const DWORD bit = DWORD{1} << (letter - 'A');
    if ((present & bit) == 0) continue;
    const char root[] = {letter, ':', '\\', '\0'};
    if (GetDriveTypeA(root) == DRIVE_CDROM) letters |= bit;
  }
  return letters;
}
