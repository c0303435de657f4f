// The open drive, the shared request block and how one request is sent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/device.h"
#include "transport/command_record.h"

// Sense bytes the logic reads: sense key (whole byte), ASC, ASCQ.
inline constexpr std::size_t kSenseKeyByte = 2;
inline constexpr std::size_t kSenseAscByte = 12;
inline constexpr std::size_t kSenseAscqByte = 13;

// Returns the handle of "\\.\<letter>:", or kInvalidDeviceHandle with the
// reason in `*error` (when given). Does not touch DriveHandle.
DeviceHandle OpenDrive(char letter, std::uint32_t* error = nullptr);
// The same for a device path of this platform.
DeviceHandle OpenDrivePath(const char* path, std::uint32_t* error = nullptr);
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
