// The release build's device calls: the drive's device file and the SCSI
// pass-through request of the Windows storage stack.
// The storage header needs windows.h and the control-code macros first.
// clang-format off
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
// clang-format on

#include <atomic>
#include <cstddef>

#include "platform/device.h"
#include "platform/pass_through_request.h"

// Our mirror must be the system's structure, byte for byte, in both the
// 32-bit and the 64-bit build.
static_assert(sizeof(ScsiPassThroughDirect) == sizeof(SCSI_PASS_THROUGH_DIRECT));
static_assert(alignof(ScsiPassThroughDirect) == alignof(SCSI_PASS_THROUGH_DIRECT));
#define VDU_SAME_OFFSET(field) \
  static_assert(offsetof(ScsiPassThroughDirect, field) == offsetof(SCSI_PASS_THROUGH_DIRECT, field))
VDU_SAME_OFFSET(Length);
VDU_SAME_OFFSET(ScsiStatus);
VDU_SAME_OFFSET(PathId);
VDU_SAME_OFFSET(TargetId);
VDU_SAME_OFFSET(Lun);
VDU_SAME_OFFSET(CdbLength);
VDU_SAME_OFFSET(SenseInfoLength);
VDU_SAME_OFFSET(DataIn);
VDU_SAME_OFFSET(DataTransferLength);
VDU_SAME_OFFSET(TimeOutValue);
VDU_SAME_OFFSET(DataBuffer);
VDU_SAME_OFFSET(SenseInfoOffset);
VDU_SAME_OFFSET(Cdb);
#undef VDU_SAME_OFFSET
static_assert(sizeof(ScsiPassThroughDirect::Cdb) == sizeof(SCSI_PASS_THROUGH_DIRECT::Cdb));
static_assert(kScsiDataOut == SCSI_IOCTL_DATA_OUT);
static_assert(kScsiDataIn == SCSI_IOCTL_DATA_IN);
static_assert(kScsiDataUnspecified == SCSI_IOCTL_DATA_UNSPECIFIED);
// Handles travel as DeviceHandle; INVALID_HANDLE_VALUE is all bits set, as kInvalidDeviceHandle.
static_assert(sizeof(DeviceHandle) == sizeof(HANDLE));
static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(kErrorPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(kErrorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(kErrorSharingViolation == ERROR_SHARING_VIOLATION);

namespace {

class Win32DeviceService final : public DeviceService {
 public:
  DeviceHandle Open(const char* path, std::uint32_t* error) override {
    HANDLE handle =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    *error = handle == INVALID_HANDLE_VALUE ? static_cast<std::uint32_t>(GetLastError()) : 0;
    return reinterpret_cast<DeviceHandle>(handle);
  }

  bool PassThrough(DeviceHandle handle, PassThroughBlock& block) override {
    // The port driver writes the block back: DataTransferLength then holds the
    // bytes that arrived.
    DWORD returned = 0;
    return DeviceIoControl(reinterpret_cast<HANDLE>(handle), IOCTL_SCSI_PASS_THROUGH_DIRECT, &block,
                           sizeof(PassThroughBlock), &block, sizeof(PassThroughBlock), &returned,
                           nullptr) != FALSE;
  }

  void Close(DeviceHandle handle) override { CloseHandle(reinterpret_cast<HANDLE>(handle)); }
};

std::atomic<DeviceService*> g_plugged{nullptr};  // the demo drive

}  // namespace

DeviceService& Device() {
  static Win32DeviceService service;
  DeviceService* plugged = g_plugged.load();
  if (plugged == nullptr) plugged = &service;
  return *plugged;
}

// The real device, unless the demo drive is plugged in.
void SetDeviceService(DeviceService* service) { g_plugged = service; }
