// An advisory exclusive lock (flock) on one file, taken with a bounded wait.
// Each FileLock opens the file itself, so two of them exclude each other even
// in one process.
#pragma once

#include <cstdint>
#include <string>

// Time as the wait of a lock sees it; tests substitute a virtual clock.
class LockClock {
 public:
  virtual ~LockClock() = default;
  virtual std::uint64_t NowMs() = 0;
  virtual void SleepMs(std::uint32_t ms) = 0;
};

// The steady clock and real sleeps; never destroyed.
LockClock& RealLockClock();

class FileLock {
 public:
  // Between two attempts while the lock is taken.
  static constexpr std::uint32_t kPollMs = 20;

  // `create`: make the file when missing (mode 0666 less the umask); else a
  // missing file cannot be locked.
  explicit FileLock(std::string path, bool create = false, LockClock& clock = RealLockClock());
  ~FileLock();  // releases
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Tries until it holds the lock or `waitMs` has run out; true when held.
  bool Acquire(std::uint32_t waitMs);
  void Release();
  bool held() const { return fd_ >= 0; }
  // The last Acquire could not open the file for lack of rights.
  bool denied() const { return denied_; }

 private:
  std::string path_;
  bool create_;
  LockClock& clock_;
  int fd_ = -1;
  bool denied_ = false;
};
