#include <windows.h>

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

void CancelThreadIo(ThreadHandle thread) {
  if (thread != 0) CancelSynchronousIo(AsHandle(thread));
}

// An unnamed kernel mutex: private to this process and re-entrant for its owner.
RecursiveLock::RecursiveLock() : impl_(CreateMutexA(nullptr, FALSE, nullptr)) {}

RecursiveLock::~RecursiveLock() {
  if (impl_ != nullptr) CloseHandle(static_cast<HANDLE>(impl_));
}

void RecursiveLock::Lock() {
  // WAIT_ABANDONED also hands over ownership: the guarded records are plain
  // data and stay usable after an owner thread vanished.
  WaitForSingleObject(static_cast<HANDLE>(impl_), INFINITE);
}

void RecursiveLock::Unlock() { ReleaseMutex(static_cast<HANDLE>(impl_)); }
