#include "transport/pass_through.h"

#include <cstring>

#include "transport/drive_command.h"
#include "transport/request_target.h"

DeviceHandle DriveHandle = kInvalidDeviceHandle;
PassThroughBlock PassThroughRequest{};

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
  if (!sendable || !Device().PassThrough(*target.handle, block) || block.sptd.ScsiStatus != 0) {
    command.status = CMD_STATUS_ERROR;
    return 0;
  }
  command.status = CMD_STATUS_GOOD;
  return 1;
}
