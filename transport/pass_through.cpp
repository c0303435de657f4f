/*
 * Sends one SCSI request through the platform's device layer and reduces its outcome to 1 or 0.
 * SendPassThrough takes the calling thread's target once, then has SendOnce fill and send that
 * target's request block, repeating while the drive answers UNIT ATTENTION. Block, data area and
 * command record all come from the target, so workers and direct callers run the same code on
 * different memory. The single-try switch belongs to a thread, the observer to the whole process.
 */
#include "transport/pass_through.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "transport/request_target.h"

namespace {

std::atomic<RequestObserver*> g_observer{nullptr};
thread_local bool t_singleTry = false;

constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::uint8_t kUnitAttention = 0x06;

// ClassifySense compares the key byte whole; here 0x16 masks to 0x06 and counts as UNIT ATTENTION.
bool GotUnitAttention(const PassThroughBlock& block) {
  // The sense key is the low four bits of the byte.
  return block.sptd.ScsiStatus == kCheckCondition &&
         (block.sense[kSenseKeyByte] & 0x0F) == kUnitAttention;
}

// One request on the wire; true when the call succeeded with SCSI status 0.
bool SendOnce(const RequestTarget& target, std::uint8_t cdbLength, std::int32_t direction,
              std::uint32_t length, const std::uint8_t cdb[12]) {
  PassThroughBlock& block = *target.request;
  DriveCommandRecord& command = *target.command;

  // Clearing the block also drops the last answer: a request that is never sent leaves status 0,
  // so GotUnitAttention cannot match old sense and start a retry.
  std::memset(&block, 0, sizeof(block));
  block.sptd.Length = static_cast<std::uint16_t>(sizeof(ScsiPassThroughDirect));
  block.sptd.CdbLength = cdbLength;
  block.sptd.SenseInfoLength = kSenseInfoLength;
  block.sptd.DataTransferLength = length;
  block.sptd.TimeOutValue = command.timeoutSeconds;
  // Every direction but 1 keeps the output area, so even a command without data needs that area
  // allocated to pass the `fits` check.
  std::uint8_t* data = target.outBuffer;
  if (direction == 1) {
    block.sptd.DataIn = kScsiDataIn;
    data = target.inBuffer;
  } else if (direction == 0) {
    block.sptd.DataIn = kScsiDataOut;
  } else {
    block.sptd.DataIn = kScsiDataUnspecified;
  }
  block.sptd.DataBuffer = data;
  block.sptd.SenseInfoOffset = static_cast<std::uint32_t>(offsetof(PassThroughBlock, sense));
  std::memcpy(block.sptd.Cdb, cdb, 12);
  // Restarted for each attempt and before the blocking call, so a waiter's deadline covers the
  // attempt now running, not the whole series.
  if (target.clock != nullptr) target.clock->Start(command.timeoutSeconds);

  // A request the data areas cannot hold, or one without a drive, never
  // reaches the device.
  const bool fits = data != nullptr && length <= kDataAreaSize;
  const bool sendable = *target.handle != kInvalidDeviceHandle && fits;
  const auto start = std::chrono::steady_clock::now();
  const bool called = sendable && Device().PassThrough(*target.handle, block);
  command.dataInLength = 0;
  if (direction == 1 && fits) {
    // Bytes that did not arrive read as zeros, never as an earlier reply's.
    const std::uint32_t arrived = called ? std::min(block.sptd.DataTransferLength, length) : 0;
    // With 34 bytes asked for and 8 arrived, bytes 8 to 33 are cleared; after a failed call all 34
    // are. The min above keeps the subtraction from wrapping.
    std::memset(data + arrived, 0, length - arrived);
    command.dataInLength = arrived;
  }
  // Taken after the call: a worker that outlived its wait must not reach an
  // observer that has gone meanwhile.
  if (RequestObserver* observer = g_observer.load(); observer != nullptr) {
    RequestRecord record;
    record.block = &block;
    record.data = data;
    record.sent = sendable;
    record.callSucceeded = called;
    record.length = length;
    record.arrived = command.dataInLength;
    record.microseconds =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
    observer->Observe(record);
  }
  // Status 0 alone proves nothing, since the cleared block holds it even when no call was made.
  return called && block.sptd.ScsiStatus == 0;
}

}  // namespace

void SetRequestObserver(RequestObserver* observer) { g_observer.store(observer); }

// Keeping the previous value lets scopes nest: the end of an inner one leaves the outer one in
// force.
SingleTryScope::SingleTryScope() : previous_(t_singleTry) { t_singleTry = true; }
SingleTryScope::~SingleTryScope() { t_singleTry = previous_; }

DeviceHandle OpenDrive(char letter, std::uint32_t* error) {
  char path[256] = {};
  path[0] = '\\';
  path[1] = '\\';
  path[2] = '.';
  path[3] = '\\';
  path[4] = letter;
  path[5] = ':';
  return OpenDrivePath(path, error);
}

DeviceHandle OpenDrivePath(const char* path, std::uint32_t* error) {
  std::uint32_t reason = 0;
  const DeviceHandle handle = Device().Open(path, &reason);
  // Written on success too, so a caller tells failure by the handle.
  if (error != nullptr) *error = reason;
  return handle;
}

int SendPassThrough(std::uint8_t cdbLength, std::int32_t direction, std::uint32_t length,
                    const std::uint8_t cdb[12]) {
  const RequestTarget target = CurrentTarget();
  const int tries = t_singleTry ? 1 : kUnitAttentionTries;
  bool good = false;
  for (int attempt = 1;; ++attempt) {
    good = SendOnce(target, cdbLength, direction, length, cdb);
    // With three tries, attempts 1 and 2 may be followed by another, while the third ends the loop
    // whatever the drive answered.
    if (good || attempt == tries || !GotUnitAttention(*target.request) || CallerStoppedWaiting()) {
      break;
    }
  }
  target.command->status = good ? CMD_STATUS_GOOD : CMD_STATUS_ERROR;
  return good ? 1 : 0;
}
