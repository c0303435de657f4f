// The drive type in the native build: the device service in use (the drive
// model) knows what it plays on each letter.
#include "platform/device.h"
#include "platform/drives.h"

bool IsCdromDrive(const DriveName& drive) { return Device().IsCdrom(drive.path.c_str()); }

std::uint32_t CdromDriveLetters() {
  std::uint32_t letters = 0;
  for (const DriveName& drive : CandidateDrives()) {
    // A bit per letter reads plainer as a loop than as an accumulation.
    // cppcheck-suppress useStlAlgorithm
    if (IsCdromDrive(drive)) letters |= std::uint32_t{1} << (drive.name[0] - 'A');
  }
  return letters;
}
