#include "transport/drive_command.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/system.h"
#include "transport/media_probe.h"
#include "transport/request_target.h"

RecursiveLock* DriveMutex = nullptr;

namespace {

// The worker's private copy of everything a command reads and writes. Each
// copy serves one worker at a time; a worker that outlives its wait takes its
// copy with it, and the next command gets a fresh one.
struct Staging {
  DriveCommandRecord command{};
  // Whose command it is: only that host's completion is reported.
  const CommandHost* host = nullptr;
  DeviceHandle handle = kInvalidDeviceHandle;
  PassThroughBlock request{};
  RequestClock clock;
  RequestTarget target{};
  // Its caller stopped waiting for the worker that uses this copy.
  std::atomic<bool> abandoned{false};
  // The device reads and writes these directly; a pass-through adapter may
  // refuse a data buffer below its alignment, so both are aligned at least as
  // GlobalAlloc aligns the shared data areas.
  alignas(16) std::array<std::uint8_t, kDataAreaSize> in{};
  alignas(16) std::array<std::uint8_t, kDataAreaSize> out{};
};
static_assert(alignof(Staging) >= 16);
static_assert(offsetof(Staging, in) % 16 == 0 && offsetof(Staging, out) % 16 == 0);

std::atomic<std::uint64_t> g_handleGeneration{0};
std::atomic<bool> g_lastInTime{false};

// Guards the staging and the late worker's records. Never destroyed, like the
// records themselves: a worker stuck in the drive may outlive every caller.
RecursiveLock& GateLock() {
  static auto* lock = new RecursiveLock;
  return *lock;
}
// Guards notifyDialog against a host that goes away while a worker ends.
RecursiveLock& NotifyLock() {
  static auto* lock = new RecursiveLock;
  return *lock;
}

Staging* g_staging = nullptr;

// A worker that did not end within its wait, with the copy it works on. The
// drive handle it sends on stays unusable until it ends; other handles are not
// held up by it.
struct LateWorker {
  ThreadHandle thread = 0;
  DeviceHandle handle = kInvalidDeviceHandle;
  Staging* staging = nullptr;
  // Someone gave up waiting for it: from then on nobody waits for it again.
  bool givenUp = false;
  // Closed once it has ended: a caller closed the handle it may still use.
  bool closeWhenDone = false;
};
std::vector<LateWorker>& LateWorkers() {
  static auto* workers = new std::vector<LateWorker>;
  return *workers;
}

Staging* MakeStaging() {
  auto* s = new (std::nothrow) Staging;
  if (s != nullptr) {
    s->target = {&s->request, s->in.data(), s->out.data(), &s->command, &s->handle, &s->clock};
  }
  return s;
}

// Under GateLock, once the late worker has ended.
void Collect(const LateWorker& late) {
  CloseThread(late.thread);
  if (late.closeWhenDone) Device().Close(late.handle);
  delete late.staging;
}

// Under GateLock: collects every late worker that has ended.
void CollectEnded() {
  auto& workers = LateWorkers();
  const auto ended = std::stable_partition(
      workers.begin(), workers.end(), [](const LateWorker& w) { return !WaitThread(w.thread, 0); });
  for (auto it = ended; it != workers.end(); ++it) Collect(*it);
  workers.erase(ended, workers.end());
}

LateWorker* LateWorkerOf(DeviceHandle handle) {
  auto& workers = LateWorkers();
  const auto it = std::find_if(workers.begin(), workers.end(),
                               [handle](const LateWorker& w) { return w.handle == handle; });
  return it != workers.end() ? &*it : nullptr;
}

// Under GateLock: waits for `late` while its current request is within its
// time-out plus kLateWorkerGraceMs, and until `limitEnd` at most. True when it
// has ended (collected then); false once given up on.
bool AwaitOne(LateWorker& late, std::uint64_t limitEnd) {
  for (;;) {
    if (WaitThread(late.thread, 0)) return true;
    if (late.givenUp) return false;
    // Re-read each turn: a probe's worker moves on to its next request.
    const std::uint64_t deadline = std::min(late.staging->clock.DeadlineMs(), limitEnd);
    const std::uint64_t now = MonotonicMs();
    if (now >= deadline) break;
    WaitThread(late.thread, static_cast<std::uint32_t>(
                                std::min<std::uint64_t>(deadline - now, kWaitForever - 1)));
  }
  CancelThreadIo(late.thread);
  late.givenUp = true;
  return false;
}

std::uint64_t LimitEnd(std::uint32_t limitMs) {
  return limitMs == kWaitForever ? UINT64_MAX : MonotonicMs() + std::uint64_t{limitMs};
}

// Under GateLock: true when no late worker is left on `handle`, after waiting
// for one as WaitForLateWorker does.
bool HandleFree(DeviceHandle handle) {
  CollectEnded();
  LateWorker* late = LateWorkerOf(handle);
  if (late == nullptr) return true;
  if (!AwaitOne(*late, UINT64_MAX)) return false;
  CollectEnded();
  return true;
}

bool WaitForHandle(DeviceHandle handle) {
  ScopedLock gate(GateLock());
  return HandleFree(handle);
}

bool PostsCompletion(std::uint32_t code) {
  return code != CMD_INQUIRY_FULL && code != CMD_READ_IDENTITY;
}

// How many bytes of InBuffer a command may write, and how many of OutBuffer it
// sends: the staging copy carries exactly these.
std::uint32_t ReplyExtent(const DriveCommandRecord& command) {
  switch (command.code) {
    case CMD_READ_BUFFER:
      return command.transferLength;
    case CMD_RAW_CDB:
      return command.rawDirection == 1 ? command.transferLength : 0;
    case CMD_INQUIRY_FULL:
      return 254;
    case CMD_READ_IDENTITY:
      return 48;
    case CMD_PROBE_MEDIA:
      return 100;  // the longest reply of the probe's series
    default:
      return 0;
  }
}

std::uint32_t PayloadExtent(const DriveCommandRecord& command) {
  if (command.code == CMD_WRITE_BUFFER) return command.transferLength;
  if (command.code == CMD_RAW_CDB && command.rawDirection == 0) return command.transferLength;
  return 0;
}

std::size_t Bounded(std::uint32_t extent) { return std::min<std::size_t>(extent, kDataAreaSize); }

}  // namespace

