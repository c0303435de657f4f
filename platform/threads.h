// Threads and locks: the command worker with its bounded wait, the re-entrant
// drive mutex, plain locks and sleeping.
#pragma once

#include <cstdint>

using ThreadHandle = std::intptr_t;  // 0: none
using ThreadProc = void (*)(void* arg);

inline constexpr int kThreadPriorityNormal = 0;
inline constexpr int kThreadPriorityIdle = -15;  // THREAD_PRIORITY_IDLE

// Starts `proc(arg)` at once. Returns 0 when no thread could be made.
ThreadHandle StartThread(ThreadProc proc, void* arg, int priority);
// Waits at most `ms` (kWaitForever: no limit). True when the thread has ended.
inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;
bool WaitThread(ThreadHandle thread, std::uint32_t ms);
// Releases the handle; the thread itself may still run.
void CloseThread(ThreadHandle thread);
void SleepMs(std::uint32_t ms);
// A clock for deadlines, in the same milliseconds WaitThread and SleepMs take.
std::uint64_t MonotonicMs();
// How long the machine has slept (suspended or hibernated) since it started,
// as far as the platform tells; 0 where it cannot. A drive may have lost power
// meanwhile.
std::uint64_t AsleepMs();
// Cancels the blocking device call the thread is in, where the platform can
// (CancelSynchronousIo); elsewhere it does nothing.
void CancelThreadIo(ThreadHandle thread);

// A wake-up one thread gives another: Set ends the Wait in progress, or the
// next one; each Set ends one Wait.
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;
  void Set();
  // True when woken, false when `ms` ran out.
  bool Wait(std::uint32_t ms);

 private:
  void* impl_;
};

// Re-entrant for its owner; every Lock is matched by one Unlock.
class RecursiveLock {
 public:
  // Creates the lock. `ok()` is false when the platform could not make it.
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;
  bool ok() const { return impl_ != nullptr; }
  void Lock();
  void Unlock();

 private:
  void* impl_;
};

class ScopedLock {
 public:
  explicit ScopedLock(RecursiveLock& lock) : lock_(lock) { lock_.Lock(); }
  ~ScopedLock() { lock_.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  RecursiveLock& lock_;
};
