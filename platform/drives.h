// Which devices a drive name can stand for on this platform: drive letters on
// Windows and over the drive link, SCSI generic nodes on Linux. The logic
// treats a drive's name as opaque text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct DriveName {
  std::string name;  // what the user sees and types: "E:", "/dev/sg0"
  std::string path;  // what DeviceService::Open takes: "\\.\E:", "/dev/sg0"
};

// Every device discovery examines, in its order: C: to Z:, or /dev/sgN of a
// CD/DVD device in number order.
std::vector<DriveName> CandidateDrives();

// What a user typed ("E", "e:", "/dev/sr0", "/dev/sg1") as a drive name of this
// platform; false when it cannot name a device here.
bool ParseDriveName(std::string_view text, DriveName* drive);

// How a drive name looks here, for messages: "E:", "/dev/sg0".
std::string DriveNameExample();

// Whether the system types the device of `drive` as a CD/DVD/BD drive:
// GetDriveTypeA gives DRIVE_CDROM for its letter, or on Linux it is a SCSI
// device of type 5. Only such a device refusing the user tells of missing
// rights; a refused hard disk or network letter does not.
bool IsCdromDrive(const DriveName& drive);

// For a device whose open was refused for lack of rights: its owner and group
// where the platform has them (Linux); false elsewhere.
bool DeviceOwner(const DriveName& drive, std::string* owner, std::string* group);

// Where drives are reached by letter (Windows, the drive link, native builds):
// the letters the system types as CD/DVD/BD drives right now, bit n for the
// letter 'A' + n, as GetLogicalDrives and GetDriveTypeA tell it on Windows.
// Opens no device, so it costs next to nothing; what discovery would find
// behind the letters is another matter.
std::uint32_t CdromDriveLetters();
