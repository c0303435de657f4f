// Cost of one drive command through the worker (a thread per command, or the
// poller's standing worker), and of the status log's append and drain,
// against the in-process drive model.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/native/headless_dialog.h"
#include "platform/native/test_hooks.h"
#include "settings/settings.h"
#include "tests/model/drive_model.h"
#include "transport/drive_command.h"
#include "ui/main_dialog.h"
#include "ui/status_log.h"

namespace {

// The model's maker drive on E: as the open drive, with the data areas and
// the drive mutex the dialog's start makes. `serviceMs` > 0: every request is
// answered that late.
class ModelDrive {
 public:
  explicit ModelDrive(std::uint32_t serviceMs) {
    // A test may have compressed time; the 1 ms answer must last 1 ms.
    native_hooks::SetTimeScale(1.0);
    drives_.AddDrive('E', model::DeviceKind::MakerDrive);
    if (serviceMs > 0) drives_.AnswerLate('E', model::kAnyOpcode, serviceMs, model::kSticky);
    SetDeviceService(&drives_);
    ready_ = AllocCommandAreas() && MakeDriveMutex();
    DriveHandle = OpenDrive('E');
  }
  ~ModelDrive() {
    AwaitLateWorker();
    CloseDrive(&DriveHandle);
    FreeCommandAreas();
    SetDeviceService(nullptr);
  }
  ModelDrive(const ModelDrive&) = delete;
  ModelDrive& operator=(const ModelDrive&) = delete;

  bool ok() const { return ready_ && DriveHandle != kInvalidDeviceHandle; }
  // Keeps the model's request record from growing over millions of runs.
  void Forget() { drives_.ClearRequests(); }

 private:
  model::DriveModel drives_;
  bool ready_ = false;
};

// The settings read through the worker, as the command line (a host with no
// window to tell) sends it.
bool ThroughWorker(CommandHost& host) {
  ScopedLock lock(*DriveMutex);
  return core::ReadSettingsImage(host);
}

// The same request sent on the calling thread, as the status poller sends it.
bool Direct() {
  ScopedLock lock(*DriveMutex);
  DriveCommandBlock.timeoutSeconds = kDialogCommandTimeout;
  return IssueReadBuffer(kSettingsBufferId, 1, 0, kSettingsImageSize) == 1;
}

// False (the run marked failed) when the drive could not be set up.
bool Ready(benchmark::State& state, const ModelDrive& drive) {
  if (drive.ok()) return true;
  state.SkipWithError("no drive");
  return false;
}

void BM_ReadSettingsImage(benchmark::State& state) {
  ModelDrive drive(0);
  if (!Ready(state, drive)) return;
  CBaseDlg dialog;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dialog.ReadSettingsImage());
    drive.Forget();
  }
  OnDriveCommandDone(dialog);
}
BENCHMARK(BM_ReadSettingsImage);

void BM_RunDriveCommand(benchmark::State& state) {
  ModelDrive drive(static_cast<std::uint32_t>(state.range(0)));
  if (!Ready(state, drive)) return;
  CommandHost host;
  SetCommandHost(&host);
  for (auto _ : state) {
    if (!ThroughWorker(host)) {
      state.SkipWithError("command failed");
      break;
    }
    drive.Forget();
  }
  ClearCommandHost(&host);
  OnDriveCommandDone(host);
}
BENCHMARK(BM_RunDriveCommand)
    ->ArgName("service_ms")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_DirectPassThrough(benchmark::State& state) {
  ModelDrive drive(static_cast<std::uint32_t>(state.range(0)));
  if (!Ready(state, drive)) return;
  for (auto _ : state) {
    if (!Direct()) {
      state.SkipWithError("command failed");
      break;
    }
    drive.Forget();
  }
}
BENCHMARK(BM_DirectPassThrough)
    ->ArgName("service_ms")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The worker's own cost: the same command direct and through the worker, in
// turns so that drifts of the machine hit both alike. Counters: medians of
// the wall times and of the pairs' differences (robust to a busy machine's
// stalls), that difference as a share of a 1 ms command, and the mean CPU
// time of every thread of the process that the worker adds.
double MedianUs(std::vector<double>& values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double ProcessCpuUs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The settings read through `worker`, as the status poller sends it.
bool ThroughStandingWorker(CommandHost& host, StandingWorker& worker) {
  ScopedLock lock(*DriveMutex);
  DriveCommandBlock.code = CMD_READ_BUFFER;
  DriveCommandBlock.timeoutSeconds = kDialogCommandTimeout;
  DriveCommandBlock.bufferId = kSettingsBufferId;
  DriveCommandBlock.bufferMode = 1;
  DriveCommandBlock.bufferOffset = 0;
  DriveCommandBlock.transferLength = kSettingsImageSize;
  RunDriveCommand(host, worker);
  return DriveCommandBlock.status == CMD_STATUS_GOOD;
}

// `throughWorker(host)` against the direct call, in turns.
template <typename ThroughWorker>
void MeasureOverhead(benchmark::State& state, ThroughWorker throughWorker) {
  using Clock = std::chrono::steady_clock;
  const auto us = [](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
  };
  ModelDrive drive(static_cast<std::uint32_t>(state.range(0)));
  if (!Ready(state, drive)) return;
  CommandHost host;
  SetCommandHost(&host);
  std::vector<double> direct;
  std::vector<double> worker;
  std::vector<double> extra;
  double directCpu = 0;
  double workerCpu = 0;
  for (auto _ : state) {
    const double c0 = ProcessCpuUs();
    const auto t0 = Clock::now();
    const bool directGood = Direct();
    const auto t1 = Clock::now();
    const double c1 = ProcessCpuUs();
    const bool workerGood = throughWorker(host);
    const auto t2 = Clock::now();
    const double c2 = ProcessCpuUs();
    if (!directGood || !workerGood) {
      state.SkipWithError("command failed");
      break;
    }
    direct.push_back(us(t1 - t0));
    worker.push_back(us(t2 - t1));
    extra.push_back(us(t2 - t1) - us(t1 - t0));
    directCpu += c1 - c0;
    workerCpu += c2 - c1;
    drive.Forget();
  }
  ClearCommandHost(&host);
  OnDriveCommandDone(host);
  if (extra.empty() || state.error_occurred()) return;
  const double overheadUs = MedianUs(extra);
  state.counters["direct_us"] = MedianUs(direct);
  state.counters["worker_us"] = MedianUs(worker);
  state.counters["overhead_us"] = overheadUs;
  state.counters["overhead_pct_of_1ms"] = overheadUs / 1000.0 * 100.0;
  state.counters["cpu_overhead_us"] = (workerCpu - directCpu) / static_cast<double>(extra.size());
}

// A thread started per command (every command of the dialog and of vdu).
void BM_WorkerOverhead(benchmark::State& state) { MeasureOverhead(state, ThroughWorker); }
BENCHMARK(BM_WorkerOverhead)
    ->ArgName("service_ms")
    ->Arg(0)
    ->Arg(1)
    ->MinTime(2.0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// One thread that serves every command (the status poller's).
void BM_StandingWorkerOverhead(benchmark::State& state) {
  StandingWorker worker;
  MeasureOverhead(state,
                  [&worker](CommandHost& host) { return ThroughStandingWorker(host, worker); });
}
BENCHMARK(BM_StandingWorkerOverhead)
    ->ArgName("service_ms")
    ->Arg(0)
    ->Arg(1)
    ->MinTime(2.0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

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
