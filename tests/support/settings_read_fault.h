// A device service that passes everything to the drive model but fails some
// settings reads (READ BUFFER mode 1) of one drive: the panel's, the report's
// and the checks' reads are the same command, which the model's faults, keyed
// by operation code alone, cannot tell from the identity read.
#pragma once

#include <atomic>

#include "platform/device.h"
#include "tests/model/drive_model.h"
#include "transport/pass_through.h"

namespace probe {

class SettingsReadFault final : public DeviceService {
 public:
  // Fails the `first`-th settings read of `letter` (counting from 1) and the
  // `count` - 1 after it (-1: all from there on).
  SettingsReadFault(model::DriveModel& drives, char letter, int first, int count = 1)
      : model_(drives), letter_(letter), first_(first), count_(count) {}

  using DeviceService::Open;
  DeviceHandle Open(const char* path, std::uint32_t* error) override {
    return model_.Open(path, error);
  }
  bool PassThrough(DeviceHandle handle, PassThroughBlock& block) override {
    const bool settingsRead = block.sptd.Cdb[0] == 0x3C && block.sptd.Cdb[1] == 0x01;
    if (settingsRead && model_.LetterOf(handle) == letter_) {
      const int nth = ++seen_;
      if (nth >= first_ && (count_ < 0 || nth < first_ + count_)) {
        block.sptd.ScsiStatus = model::kStatusCheckCondition;
        return true;
      }
    }
    return model_.PassThrough(handle, block);
  }
  void Close(DeviceHandle handle) override { model_.Close(handle); }

 private:
  model::DriveModel& model_;
  char letter_;
  int first_;
  int count_;
  std::atomic<int> seen_{0};
};

}  // namespace probe