void DriveCommandWorker(void* copy) {
  Staging& staging = *static_cast<Staging*>(copy);
  SetWorkerTarget(&staging.target, &staging.abandoned);
  const DriveCommandRecord& command = staging.command;
  switch (command.code) {
    case CMD_WRITE_BUFFER:
      IssueWriteBuffer(command.bufferId, command.bufferMode, command.bufferOffset,
                       command.transferLength);
      break;
    case CMD_READ_BUFFER:
      IssueReadBuffer(command.bufferId, command.bufferMode, command.bufferOffset,
                      command.transferLength);
      break;
    case CMD_INQUIRY_FULL:
      IssueFullInquiry();
      break;
    case CMD_READ_IDENTITY:
      IssueReadIdentity();
      break;
    case CMD_RAW_CDB:
      IssueRawCdb(command.rawCdb, command.transferLength, command.rawDirection);
      break;
    case CMD_PROBE_MEDIA:
      ProbeMediaBusy();
      break;
    case CMD_WATCH_MEDIA:
      WatchMediaBusy();
      break;
    default:
      break;
  }
  SetWorkerTarget(nullptr, nullptr);
  if (!PostsCompletion(command.code)) return;
  ScopedLock notify(NotifyLock());
  // The shared record, not the staging copy: a host that has gone cleared it.
  // Another host's command (the status poller's) tells the dialog nothing.
  CommandHost* host = DriveCommandBlock.notifyDialog;
  if (host != nullptr && host == staging.host) host->CommandDone();
}

void SetCommandHost(CommandHost* host) {
  ScopedLock notify(NotifyLock());
  DriveCommandBlock.notifyDialog = host;
}

void ClearCommandHost(const CommandHost* host) {
  ScopedLock notify(NotifyLock());
  if (DriveCommandBlock.notifyDialog == host) DriveCommandBlock.notifyDialog = nullptr;
}

bool WaitForLateWorker(std::uint32_t limitMs) {
  ScopedLock gate(GateLock());
  const std::uint64_t limitEnd = LimitEnd(limitMs);
  bool allEnded = true;
  for (LateWorker& late : LateWorkers()) allEnded = AwaitOne(late, limitEnd) && allEnded;
  CollectEnded();
  return allEnded;
}

bool LateWorkerRunning(DeviceHandle handle) {
  ScopedLock gate(GateLock());
  CollectEnded();
  return LateWorkerOf(handle) != nullptr;
}

void AwaitLateWorker() {
  ScopedLock gate(GateLock());
  for (const LateWorker& late : LateWorkers()) WaitThread(late.thread, kWaitForever);
  CollectEnded();
}

int CloseDrive(DeviceHandle* handle) {
  ++g_handleGeneration;
  CloseExaminedDrive(handle);
  return 1;
}

