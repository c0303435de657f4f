#include <atomic>

#include "platform/device.h"

namespace {

// Without a drive model plugged in, the machine has no drives.
class NoDevices final : public DeviceService {
 public:
  DeviceHandle Open(const char* /*path*/, std::uint32_t* error) override {
    *error = kErrorFileNotFound;
    return kInvalidDeviceHandle;
  }
  bool PassThrough(DeviceHandle /*handle*/, PassThroughBlock& /*block*/) override { return false; }
  void Close(DeviceHandle /*handle*/) override {}
};

NoDevices g_noDevices;
std::atomic<DeviceService*> g_service{&g_noDevices};

}  // namespace

DeviceService& Device() { return *g_service.load(); }

void SetDeviceService(DeviceService* service) {
  g_service = service != nullptr ? service : &g_noDevices;
}
