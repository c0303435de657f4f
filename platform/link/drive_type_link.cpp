// The drive type of a letter in the link build: the letters Windows (Wine)
// knows keep their own type; a letter it does not know can only be one the
// drive model plays, and the model plays optical drives.
#include <windows.h>

#include "platform/drives.h"

bool IsCdromDrive(const DriveName& drive) {
  if (drive.name.empty()) return false;
  const char root[] = {drive.name[0], ':', '\\', '\0'};
  const UINT type = GetDriveTypeA(root);
  return type == DRIVE_CDROM || type == DRIVE_NO_ROOT_DIR;
}
