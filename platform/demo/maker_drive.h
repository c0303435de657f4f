// How one of the maker's drives answers: the identity reply, INQUIRY, the
// 256-byte settings image, the three write doors and the media probe's
// commands. The demo drive of every vdu plays it; the test model adds its
// fault switches and request records around the same answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/pass_through_request.h"

namespace maker_drive {

enum class DeviceKind { MakerDrive, OtherOptical, HardDisk };
enum class DiscState { NoDiscTrayClosed, TrayOpen, DiscPresent, DiscLoading };

inline constexpr std::size_t kImageSize = 256;
inline constexpr std::size_t kIdentitySize = 48;
inline constexpr std::size_t kInquirySize = 96;

using SettingsImage = std::array<std::uint8_t, kImageSize>;

struct Sense {
  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  friend bool operator==(const Sense&, const Sense&) = default;
};

// Fixed-format sense data (18 bytes) carrying `sense`.
std::array<std::uint8_t, 18> FixedSense(Sense sense);
// The same in the request's sense area, as much as the request has room for.
void PutSense(PassThroughBlock& block, Sense sense);

inline constexpr std::uint8_t kStatusGood = 0x00;
inline constexpr std::uint8_t kStatusCheckCondition = 0x02;
inline constexpr std::uint8_t kStatusBusy = 0x08;

inline constexpr std::uint8_t kOpTestUnitReady = 0x00;
inline constexpr std::uint8_t kOpInquiry = 0x12;
inline constexpr std::uint8_t kOpWriteBuffer = 0x3B;
inline constexpr std::uint8_t kOpReadBuffer = 0x3C;
inline constexpr std::uint8_t kOpReadToc = 0x43;
inline constexpr std::uint8_t kOpGetEventStatus = 0x4A;
inline constexpr std::uint8_t kOpReadDiscInformation = 0x51;
inline constexpr std::uint8_t kOpReadTrackInformation = 0x52;
inline constexpr std::uint8_t kOpSetCdSpeed = 0xBB;

// Everything that describes one device.
struct DriveSpec {
  DeviceKind kind = DeviceKind::MakerDrive;
  // Bytes 16..47 of the 48-byte identity reply (at most 32 characters).
  std::string identity;
  // Standard INQUIRY data, kInquirySize bytes.
  std::array<std::uint8_t, kInquirySize> inquiry{};
  SettingsImage image{};
  DiscState disc = DiscState::NoDiscTrayClosed;
  // DiscLoading turns into DiscPresent after this many media commands; 0: never.
  int loadingCommands = 0;
};

// Factory settings of each kind of device.
DriveSpec MakerDriveSpec();
DriveSpec OtherOpticalSpec();
DriveSpec HardDiskSpec();
SettingsImage DefaultImage();

// Fills the INQUIRY texts; each is padded with blanks (vendor-specific with
// zeros) or cut to its field.
void SetInquiryTexts(DriveSpec& spec, const std::string& vendor, const std::string& product,
                     const std::string& revision, const std::string& vendorSpecific);

// The three vendor write doors, and the quiet-mode fallback.
enum class WriteDoor { PeakPower, ReadErrorMode, QuietCdb, QuietFallback };

// What the drive keeps across power-off, as the writes asked.
struct SavedSettings {
  bool peakPowerSaved = false;
  std::uint8_t peakPower = 0;
  bool quietSaved = false;
  std::uint8_t quietMode = 0;
};

struct Reply {
  std::uint8_t status = kStatusGood;
  Sense sense{};
  std::vector<std::uint8_t> data;
};

// A write through `door` the drive accepts and then ignores (a test's fault);
// empty: every write counts.
using IgnoredWrite = std::function<bool(WriteDoor door)>;

// The drive's answer to one command: `out` is the data-out bytes.
Reply Answer(DriveSpec& spec, SavedSettings& saved, const std::uint8_t* cdb, std::uint8_t dataIn,
             const std::vector<std::uint8_t>& out, const IgnoredWrite& ignored = {});

// "\\.\E:" (either case) as 'E'; false for anything else.
bool ParseLetterPath(const char* path, char* letter);

}  // namespace maker_drive
