// The maker's drives found on letters C to Z, and the drive the dialog works with.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/threads.h"
#include "transport/drive_command.h"

struct DriveEntry {
  char letter;
};

inline constexpr std::size_t kDriveListSize = 128;
extern DriveEntry DriveList[kDriveListSize];
extern std::int32_t SelectedDrive;

inline constexpr std::size_t kFamilyIdentityLength = 12;
inline constexpr std::size_t kFamilyIdentityEntries = 1;
// Accepted family identity constants; a null entry is absent.
extern const char* const FamilyIdentityTable[kFamilyIdentityEntries];

// 1 when `identity` contains an entry of FamilyIdentityTable, else 0.
int MatchesFamilyIdentity(const char* identity);

namespace core {

// One device as discovery examines it.
struct DriveProbe {
  bool opened = false;
  std::uint32_t openError = 0;  // why the open failed (a Windows error number)
  // Every command sent ended within its wait: false when the drive kept one
  // past it (a hung drive or bridge); nothing more is sent to it then.
  bool answering = true;
  bool identityRead = false;
  bool family = false;  // its identity text holds a family identity constant
  bool inquired = false;
  bool inquiryRead = false;
  std::array<std::uint8_t, 254> inquiry{};  // zeros where the drive sent nothing
};

// Opens `drive`, reads its family identity and, for the maker's drives (or
// every device when `inquireAll`), its INQUIRY data; closes it again.
// Discovery's own order and time-outs; DriveHandle is closed on return. A
// drive in use set aside meanwhile stays the drive in use.
DriveProbe ExamineDrive(CommandHost& host, const DriveName& drive, bool inquireAll = false);

// The row text of the drive box: the drive's name, a blank, then the INQUIRY
// data from byte 8 up to its first zero byte, at most to byte 44.
std::string RowText(const std::string& name, const std::array<std::uint8_t, 254>& inquiry);

struct FoundDrive {
  DriveName drive;
  std::string rowText;
  std::array<std::uint8_t, 254> inquiry{};
};
struct Discovery {
  std::vector<FoundDrive> drives;  // the maker's drives, in candidate order
  // Some CD/DVD/BD drive refused the open for lack of rights: with no drive
  // found, the user is told so rather than only that no drive was found.
  bool accessDenied = false;
  DriveName refused;  // the first device that refused
  // Devices that opened but kept a command past its wait; discovery went on
  // without them.
  std::vector<DriveName> silent;
};
Discovery DiscoverDrives(CommandHost& host, const std::vector<DriveName>& candidates);

// The status poller's thread: about once a second a read of the settings
// buffer under DriveMutex, until PollerState asks it to end.
void StatusPoller(void* unused);

}  // namespace core

struct PollerStateRecord {
  // Written by the dialog's thread, read and cleared by the poller.
  std::atomic<std::int32_t> stopRequested;
  // Ends the poller's wait between two reads early, so that a stop takes
  // effect at once and an idle poller wakes once a second, not ten times.
  WakeSignal wake;
};
extern PollerStateRecord PollerState;
