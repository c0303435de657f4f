#include "transport/pass_through.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "transport/drive_command.h"
#include "transport/request_target.h"

DeviceHandle DriveHandle = kInvalidDeviceHandle;
PassThroughBlock PassThroughRequest{};

namespace {

std::atomic<RequestObserver*> g_observer{nullptr};

}  // namespace

void SetRequestObserver(RequestObserver* observer) { g_observer.store(observer); }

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
  if (error != nullptr) *error = reason;
  return handle;
}

int CloseDrive(DeviceHandle* handle) {
  if (*handle != kInvalidDeviceHandle) {
    // A worker that outlived its wait may still be sending on this handle.
    CloseWhenLateWorkerEnds(*handle);
    *handle = kInvalidDeviceHandle;
  }
  return 1;
}

int SendPassThrough(std::uint8_t cdbLength, std::int32_t direction, std::uint32_t length,
                    const std::uint8_t cdb[12]) {
  const RequestTarget target = CurrentTarget();
  PassThroughBlock& block = *target.request;
  DriveCommandRecord& command = *target.command;

  std::memset(&block, 0, sizeof(block));
  block.sptd.Length = static_cast<std::uint16_t>(sizeof(ScsiPassThroughDirect));
  block.sptd.CdbLength = cdbLength;
  block.sptd.SenseInfoLength = kSenseInfoLength;
  block.sptd.DataTransferLength = length;
  block.sptd.TimeOutValue = command.timeoutSeconds;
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
  if (target.clock != nullptr) target.clock->Start(command.timeoutSeconds);

  // A request the data areas cannot hold, or one without a drive, never
  // reaches the device.
  const bool sendable =
      *target.handle != kInvalidDeviceHandle && data != nullptr && length <= kDataAreaSize;
  const auto start = std::chrono::steady_clock::now();
  const bool called = sendable && Device().PassThrough(*target.handle, block);
  // Taken after the call: a worker that outlived its wait must not reach an
  // observer that has gone meanwhile.
  RequestObserver* observer = g_observer.load();
  if (observer != nullptr) {
    RequestRecord record;
    record.block = &block;
    record.data = data;
    record.sent = sendable;
    record.callSucceeded = called;
    // The device reports the bytes it moved in DataTransferLength, as
    // Windows' pass-through does.
    record.arrived = called && direction == 1 ? block.sptd.DataTransferLength : 0;
    record.microseconds =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
    observer->Observe(record);
  }
  if (!called || block.sptd.ScsiStatus != 0) {
    command.status = CMD_STATUS_ERROR;
    return 0;
  }
  command.status = CMD_STATUS_GOOD;
  return 1;
}
