// Keeps two writers of one drive's settings apart: the dialog and the command
// line, in any processes and logon sessions of the machine.
#pragma once

#include <cstdint>
#include <string>

class DriveWriterLock {
 public:
  // Names the lock of one drive (DriveName::path); takes nothing yet.
  explicit DriveWriterLock(const std::string& drivePath);
  ~DriveWriterLock();  // releases what it holds
  DriveWriterLock(const DriveWriterLock&) = delete;
  DriveWriterLock& operator=(const DriveWriterLock&) = delete;

  // Waits at most `waitMs` for the other writer to finish. True when held.
  bool Acquire(std::uint32_t waitMs);
  void Release();
  bool held() const { return held_; }
  // The last Acquire failed because this user may not open the lock: no
  // other writer is the reason.
  bool denied() const { return denied_; }

 private:
  std::string path_;
  bool held_ = false;
  bool denied_ = false;
  void* impl_ = nullptr;  // the platform's own record
};
