// The maker's drives found on letters C to Z, and the drive the dialog works with.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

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

struct PollerStateRecord {
  // Written by the dialog's thread, read and cleared by the poller.
  std::atomic<std::int32_t> stopRequested;
};
extern PollerStateRecord PollerState;
