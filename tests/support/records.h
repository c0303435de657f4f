// Process-wide records put back to their start state, and vdu's output
// captured: for the native tests and the fuzz targets alike (no GoogleTest).
#pragma once

#include <cstring>
#include <string>

#include "cli/vdu.h"
#include "discovery/discovery.h"
#include "platform/native/test_hooks.h"
#include "platform/strings.h"
#include "transport/drive_command.h"
#include "ui/status_log.h"

namespace testenv {

// Puts every process-wide record back to its start state.
inline void ResetSharedRecords() {
  AwaitLateWorker();
  DriveCommandBlock = DriveCommandRecord{};
  std::memset(&PassThroughRequest, 0, sizeof(PassThroughRequest));
  DriveHandle = kInvalidDeviceHandle;
  ResetStatusLog();
  std::memset(DriveList, 0, sizeof(DriveList));
  SelectedDrive = 0;
  PollerState.stopRequested.store(0);
  MakeDriveMutex();
  native_hooks::SetTimeScale(1.0);
  SetUiLanguage(UiLanguage::English);
}

// What vdu writes to stdout and stderr.
class CapturedOutput final : public CliOutput {
 public:
  void Out(const std::string& utf8) override { out += utf8; }
  void Err(const std::string& utf8) override { err += utf8; }
  std::string out;
  std::string err;
};

}  // namespace testenv
