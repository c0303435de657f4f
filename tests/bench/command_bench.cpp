// Cost of one drive command through the worker, and of the status log's
// append and drain, against the in-process drive model.
#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/native/headless_dialog.h"
#include "platform/system.h"
#include "tests/model/drive_model.h"
#include "transport/drive_command.h"
#include "ui/main_dialog.h"
#include "ui/status_log.h"

namespace {

void BM_ReadSettingsImage(benchmark::State& state) {
  model::DriveModel drives;
  drives.AddDrive('E', model::DeviceKind::MakerDrive);
  SetDeviceService(&drives);
  InBuffer = AllocDataArea(kDataAreaSize);
  OutBuffer = AllocDataArea(kDataAreaSize);
  if (DriveMutex == nullptr) DriveMutex = new RecursiveLock;
  DriveHandle = OpenDrive('E');
  {
    CBaseDlg dialog;
    for (auto _ : state) {
      benchmark::DoNotOptimize(dialog.ReadSettingsImage());
      drives.ClearRequests();
    }
    OnDriveCommandDone(dialog);
  }
  CloseDrive(&DriveHandle);
  FreeDataArea(InBuffer);
  FreeDataArea(OutBuffer);
  InBuffer = nullptr;
  OutBuffer = nullptr;
  SetDeviceService(nullptr);
}
BENCHMARK(BM_ReadSettingsImage);

void BM_StatusLogAppendAndDrain(benchmark::State& state) {
  static const char kText[] = "Peak Power Reducer : ";
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) AppendStatusText(kText);
    while (HasPendingStatus() == 1) {
      benchmark::DoNotOptimize(PeekStatus());
      PopStatus();
    }
  }
}
BENCHMARK(BM_StatusLogAppendAndDrain);

}  // namespace

BENCHMARK_MAIN();
