// The drive type of a letter, as Windows keeps it.
#include <windows.h>

#include "platform/drives.h"

bool IsCdromDrive(const DriveName& drive) {
  if (drive.name.empty()) return false;
  const char root[] = {drive.name[0], ':', '\\', '\0'};
  return GetDriveTypeA(root) == DRIVE_CDROM;
}