void CloseExaminedDrive(DeviceHandle* handle) {
  if (*handle == kInvalidDeviceHandle) return;
  // A worker that outlived its wait may still be sending on this handle.
  CloseWhenLateWorkerEnds(*handle);
  *handle = kInvalidDeviceHandle;
}

std::uint64_t DriveHandleGeneration() { return g_handleGeneration.load(); }

void CloseWhenLateWorkerEnds(DeviceHandle handle) {
  ScopedLock gate(GateLock());
  if (HandleFree(handle)) {
    Device().Close(handle);
  } else {
    LateWorkerOf(handle)->closeWhenDone = true;
  }
}

bool AllocWorkerStaging() {
  ScopedLock gate(GateLock());
  if (g_staging == nullptr) g_staging = MakeStaging();
  return g_staging != nullptr;
}

void FreeWorkerStaging() {
  ScopedLock gate(GateLock());
  // A late worker's copy is its own, freed when it ends.
  delete g_staging;
  g_staging = nullptr;
}

bool AllocCommandAreas() {
  OutBuffer = AllocDataArea(kDataAreaSize);
  InBuffer = AllocDataArea(kDataAreaSize);
  if (OutBuffer != nullptr && InBuffer != nullptr && AllocWorkerStaging()) return true;
  FreeCommandAreas();
  return false;
}

void FreeCommandAreas() {
  FreeDataArea(OutBuffer);
  FreeDataArea(InBuffer);
  OutBuffer = nullptr;
  InBuffer = nullptr;
  FreeWorkerStaging();
}

bool LastCommandInTime() { return g_lastInTime.load(); }

bool MakeDriveMutex() {
  if (DriveMutex == nullptr) {
    auto* mutex = new RecursiveLock;
    if (mutex->ok()) {
      DriveMutex = mutex;
    } else {
      delete mutex;
    }
  }
  return DriveMutex != nullptr;
}

namespace {

// Fills the staging copy from the shared records for the command in
// DriveCommandBlock; nullptr, with the command failed, when it cannot run now.
Staging* PrepareStaging(CommandHost& host, std::size_t* reply) {
  DriveCommandRecord& shared = DriveCommandBlock;
  g_lastInTime = false;
  if (shared.code == CMD_PROBE_MEDIA || shared.code == CMD_WATCH_MEDIA) shared.mediaBusy = 1;
  // A stuck worker keeps its drive handle: nothing else is sent on it until it
  // ends. Other handles go on, with a copy of their own.
  if (!WaitForHandle(DriveHandle) || InBuffer == nullptr || OutBuffer == nullptr ||
      !AllocWorkerStaging()) {
    shared.status = CMD_STATUS_ERROR;
    return nullptr;
  }
  Staging& staging = *g_staging;
  {
    // notifyDialog changes under NotifyLock as hosts come and go, on any thread.
    ScopedLock notify(NotifyLock());
    staging.command = shared;
  }
  staging.host = &host;
  staging.handle = DriveHandle;
  *reply = Bounded(ReplyExtent(shared));
  const std::size_t payload = Bounded(PayloadExtent(shared));
  std::memcpy(staging.in.data(), InBuffer, *reply);
  std::memcpy(staging.out.data(), OutBuffer, payload);
  staging.clock.Start(shared.timeoutSeconds);
  staging.abandoned = false;
  return &staging;
}

// The worker on `thread` kept its command past the wait: it keeps the staging
// copy and its drive handle until it ends, and the command fails.
void GiveUp(ThreadHandle thread, Staging& staging) {
  staging.abandoned = true;
  DriveCommandBlock.status = CMD_STATUS_ERROR;
  ScopedLock gate(GateLock());
  LateWorkers().push_back({thread, staging.handle, &staging});
  if (g_staging == &staging) g_staging = nullptr;
}

// The worker ended in time: its results become the shared records'.
void Publish(const Staging& staging, std::size_t reply) {
  DriveCommandRecord& shared = DriveCommandBlock;
  g_lastInTime = true;
  shared.status = staging.command.status;
  shared.mediaBusy = staging.command.mediaBusy;
  shared.dataInLength = staging.command.dataInLength;
  std::memcpy(InBuffer, staging.in.data(), reply);
  PassThroughRequest = staging.request;
  if (PassThroughRequest.sptd.DataBuffer == staging.in.data()) {
    PassThroughRequest.sptd.DataBuffer = InBuffer;
  } else if (PassThroughRequest.sptd.DataBuffer == staging.out.data()) {
    PassThroughRequest.sptd.DataBuffer = OutBuffer;
  }
}

// True once `worker` has ended: within kWorkerWaitMs, or, for a host that
// waits for each request, within kWorkerWaitMs of the start of each.
bool AwaitWorker(const CommandHost& host, ThreadHandle worker, const Staging& staging) {
  if (WaitThread(worker, kWorkerWaitMs)) return true;
  if (!host.WaitsForEachRequest()) return false;
  for (;;) {
    const std::uint64_t end = staging.clock.StartedMs() + kWorkerWaitMs;
    const std::uint64_t now = MonotonicMs();
    if (now >= end) return WaitThread(worker, 0);
    if (WaitThread(worker, static_cast<std::uint32_t>(end - now))) return true;
  }
}

// A standing worker's thread between and during commands.
enum StandingState : int {
  kStandingIdle,
  kStandingBusy,
  kStandingDone,
  kStandingGivenUp,
  kStandingStop
};

}  // namespace

