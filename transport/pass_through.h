// The device handle and the one shared SCSI pass-through request block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/device.h"

// Same layout as Windows' SCSI_PASS_THROUGH_DIRECT on the build's platform.
struct ScsiPassThroughDirect {
  std::uint16_t Length;
  std::uint8_t ScsiStatus;
  std::uint8_t PathId;
  std::uint8_t TargetId;
  std::uint8_t Lun;
  std::uint8_t CdbLength;
  std::uint8_t SenseInfoLength;
  std::uint8_t DataIn;
  std::uint32_t DataTransferLength;
  std::uint32_t TimeOutValue;
  void* DataBuffer;
  std::uint32_t SenseInfoOffset;
  std::uint8_t Cdb[16];
};

inline constexpr std::size_t kSenseAreaSize = 32;
inline constexpr std::uint8_t kSenseInfoLength = 18;

struct PassThroughBlock {
  ScsiPassThroughDirect sptd;
  std::uint32_t filler;
  std::uint8_t sense[kSenseAreaSize];
};

inline constexpr std::uint8_t kScsiDataOut = 0;          // SCSI_IOCTL_DATA_OUT
inline constexpr std::uint8_t kScsiDataIn = 1;           // SCSI_IOCTL_DATA_IN
inline constexpr std::uint8_t kScsiDataUnspecified = 2;  // SCSI_IOCTL_DATA_UNSPECIFIED

static_assert(offsetof(ScsiPassThroughDirect, DataTransferLength) == 12);
static_assert(offsetof(ScsiPassThroughDirect, TimeOutValue) == 16);
static_assert(offsetof(PassThroughBlock, sense) == sizeof(ScsiPassThroughDirect) + 4);
// The 32-bit request block, field by field.
static_assert(sizeof(void*) != 4 || sizeof(ScsiPassThroughDirect) == 44);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, ScsiStatus) == 2);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, PathId) == 3);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, TargetId) == 4);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, Lun) == 5);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, CdbLength) == 6);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, SenseInfoLength) == 7);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, DataIn) == 8);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, DataBuffer) == 20);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, SenseInfoOffset) == 24);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, Cdb) == 28);
static_assert(sizeof(void*) != 4 || offsetof(PassThroughBlock, filler) == 44);
static_assert(sizeof(void*) != 4 || offsetof(PassThroughBlock, sense) == 48);
static_assert(sizeof(void*) != 4 || sizeof(PassThroughBlock) == 80);

// Sense bytes the logic reads: sense key (whole byte), ASC, ASCQ.
inline constexpr std::size_t kSenseKeyByte = 2;
inline constexpr std::size_t kSenseAscByte = 12;
inline constexpr std::size_t kSenseAscqByte = 13;

// The one open drive; kInvalidDeviceHandle when none is open.
extern DeviceHandle DriveHandle;
// Shared by every request made while DriveMutex is held.
extern PassThroughBlock PassThroughRequest;

// Returns the handle of "\\.\<letter>:", or kInvalidDeviceHandle with the
// reason in `*error` (when given). Does not touch DriveHandle.
DeviceHandle OpenDrive(char letter, std::uint32_t* error = nullptr);
// The same for a device path of this platform.
DeviceHandle OpenDrivePath(const char* path, std::uint32_t* error = nullptr);
// Closes *handle if open and sets it to kInvalidDeviceHandle. Returns 1.
int CloseDrive(DeviceHandle* handle);
// What one request did, for a trace of every command sent.
struct RequestRecord {
  const PassThroughBlock* block = nullptr;  // as the device call left it
  const std::uint8_t* data = nullptr;       // the data area: sent (out) or received (in)
  bool sent = false;                        // the device call was made
  bool callSucceeded = false;               // ... and did not fail itself
  std::uint32_t length = 0;                 // the data length asked for
  std::uint32_t arrived = 0;                // data-in bytes that arrived
  std::uint64_t microseconds = 0;           // the device call's time
};

class RequestObserver {
 public:
  virtual ~RequestObserver() = default;
  // Called on the thread that sent the request, right after it.
  virtual void Observe(const RequestRecord& record) = 0;
};

// nullptr: no trace. The observer must outlive every request it can see.
void SetRequestObserver(RequestObserver* observer);

// Sends one command to DriveHandle and waits for it. Returns 1 on success, 0 on
// failure, and writes the same outcome into DriveCommandBlock.status. A data-in
// reply that stops short leaves zeros in the rest of the requested length, and
// its length in DriveCommandBlock.dataInLength. A command the drive answers
// with UNIT ATTENTION (a reset, a power-on, a disc change) is sent again, up to
// kUnitAttentionTries in all; the last answer counts.
int SendPassThrough(std::uint8_t cdbLength, std::int32_t direction, std::uint32_t length,
                    const std::uint8_t cdb[12]);
inline constexpr int kUnitAttentionTries = 3;

// While one lives, the calling thread's commands are sent once whatever they
// answer: the media probe's series takes a pending UNIT ATTENTION itself.
class SingleTryScope {
 public:
  SingleTryScope();
  ~SingleTryScope();
  SingleTryScope(const SingleTryScope&) = delete;
  SingleTryScope& operator=(const SingleTryScope&) = delete;

 private:
  bool previous_;
};

// Changes whenever DriveHandle is closed: what was read of the drive before
// belongs to a drive no longer in use.
std::uint64_t DriveHandleGeneration();
