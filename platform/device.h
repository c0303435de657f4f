// The three device calls the logic needs: open a drive's device file, send one
// pass-through request on it, close it. Each build supplies one implementation.
#pragma once

#include <cstdint>

#include "platform/pass_through_request.h"

using DeviceHandle = std::intptr_t;
inline constexpr DeviceHandle kInvalidDeviceHandle = -1;  // INVALID_HANDLE_VALUE

// Why an open failed, as Windows' GetLastError numbers it; every platform
// reports in these numbers.
inline constexpr std::uint32_t kErrorFileNotFound = 2;       // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t kErrorPathNotFound = 3;       // ERROR_PATH_NOT_FOUND
inline constexpr std::uint32_t kErrorAccessDenied = 5;       // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t kErrorSharingViolation = 32;  // ERROR_SHARING_VIOLATION

class DeviceService {
 public:
  virtual ~DeviceService() = default;
  // CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
  // nullptr, OPEN_EXISTING, 0, nullptr). `path` is "\\.\X:" (a device path on
  // Linux). On failure returns kInvalidDeviceHandle and sets `*error` to the
  // reason (kErrorFileNotFound when the platform tells no more).
  virtual DeviceHandle Open(const char* path, std::uint32_t* error) = 0;
  DeviceHandle Open(const char* path) {
    std::uint32_t error = 0;
    return Open(path, &error);
  }
  // DeviceIoControl(IOCTL_SCSI_PASS_THROUGH_DIRECT) with `block` as both input and
  // output. The data area is block.sptd.DataBuffer, DataTransferLength bytes long.
  // On return from a data-in request DataTransferLength holds how many bytes
  // arrived, as the Windows port driver reports it; a service that cannot tell
  // leaves it. Returns false when the call itself fails; then `block` is left
  // unchanged.
  virtual bool PassThrough(DeviceHandle handle, PassThroughBlock& block) = 0;
  virtual void Close(DeviceHandle handle) = 0;
  // Native builds: whether the device at `path` is a CD/DVD/BD drive, as the
  // system's drive type would say. A service that cannot tell (the drive
  // link, whose models play optical drives) says yes.
  virtual bool IsCdrom(const char* /*path*/) { return true; }
  // Whether other programs reach the same drives, so that their writers must
  // keep apart; the demo drive is each run's own.
  virtual bool SharedWithOtherPrograms() { return true; }
};

// The service of this build. Native builds start with one that fails every open.
DeviceService& Device();
// Native builds only: tests plug in the drive model or a link client.
void SetDeviceService(DeviceService* service);