void RunDriveCommand(CommandHost& host) {
  std::size_t reply = 0;
  Staging* staging = PrepareStaging(host, &reply);
  if (staging == nullptr) return;
  const ThreadHandle worker = StartThread(DriveCommandWorker, staging, kThreadPriorityNormal);
  if (worker == 0) {
    DriveCommandBlock.status = CMD_STATUS_ERROR;
    return;
  }
  // The handle replaced here belongs to a worker that has ended; its
  // completion message, if any, will find the slot holding a newer handle.
  if (host.WorkerThreadHandle != 0) CloseThread(host.WorkerThreadHandle);
  host.WorkerThreadHandle = worker;

  if (!AwaitWorker(host, worker, *staging)) {
    host.WorkerThreadHandle = 0;
    GiveUp(worker, *staging);
    return;
  }
  Publish(*staging, reply);
}

struct StandingWorker::Thread {
  ThreadHandle handle = 0;
  WakeSignal job;   // a command waits in `staging`, or the thread is to end
  WakeSignal done;  // the command has ended
  std::atomic<int> state{kStandingIdle};
  Staging* staging = nullptr;
};

namespace {

void StandingWorkerThread(void* arg) {
  auto* self = static_cast<StandingWorker::Thread*>(arg);
  for (;;) {
    self->job.Wait(kWaitForever);
    const int state = self->state.load();
    if (state == kStandingStop) return;
    if (state != kStandingBusy) continue;
    DriveCommandWorker(self->staging);
    int busy = kStandingBusy;
    if (!self->state.compare_exchange_strong(busy, kStandingDone)) {
      // Given up while in the drive: its owner has moved on without it.
      delete self;
      return;
    }
    self->done.Set();
  }
}

}  // namespace

StandingWorker::~StandingWorker() {
  if (thread_ == nullptr) return;
  thread_->state.store(kStandingStop);
  thread_->job.Set();
  WaitThread(thread_->handle, kWaitForever);
  CloseThread(thread_->handle);
  delete thread_;
}

void RunDriveCommand(CommandHost& host, StandingWorker& worker) {
  std::size_t reply = 0;
  Staging* staging = PrepareStaging(host, &reply);
  if (staging == nullptr) return;
  if (worker.thread_ == nullptr) {
    auto* thread = new (std::nothrow) StandingWorker::Thread;
    if (thread != nullptr && thread->job.ok() && thread->done.ok()) {
      thread->handle = StartThread(StandingWorkerThread, thread, kThreadPriorityNormal);
    }
    if (thread == nullptr || thread->handle == 0) {
      delete thread;
      DriveCommandBlock.status = CMD_STATUS_ERROR;
      return;
    }
    worker.thread_ = thread;
  }
  StandingWorker::Thread& thread = *worker.thread_;
  thread.staging = staging;
  thread.state.store(kStandingBusy);
  thread.job.Set();
  if (!thread.done.Wait(kWorkerWaitMs)) {
    // Once given up, the thread frees its own record as it ends: nothing of it
    // is read after the exchange.
    const ThreadHandle handle = thread.handle;
    int busy = kStandingBusy;
    if (thread.state.compare_exchange_strong(busy, kStandingGivenUp)) {
      worker.thread_ = nullptr;
      GiveUp(handle, *staging);
      return;
    }
    // It ended just now and is about to say so.
    thread.done.Wait(kWaitForever);
  }
  thread.state.store(kStandingIdle);
  Publish(*staging, reply);
}

void OnDriveCommandDone(CommandHost& host) {
  if (host.WorkerThreadHandle != 0) {
    CloseThread(host.WorkerThreadHandle);
    host.WorkerThreadHandle = 0;
  }
}
