// Drive names where drives are reached by letter: Windows, and the drive link.
#include "platform/drives.h"
#include "platform/letters/letter_names.h"

std::vector<DriveName> CandidateDrives() { return letter_names::Candidates(); }

bool ParseDriveName(std::string_view text, DriveName* drive) {
  return letter_names::Parse(text, drive);
}

std::string DriveNameExample() { return "E:"; }

bool DeviceOwner(const DriveName& /*drive*/, std::string* /*owner*/, std::string* /*group*/) {
  return false;
}
