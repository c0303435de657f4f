/*
 * Builds threads, waits, clocks and locks on the C++ standard library. StartThread returns the
 * address of a box that shares a state with the detached thread; WaitThread waits on that state,
 * and CloseThread frees the box. Waits, sleeps and the monotonic clock use one time scale, so
 * tests can shorten delays without upsetting deadlines. Counters let tests force failures and find
 * handles left open.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/native/test_hooks.h"
#include "platform/threads.h"

namespace {

// `done` is read and written under the mutex and never goes back, so a wait that begins after the
// thread has ended returns at once.
struct ThreadState {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

// A handle owns one reference; the running thread owns another, so closing a
// handle never frees what a running thread still uses.
struct HandleBox {
  std::shared_ptr<ThreadState> state;
};

std::atomic<double> g_timeScale{1.0};
std::atomic<int> g_failStarts{0};
std::atomic<int> g_openHandles{0};
std::atomic<int> g_failLocks{0};
std::atomic<int> g_cancelledIo{0};

// Thread handles are integers, as on Windows; here they carry the box address.
HandleBox* Box(ThreadHandle thread) {
  return reinterpret_cast<HandleBox*>(thread);  // NOLINT(performance-no-int-to-ptr)
}

// Takes one from the counter, if any is left. The exchange succeeds only on an unchanged value and
// otherwise reloads `left`, so two threads never use up the same failure.
bool TakeFailure(std::atomic<int>& counter) {
  int left = counter.load();
  while (left > 0) {
    if (counter.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

}  // namespace

namespace native_hooks {
void SetTimeScale(double factor) { g_timeScale = factor; }
// Rounds to the nearest millisecond: at factor 0.01, 1000 becomes 10, but 10 becomes 0 and no
// longer waits.
std::uint32_t ScaleMs(std::uint32_t ms) {
  return static_cast<std::uint32_t>(std::llround(static_cast<double>(ms) * g_timeScale.load()));
}
void FailThreadStarts(int count) { g_failStarts = count; }
int OpenThreadHandles() { return g_openHandles.load(); }
void FailLockCreation(int count) { g_failLocks = count; }
int CancelledIoCalls() { return g_cancelledIo.load(); }
}  // namespace native_hooks

ThreadHandle StartThread(ThreadProc proc, void* arg, int /*priority*/) {
  // A failed start gives handle 0, which WaitThread takes as already ended and CloseThread
  // ignores.
  if (TakeFailure(g_failStarts)) return 0;
  auto state = std::make_shared<ThreadState>();
  auto* box = new HandleBox{state};
  std::thread([state, proc, arg] {
    proc(arg);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->done = true;
    state->ended.notify_all();
  }).detach();
  ++g_openHandles;
  return reinterpret_cast<ThreadHandle>(box);
}

bool WaitThread(ThreadHandle thread, std::uint32_t ms) {
  if (thread == 0) return true;
  // The reference lives through the handle's box, so the handle must not be closed while a wait on
  // it may still run.
  ThreadState& state = *Box(thread)->state;
  std::unique_lock<std::mutex> lock(state.mutex);
  if (ms == kWaitForever) {
    state.ended.wait(lock, [&] { return state.done; });
    return true;
  }
  return state.ended.wait_for(lock, std::chrono::milliseconds(native_hooks::ScaleMs(ms)),
                              [&] { return state.done; });
}

// Neither stops nor awaits the thread. It deletes the box, so each handle may be closed only once.
void CloseThread(ThreadHandle thread) {
  if (thread == 0) return;
  delete Box(thread);
  --g_openHandles;
}

void SleepMs(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(native_hooks::ScaleMs(ms)));
}

// Milliseconds as the scaled clock counts them, so that a deadline computed
// from it and handed to WaitThread or SleepMs lasts as long as it says.
std::uint64_t MonotonicMs() {
  const auto real = std::chrono::duration<double, std::milli>(
      std::chrono::steady_clock::now().time_since_epoch());
  // The floor prevents a division by zero at factor 0. At 0.01, 50 real milliseconds count as
  // 5000; changing the factor makes the clock jump, possibly backwards.
  const double scale = std::max(g_timeScale.load(), 1e-6);
  return static_cast<std::uint64_t>(real.count() / scale);
}

std::uint64_t AsleepMs() {
  // The boot-time clock goes on in suspend; the monotonic one stops.
  timespec boot{};
  timespec monotonic{};
  if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0 ||
      clock_gettime(CLOCK_MONOTONIC, &monotonic) != 0) {
    return 0;
  }
  const auto ms = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  };
  const std::int64_t asleep = ms(boot) - ms(monotonic);
  // The clocks are read one after the other and cut to whole milliseconds, so without any suspend
  // the difference can be -1; that becomes 0.
  return asleep > 0 ? static_cast<std::uint64_t>(asleep) : 0;
}

// Only counts the request; a blocked call is not interrupted here.
void CancelThreadIo(ThreadHandle thread) {
  if (thread != 0) ++g_cancelledIo;
}

namespace {
struct WakeState {
  std::mutex mutex;
  std::condition_variable woken;
  bool set = false;
};
}  // namespace

WakeSignal::WakeSignal() : impl_(new WakeState) {}
WakeSignal::~WakeSignal() { delete static_cast<WakeState*>(impl_); }

// The flag remembers a call made before Wait. Several calls before one Wait merge into a single
// wake-up.
void WakeSignal::Set() {
  auto* state = static_cast<WakeState*>(impl_);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->set = true;
  }
  state->woken.notify_one();
}

bool WakeSignal::Wait(std::uint32_t ms) {
  auto* state = static_cast<WakeState*>(impl_);
  std::unique_lock<std::mutex> lock(state->mutex);
  const bool woken = state->woken.wait_for(
      lock, std::chrono::milliseconds(native_hooks::ScaleMs(ms)), [state] { return state->set; });
  // Cleared under the lock, so one wake-up serves one Wait.
  state->set = false;
  return woken;
}

// A forced failure leaves impl_ null. Lock and Unlock do not check for it, so they need a lock
// whose creation succeeded.
RecursiveLock::RecursiveLock()
    : impl_(TakeFailure(g_failLocks) ? nullptr : new std::recursive_mutex) {}
RecursiveLock::~RecursiveLock() { delete static_cast<std::recursive_mutex*>(impl_); }
void RecursiveLock::Lock() { static_cast<std::recursive_mutex*>(impl_)->lock(); }
void RecursiveLock::Unlock() { static_cast<std::recursive_mutex*>(impl_)->unlock(); }
