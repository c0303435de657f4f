// The native build's writer lock. With the drive link, writers in other
// processes reach the same model, so the lock is a file lock named after the
// link's address; with the in-process model only this process's writers
// meet, in a table of held drives.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "platform/linux/file_lock.h"
#include "platform/native/test_hooks.h"
#include "platform/threads.h"
#include "platform/writer_lock.h"

namespace {

std::atomic<int> g_denyLocks{0};

std::mutex g_tableMutex;
std::condition_variable g_tableChanged;
int g_waiting = 0;  // guarded by g_tableMutex
std::set<std::string>& HeldDrives() {
  static auto* held = new std::set<std::string>;
  return *held;
}

std::string LockFilePath(const char* link, const std::string& drivePath) {
  std::string name = std::string(link) + "-" + drivePath;
  for (char& c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!plain) c = '_';
  }
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vantora-vdu-writer-" +
         name + ".lock";
}

// The file lock waits on the same scaled clock as everything else here.
class ScaledClock final : public LockClock {
 public:
  std::uint64_t NowMs() override { return MonotonicMs(); }
  void SleepMs(std::uint32_t ms) override { ::SleepMs(ms); }
};

ScaledClock& Clock() {
  static auto* clock = new ScaledClock;
  return *clock;
}

}  // namespace

namespace native_hooks {
void DenyWriterLocks(int count) { g_denyLocks = count; }
}  // namespace native_hooks

DriveWriterLock::DriveWriterLock(const std::string& drivePath) : path_(drivePath) {}

DriveWriterLock::~DriveWriterLock() { Release(); }

bool DriveWriterLock::Acquire(std::uint32_t waitMs) {
  if (held_) return true;
  int deny = g_denyLocks.load();
  while (deny > 0 && !g_denyLocks.compare_exchange_weak(deny, deny - 1)) {
  }
  denied_ = deny > 0;
  if (denied_) return false;
  const char* link = std::getenv("VDU_DRIVE_LINK");
  if (link != nullptr) {
    auto* lock = static_cast<FileLock*>(impl_);
    if (lock == nullptr) impl_ = lock = new FileLock(LockFilePath(link, path_), true, Clock());
    held_ = lock->Acquire(waitMs);
    return held_;
  }
  const std::uint64_t deadline = MonotonicMs() + waitMs;
  std::unique_lock<std::mutex> lock(g_tableMutex);
  while (HeldDrives().count(path_) != 0) {
    const std::uint64_t now = MonotonicMs();
    if (now >= deadline) return false;
    ++g_waiting;
    g_tableChanged.wait_for(lock, std::chrono::milliseconds(native_hooks::ScaleMs(
                                      static_cast<std::uint32_t>(deadline - now))));
    --g_waiting;
  }
  HeldDrives().insert(path_);
  held_ = true;
  return true;
}

void DriveWriterLock::Release() {
  if (impl_ != nullptr) {
    delete static_cast<FileLock*>(impl_);  // releases what it holds
    impl_ = nullptr;
    held_ = false;
    return;
  }
  if (!held_) return;
  held_ = false;
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    HeldDrives().erase(path_);
  }
  g_tableChanged.notify_all();
}

int native_hooks::WaitingWriters() {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  return g_waiting;
}
