// An in-process model of the machine's drives for tests: the maker's drives
// with their vendor buffers and write doors, other makers' optical drives and
// hard disks, tray and disc states, fault switches, and a record of every
// request received.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/demo/maker_drive.h"
#include "platform/device.h"

namespace model {

// The drive's answers are the product's demo drive's (platform/demo/maker_drive.h).
using maker_drive::DefaultImage;
using maker_drive::DeviceKind;
using maker_drive::DiscState;
using maker_drive::DriveSpec;
using maker_drive::FixedSense;
using maker_drive::HardDiskSpec;
using maker_drive::kIdentitySize;
using maker_drive::kImageSize;
using maker_drive::kInquirySize;
using maker_drive::kOpGetEventStatus;
using maker_drive::kOpInquiry;
using maker_drive::kOpReadBuffer;
using maker_drive::kOpReadDiscInformation;
using maker_drive::kOpReadToc;
using maker_drive::kOpReadTrackInformation;
using maker_drive::kOpSetCdSpeed;
using maker_drive::kOpTestUnitReady;
using maker_drive::kOpWriteBuffer;
using maker_drive::kStatusBusy;
using maker_drive::kStatusCheckCondition;
using maker_drive::kStatusGood;
using maker_drive::MakerDriveSpec;
using maker_drive::OtherOpticalSpec;
using maker_drive::SavedSettings;
using maker_drive::Sense;
using maker_drive::SetInquiryTexts;
using maker_drive::SettingsImage;
using maker_drive::WriteDoor;

enum class FaultKind {
  Fail,         // ends with `scsiStatus` and `sense`, no data
  IoctlFail,    // the pass-through call itself fails
  Late,         // answers normally after `delayMs` (time-scaled)
  NeverAnswer,  // blocks until TimeOutValue (time-scaled) or ReleaseHeld(), then the call fails
  Hang,         // a hung driver: blocks, whatever the time-out, until ReleaseHeld(); then fails
  Garbage,      // GOOD with pseudo-random bytes in the data area (DataTransferLength bytes)
  ShortReply,   // answers normally but returns at most `bytes` data bytes, and says so
};

inline constexpr int kAnyOpcode = -1;
inline constexpr int kSticky = -1;
inline constexpr int kAnyBuffer = -1;

struct Fault {
  FaultKind kind = FaultKind::Fail;
  int opcode = kAnyOpcode;  // matched against CDB byte 0
  int cdb1 = kAnyOpcode;    // matched against CDB byte 1 (READ BUFFER's mode); any by default
  int buffer = kAnyBuffer;  // matched against CDB byte 2 (READ/WRITE BUFFER's buffer ID)
  int count = 1;            // how many matching requests it hits; kSticky: all
  std::uint8_t scsiStatus = kStatusCheckCondition;
  Sense sense{};
  std::uint32_t delayMs = 0;
  std::uint32_t bytes = 0;
};

enum class Outcome { Pending, Good, ScsiError, IoctlFailed };

struct RecordedRequest {
  char letter = '?';  // '?' when the handle was unknown
  DeviceHandle handle = kInvalidDeviceHandle;
  std::uint16_t length = 0;
  std::uint8_t cdbLength = 0;
  std::uint8_t senseInfoLength = 0;
  std::uint8_t dataIn = 0;
  std::uint32_t dataTransferLength = 0;
  std::uint32_t timeOutValue = 0;
  std::uint32_t senseInfoOffset = 0;
  std::array<std::uint8_t, 16> cdb{};
  std::vector<std::uint8_t> dataOut;  // DataTransferLength bytes when DataIn is 0
  std::thread::id thread;
  Outcome outcome = Outcome::Pending;
  std::uint8_t scsiStatus = 0;
  Sense sense{};
  std::uint32_t bytesIn = 0;
};

enum class EventKind { Open, OpenFailed, Close, Request };

struct Event {
  EventKind kind;
  char letter;
  DeviceHandle handle;
  std::size_t request;  // index into Requests() for EventKind::Request
};

class DriveModel final : public DeviceService {
 public:
  DriveModel();
  ~DriveModel() override;
  DriveModel(const DriveModel&) = delete;
  DriveModel& operator=(const DriveModel&) = delete;

