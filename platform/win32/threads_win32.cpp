#include <windows.h>

#include <new>

#include "platform/threads.h"

namespace {

struct StartRecord {
  ThreadProc proc;
  void* arg;
};

DWORD WINAPI ThreadEntry(LPVOID param) {
  StartRecord record = *static_cast<StartRecord*>(param);
  delete static_cast<StartRecord*>(param);
  record.proc(record.arg);
  return 0;
}

HANDLE AsHandle(ThreadHandle thread) { return reinterpret_cast<HANDLE>(thread); }

}  // namespace

ThreadHandle StartThread(ThreadProc proc, void* arg, int priority) {
  auto* record = new StartRecord{proc, arg};
  // A thread that must not run at normal priority first waits suspended, so it
  // never executes a single instruction at the wrong priority.
  const bool adjust = priority != kThreadPriorityNormal;
  HANDLE thread =
      CreateThread(nullptr, 0, ThreadEntry, record, adjust ? CREATE_SUSPENDED : 0, nullptr);
  if (thread == nullptr) {
    delete record;
    return 0;
  }
  if (adjust) {
    SetThreadPriority(thread, priority);
    ResumeThread(thread);
  }
  return reinterpret_cast<ThreadHandle>(thread);
}

bool WaitThread(ThreadHandle thread, std::uint32_t ms) {
  if (thread == 0) return true;
  const DWORD limit = ms == kWaitForever ? INFINITE : static_cast<DWORD>(ms);
  return WaitForSingleObject(AsHandle(thread), limit) == WAIT_OBJECT_0;
}

void CloseThread(ThreadHandle thread) {
  if (thread != 0) CloseHandle(AsHandle(thread));
}

void SleepMs(std::uint32_t ms) { Sleep(static_cast<DWORD>(ms)); }

std::uint64_t MonotonicMs() { return GetTickCount64(); }

std::uint64_t AsleepMs() {
  // The tick count goes on in sleep; the unbiased interrupt time stops.
  ULONGLONG unbiased = 0;
  if (!QueryUnbiasedInterruptTime(&unbiased)) return 0;
  const std::uint64_t awake = unbiased / 10000;
  const std::uint64_t since = GetTickCount64();
  return since > awake ? since - awake : 0;
}

void CancelThreadIo(ThreadHandle thread) {
  if (thread != 0) CancelSynchronousIo(AsHandle(thread));
}

// An auto-reset event.
WakeSignal::WakeSignal() : impl_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

WakeSignal::~WakeSignal() {
  if (impl_ != nullptr) CloseHandle(static_cast<HANDLE>(impl_));
}

void WakeSignal::Set() { SetEvent(static_cast<HANDLE>(impl_)); }

bool WakeSignal::Wait(std::uint32_t ms) {
  // Without an event there is nobody to wake us: the wait runs its course.
  if (impl_ == nullptr) {
    Sleep(static_cast<DWORD>(ms));
    return false;
  }
  return WaitForSingleObject(static_cast<HANDLE>(impl_), static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

// A critical section: private to this process, re-entrant for its owner, and
// free of any call into the kernel (or Wine's server) while nobody else
// holds it, which is nearly always.
RecursiveLock::RecursiveLock() : impl_(new (std::nothrow) CRITICAL_SECTION) {
  if (impl_ != nullptr) InitializeCriticalSection(static_cast<CRITICAL_SECTION*>(impl_));
}

RecursiveLock::~RecursiveLock() {
  if (impl_ == nullptr) return;
  DeleteCriticalSection(static_cast<CRITICAL_SECTION*>(impl_));
  delete static_cast<CRITICAL_SECTION*>(impl_);
}

void RecursiveLock::Lock() { EnterCriticalSection(static_cast<CRITICAL_SECTION*>(impl_)); }

void RecursiveLock::Unlock() { LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(impl_)); }
