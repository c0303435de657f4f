// A device service that stands between the logic and the drive model and
// watches how the drive is used: how many requests are in flight at once,
// whether a handle is closed while a request on it is still running, and
// hooks that run on the caller's thread when a drive is opened or closed.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "platform/device.h"
#include "tests/model/drive_model.h"

namespace probe {

class DeviceProbe final : public DeviceService {
 public:
  explicit DeviceProbe(model::DriveModel& model) : model_(model) {}

  // Runs before the open is passed on: the letter and how many opens of it
  // (this one included) were asked for.
  std::function<void(char letter, int nth)> onOpen;
  // Runs before the close is passed on.
  std::function<void(DeviceHandle handle)> onClose;

  using DeviceService::Open;
  DeviceHandle Open(const char* path, std::uint32_t* error) override {
    const char letter = path != nullptr ? path[4] : '?';
    int nth = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      nth = ++opens_[letter];
    }
    if (onOpen) onOpen(letter, nth);
    return model_.Open(path, error);
  }

  bool PassThrough(DeviceHandle handle, PassThroughBlock& block) override {
    const int now = ++inFlight_;
    int seen = maxInFlight_.load();
    while (now > seen && !maxInFlight_.compare_exchange_weak(seen, now)) {
    }
    ++requests_;
    const bool ok = model_.PassThrough(handle, block);
    --inFlight_;
    return ok;
  }

  void Close(DeviceHandle handle) override {
    if (inFlight_.load() != 0) ++closesInFlight_;
    if (onClose) onClose(handle);
    model_.Close(handle);
  }

  bool IsCdrom(const char* path) override { return model_.IsCdrom(path); }

  // The most requests that were ever in the drive's hands at the same moment.
  int MaxInFlight() const { return maxInFlight_.load(); }
  // Closes that came while a request was still running.
  int ClosesInFlight() const { return closesInFlight_.load(); }
  int RequestCount() const { return requests_.load(); }

 private:
  model::DriveModel& model_;
  std::mutex mutex_;
  std::map<char, int> opens_;
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxInFlight_{0};
  std::atomic<int> closesInFlight_{0};
  std::atomic<int> requests_{0};
};

}  // namespace probe