  // DeviceService.
  using DeviceService::Open;
  DeviceHandle Open(const char* path, std::uint32_t* error) override;
  bool PassThrough(DeviceHandle handle, PassThroughBlock& block) override;
  void Close(DeviceHandle handle) override;
  // A drive of any kind but a hard disk on the path's letter.
  bool IsCdrom(const char* path) override;
  // PassThrough that also tells how many data-in bytes the drive returned.
  bool Transfer(DeviceHandle handle, PassThroughBlock& block, std::uint32_t* bytesIn);

  // Drives. Letters C..Z; a letter without a drive fails Open.
  void AddDrive(char letter, DriveSpec spec);
  void AddDrive(char letter, DeviceKind kind);
  // The device goes, as a drive that is unplugged: opens of the letter fail,
  // and every request on a handle opened to it fails from now on.
  void RemoveDrive(char letter);
  bool HasDrive(char letter) const;
  DriveSpec Spec(char letter) const;

  void SetDisc(char letter, DiscState state, int loadingCommands = 0);
  DiscState Disc(char letter) const;
  void SetImageByte(char letter, std::size_t index, std::uint8_t value);
  void SetImage(char letter, const SettingsImage& image);
  SettingsImage Image(char letter) const;
  void SetIdentity(char letter, const std::string& text);
  void SetInquiry(char letter, const std::string& vendor, const std::string& product,
                  const std::string& revision, const std::string& vendorSpecific);
  SavedSettings Saved(char letter) const;

  // Fault switches.
  void AddFault(char letter, const Fault& fault);
  void ClearFaults(char letter);
  void FailCommand(char letter, int opcode, std::uint8_t status, Sense sense, int count = 1);
  void AnswerLate(char letter, int opcode, std::uint32_t delayMs, int count = 1);
  void NeverAnswer(char letter, int opcode, int count = 1);
  void GarbageReply(char letter, int opcode, int count = 1);
  void ShortReply(char letter, int opcode, std::uint32_t bytes, int count = 1);
  // The device disappears: every later request and open fails.
  void DeviceGone(char letter);
  // The next `count` writes through `door` are accepted but change nothing.
  void IgnoreWrites(char letter, WriteDoor door, int count);
  // The next `count` opens of the letter fail (kSticky: all) with `error`
  // (a Windows error number: 5 for a user without the rights).
  void FailOpen(char letter, int count = 1, std::uint32_t error = kErrorFileNotFound);
  // Blocks every request through a Hang fault until ReleaseHeld().
  void HangRequests(char letter, int opcode, int count = 1);
  // Ends every request held by NeverAnswer now (the calls fail).
  void ReleaseHeld();
  int HeldRequests() const;

  // Records.
  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(char letter) const;
  void ClearRequests();
  std::vector<Event> Events() const;
  int OpenCount() const;
  int CloseCount() const;
  std::vector<DeviceHandle> OpenHandles() const;
  std::optional<char> LetterOf(DeviceHandle handle) const;

 private:
  struct Drive {
    DriveSpec spec;
    std::vector<Fault> faults;
    std::array<int, 4> ignoreWrites{};
    int failOpens = 0;
    std::uint32_t openError = kErrorFileNotFound;
    bool gone = false;
    SavedSettings saved;
  };

  Drive* Find(char letter);
  const Drive* Find(char letter) const;
  Drive& Need(char letter);
  const Drive& Need(char letter) const;
  std::optional<Fault> TakeFault(Drive& drive, const std::uint8_t* cdb);
  bool TakeIgnoredWrite(Drive& drive, WriteDoor door);
  void Finish(std::size_t index, Outcome outcome, std::uint8_t status, Sense sense,
              std::uint32_t bytesIn);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<char, Drive> drives_;
  std::map<DeviceHandle, char> handles_;
  std::set<DeviceHandle> orphaned_;  // opened on a drive since removed
  DeviceHandle nextHandle_ = 0x100;
  std::vector<RecordedRequest> requests_;
  std::vector<Event> events_;
  int opens_ = 0;
  int closes_ = 0;
  int held_ = 0;
  int active_ = 0;
  std::uint64_t releaseGeneration_ = 0;
  bool shuttingDown_ = false;
  std::uint32_t garbageSeed_ = 0x2545F491u;
};

}  // namespace model
