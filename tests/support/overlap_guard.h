// A device service in front of another that records how many pass-through
// requests were ever in progress at once.
#pragma once

#include <algorithm>
#include <atomic>

#include "platform/device.h"

namespace testenv {

class OverlapGuard final : public DeviceService {
 public:
  explicit OverlapGuard(DeviceService& inner) : inner_(inner) {}
  DeviceHandle Open(const char* path) override { return inner_.Open(path); }
  bool PassThrough(DeviceHandle handle, PassThroughBlock& block) override {
    const int now = ++inFlight_;
    int seen = most_.load();
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    const bool ok = inner_.PassThrough(handle, block);
    --inFlight_;
    return ok;
  }
  void Close(DeviceHandle handle) override {
    if (inFlight_.load() != 0) closedInUse_ = true;
    inner_.Close(handle);
  }
  // The most requests in progress at the same moment.
  int MostInFlight() const { return most_.load(); }
  // Whether a handle was closed while a request was in progress.
  bool ClosedWhileInUse() const { return closedInUse_.load(); }

 private:
  DeviceService& inner_;
  std::atomic<int> inFlight_{0};
  std::atomic<int> most_{0};
  std::atomic<bool> closedInUse_{false};
};

}  // namespace testenv
