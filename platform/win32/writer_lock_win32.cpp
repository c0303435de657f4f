// One writer per drive across every process and logon session: a named mutex
// in the global namespace, which a task started by the scheduler shares with
// the user's desktop.
// sddl.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <string>

#include "platform/writer_lock.h"

namespace {

// Waiting and releasing is all anyone may do with the lock, whoever made it
// first: the system, administrators, or any signed-in user (who could only
// make the other writer wait).
constexpr char kLockAccess[] = "D:(A;;0x00100001;;;SY)(A;;0x00100001;;;BA)(A;;0x00100001;;;AU)";
constexpr DWORD kWaitAndRelease = SYNCHRONIZE | MUTEX_MODIFY_STATE;

std::string LockName(const std::string& drivePath) {
  std::string name = "Global\\VantoraDriveUtility.Writer.";
  for (char c : drivePath) {
    // Backslashes would name a namespace.
    name += (c == '\\') ? '_' : c;
  }
  return name;
}

HANDLE OpenLock(const std::string& name) {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorA(kLockAccess, SDDL_REVISION_1,
                                                           &descriptor, nullptr)) {
    attributes.lpSecurityDescriptor = descriptor;
  }
  HANDLE mutex = CreateMutexExA(descriptor != nullptr ? &attributes : nullptr, name.c_str(), 0,
                                kWaitAndRelease);
  if (descriptor != nullptr) LocalFree(descriptor);
  if (mutex == nullptr) mutex = OpenMutexA(kWaitAndRelease, FALSE, name.c_str());
  return mutex;
}

}  // namespace

DriveWriterLock::DriveWriterLock(const std::string& drivePath) : path_(drivePath) {}

DriveWriterLock::~DriveWriterLock() {
  Release();
  if (impl_ != nullptr) CloseHandle(static_cast<HANDLE>(impl_));
}

bool DriveWriterLock::Acquire(std::uint32_t waitMs) {
  if (held_) return true;
  if (impl_ == nullptr) impl_ = OpenLock(LockName(path_));
  // A lock nobody can open keeps us from writing rather than from waiting.
  if (impl_ == nullptr) return false;
  const DWORD result = WaitForSingleObject(static_cast<HANDLE>(impl_), waitMs);
  // WAIT_ABANDONED: the other writer ended without releasing; ours now.
  held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
  return held_;
}

void DriveWriterLock::Release() {
  if (!held_) return;
  ReleaseMutex(static_cast<HANDLE>(impl_));
  held_ = false;
}
