// One writer per drive across every process and logon session: a named mutex
// in a private namespace bounded to the Administrators group, which a task
// started by the scheduler shares with the user's desktop.
// sddl.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <string>

#include "platform/device.h"
#include "platform/writer_lock.h"
#include "platform/writer_lock_rights.h"

namespace {

constexpr DWORD kWaitAndRelease = SYNCHRONIZE | MUTEX_MODIFY_STATE;

std::wstring Wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// What a held lock keeps open: the namespace must stay open while its mutex
// is used.
struct LockRecord {
  HANDLE boundary = nullptr;
  HANDLE space = nullptr;
  HANDLE mutex = nullptr;
};

class Descriptor {
 public:
  Descriptor() {
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(
            writer_rights::kDescriptor, SDDL_REVISION_1, &descriptor_, nullptr)) {
      attributes_.nLength = sizeof(attributes_);
      attributes_.lpSecurityDescriptor = descriptor_;
    }
  }
  ~Descriptor() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

HANDLE OpenMutexNamed(const std::string& name, Descriptor& descriptor) {
  const std::wstring wide = Wide(name);
  HANDLE mutex = CreateMutexExW(descriptor.get(), wide.c_str(), 0, kWaitAndRelease);
  if (mutex == nullptr) mutex = OpenMutexW(kWaitAndRelease, FALSE, wide.c_str());
  return mutex;
}

// False when the platform has no private namespaces (Wine); `*denied` when it
// has them but this user is outside their boundary.
bool OpenNamespace(LockRecord& record, Descriptor& descriptor, bool* denied) {
  const std::wstring name = Wide(writer_rights::kBoundaryName);
  record.boundary = CreateBoundaryDescriptorW(name.c_str(), 0);
  if (record.boundary == nullptr) return false;
  PSID admins = nullptr;
  if (!ConvertStringSidToSidA(writer_rights::kBoundarySid, &admins)) return false;
  const BOOL added = AddSIDToBoundaryDescriptor(&record.boundary, admins);
  LocalFree(admins);
  if (!added) return false;
  const std::wstring prefix = Wide(writer_rights::kNamespacePrefix);
  // Whoever comes first makes it; the others open it. It goes when its last
  // user closes it, so an open can meet one that just went: make it again.
  for (int attempt = 0; attempt < 2 && record.space == nullptr; ++attempt) {
    record.space = CreatePrivateNamespaceW(descriptor.get(), record.boundary, prefix.c_str());
    if (record.space != nullptr) break;
    const DWORD error = GetLastError();
    if (error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED) return false;
    if (error != ERROR_ALREADY_EXISTS) {
      *denied = true;
      return true;
    }
    record.space = OpenPrivateNamespaceW(record.boundary, prefix.c_str());
  }
  if (record.space == nullptr) *denied = true;
  return true;
}

void CloseRecord(LockRecord* record) {
  if (record == nullptr) return;
  if (record->mutex != nullptr) CloseHandle(record->mutex);
  if (record->space != nullptr) ClosePrivateNamespace(record->space, 0);
  if (record->boundary != nullptr) DeleteBoundaryDescriptor(record->boundary);
  delete record;
}

}  // namespace

DriveWriterLock::DriveWriterLock(const std::string& drivePath) : path_(drivePath) {}

DriveWriterLock::~DriveWriterLock() {
  Release();
  CloseRecord(static_cast<LockRecord*>(impl_));
}

bool DriveWriterLock::Acquire(std::uint32_t waitMs) {
  if (held_) return true;
  // The demo drive has no writer but this run, and needs no administrator.
  if (!Device().SharedWithOtherPrograms()) {
    held_ = true;
    return true;
  }
  if (impl_ == nullptr) {
    auto* record = new LockRecord;
    impl_ = record;
    Descriptor descriptor;
    bool noRights = false;
    if (OpenNamespace(*record, descriptor, &noRights)) {
      if (!noRights) {
        record->mutex = OpenMutexNamed(writer_rights::LockName(path_, true), descriptor);
        noRights = record->mutex == nullptr;
      }
    } else {
      // Wine has no private namespaces: the global name, with the same rights.
      record->mutex = OpenMutexNamed(writer_rights::LockName(path_, false), descriptor);
      noRights = record->mutex == nullptr && GetLastError() == ERROR_ACCESS_DENIED;
    }
    denied_ = noRights;
  }
  auto* record = static_cast<LockRecord*>(impl_);
  // A lock nobody can open keeps us from writing rather than from waiting.
  if (record->mutex == nullptr) return false;
  const DWORD result = WaitForSingleObject(record->mutex, waitMs);
  // WAIT_ABANDONED: the other writer ended without releasing; ours now.
  held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
  return held_;
}

void DriveWriterLock::Release() {
  if (!held_) return;
  // The demo drive's lock is held without a record.
  if (impl_ != nullptr) ReleaseMutex(static_cast<LockRecord*>(impl_)->mutex);
  held_ = false;
}
