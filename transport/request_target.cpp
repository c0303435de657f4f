#include "transport/request_target.h"

#include "platform/system.h"

namespace {

thread_local const RequestTarget* t_target = nullptr;
// Per worker copy, so that a late worker on one handle keeps its mark while
// commands on other handles come and go.
thread_local const std::atomic<bool>* t_abandoned = nullptr;

}  // namespace

void RequestClock::Start(std::uint32_t timeoutSeconds) {
  timeoutSeconds_.store(timeoutSeconds);
  startMs_.store(MonotonicMs());
}

std::uint64_t RequestClock::DeadlineMs() const {
  return startMs_.load() + std::uint64_t{timeoutSeconds_.load()} * 1000 + kLateWorkerGraceMs;
}

bool CallerStoppedWaiting() { return t_abandoned != nullptr && t_abandoned->load(); }

RequestTarget CurrentTarget() {
  if (t_target != nullptr) return *t_target;
  return {&PassThroughRequest, InBuffer, OutBuffer, &DriveCommandBlock, &DriveHandle, nullptr};
}

void SetWorkerTarget(const RequestTarget* target, const std::atomic<bool>* abandoned) {
  t_target = target;
  t_abandoned = abandoned;
}
