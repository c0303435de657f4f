/*
 * Takes an exclusive flock by polling, so that the wait can be bounded and driven by a substitute
 * clock. Acquire opens the file, retries the lock until the time is up, and keeps the descriptor
 * in fd_ only on success; fd_ is therefore both the held state and what Release closes.
 */
#include "platform/linux/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace {

class SteadyClock final : public LockClock {
 public:
  std::uint64_t NowMs() override {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
  void SleepMs(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace

LockClock& RealLockClock() {
  static auto* clock = new SteadyClock;
  return *clock;
}

FileLock::FileLock(std::string path, bool create, LockClock& clock)
    : path_(std::move(path)), create_(create), clock_(clock) {}

FileLock::~FileLock() { Release(); }

bool FileLock::Acquire(std::uint32_t waitMs) {
  if (fd_ >= 0) return true;
  // Read-only is enough for flock, and lets a device node be the lock; with
  // O_NONBLOCK its open cannot wait on the device.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (create_) flags |= O_CREAT;
  int fd = -1;
  do {
    fd = ::open(path_.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  // Set anew by each attempt that gets this far, so a later successful open clears an earlier
  // refusal.
  denied_ = fd < 0 && (errno == EACCES || errno == EPERM);
  if (fd < 0) return false;

  const std::uint64_t start = clock_.NowMs();
  for (;;) {
    // LOCK_NB makes a taken lock return at once; a blocking flock would ignore waitMs.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) break;
    const std::uint64_t waited = clock_.NowMs() - start;
    // Checked after an attempt, so a wait of 0 still tries once. With 50 ms the sleeps are 20, 20
    // and 10, followed by a last try.
    if (waited >= waitMs) break;
    const std::uint64_t left = waitMs - waited;
    clock_.SleepMs(left < kPollMs ? static_cast<std::uint32_t>(left) : kPollMs);
  }
  ::close(fd);
  return false;
}

void FileLock::Release() {
  if (fd_ < 0) return;
  // Closing the only descriptor of this open file drops the lock.
  ::close(fd_);
  fd_ = -1;
}
