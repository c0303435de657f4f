// Where a request's results go. Direct callers (discovery's worker-less paths,
// the status poller) write the shared records; a command worker writes a
// private staging copy that RunDriveCommand publishes only when the worker
// ended in time, so a late worker can never pass its results off as those of a
// caller that has moved on.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/command_record.h"

// When the worker's current request started and how long the drive may take
// for it; read by whoever waits for a late worker.
class RequestClock {
 public:
  void Start(std::uint32_t timeoutSeconds);
  // Its time-out plus kLateWorkerGraceMs after it started.
  std::uint64_t DeadlineMs() const;
  // When its current request started (MonotonicMs).
  std::uint64_t StartedMs() const { return startMs_.load(); }

 private:
  std::atomic<std::uint64_t> startMs_{0};
  std::atomic<std::uint32_t> timeoutSeconds_{0};
};

struct RequestTarget {
  PassThroughBlock* request;
  std::uint8_t* inBuffer;
  std::uint8_t* outBuffer;
  DriveCommandRecord* command;  // status, mediaBusy, timeoutSeconds
  DeviceHandle* handle;
  RequestClock* clock;  // nullptr for direct callers
};

// The target of the calling thread: the worker's staging copy inside a worker,
// the shared records everywhere else.
RequestTarget CurrentTarget();
// True on a worker whose caller has stopped waiting for it: its answer no
// longer counts, so nothing is sent again.
bool CallerStoppedWaiting();
// A worker names its target, and the mark its caller sets on giving up, for
// the time it runs; nullptr, nullptr when it ends.
void SetWorkerTarget(const RequestTarget* target, const std::atomic<bool>* abandoned);
