#include <atomic>
#include <cstdlib>

#include "platform/device.h"
#include "platform/link/link_client.h"

namespace {

std::string_view LinkAddress() {
  const char* text = std::getenv("VDU_DRIVE_LINK");
  return text != nullptr ? std::string_view(text) : std::string_view();
}

std::atomic<DeviceService*> g_plugged{nullptr};  // the demo drive

}  // namespace

DeviceService& Device() {
  // Read once, at first use. Never destroyed: a worker still blocked in a
  // request when the process ends must not find its connection gone.
  static auto* service = new LinkDeviceService(LinkAddress());
  DeviceService* plugged = g_plugged.load();
  if (plugged == nullptr) plugged = service;
  return *plugged;
}

void SetDeviceService(DeviceService* service) { g_plugged = service; }
