// The Linux build's platform services over the SCSI generic nodes.
#include <algorithm>
#include <atomic>
#include <new>
#include <string>

#include "platform/demo/demo_drive.h"
#include "platform/device.h"
#include "platform/drives.h"
#include "platform/letters/letter_names.h"
#include "platform/linux/file_lock.h"
#include "platform/linux/sg_device.h"
#include "platform/linux/sg_nodes.h"
#include "platform/writer_lock.h"

namespace {

std::atomic<DeviceService*> g_plugged{nullptr};  // the demo drive

}  // namespace

DeviceService& Device() {
  // Never destroyed: a worker still running at exit must not meet a dead object.
  static auto* service = new SgDeviceService;
  DeviceService* plugged = g_plugged.load();
  if (plugged == nullptr) plugged = service;
  return *plugged;
}

void SetDeviceService(DeviceService* service) { g_plugged = service; }

// The demo drive sits on a letter, as README's examples show it on every system.
std::vector<DriveName> CandidateDrives() {
  if (demo::DemoDrivePlaying()) return letter_names::Candidates();
  return sg_nodes::CdromGenerics(sg_nodes::kSysRoot);
}

bool ParseDriveName(std::string_view text, DriveName* drive) {
  if (demo::DemoDrivePlaying()) return letter_names::Parse(text, drive);
  return sg_nodes::ParseDrive(text, sg_nodes::kSysRoot, drive);
}

std::string DriveNameExample() { return demo::DemoDrivePlaying() ? "E:" : "/dev/sg0, /dev/sr0"; }

// Discovery's candidates are the generic nodes of type 5 already.
bool IsCdromDrive(const DriveName& drive) {
  const std::vector<DriveName> nodes = CandidateDrives();
  return std::any_of(nodes.begin(), nodes.end(),
                     [&](const DriveName& node) { return node.path == drive.path; });
}

bool DeviceOwner(const DriveName& drive, std::string* owner, std::string* group) {
  return sg_nodes::NodeOwner(drive.path, sg_nodes::kEtcRoot, owner, group);
}

// The lock is the device node itself: every writer of the drive can open it,
// and nothing is left behind in the file system.
DriveWriterLock::DriveWriterLock(const std::string& drivePath) : path_(drivePath) {}

DriveWriterLock::~DriveWriterLock() { Release(); }

bool DriveWriterLock::Acquire(std::uint32_t waitMs) {
  if (held_) return true;
  // The demo drive has no device node to lock, and no writer but this run.
  if (!Device().SharedWithOtherPrograms()) {
    held_ = true;
    return true;
  }
  auto* lock = static_cast<FileLock*>(impl_);
  if (lock == nullptr) {
    lock = new (std::nothrow) FileLock(path_);
    if (lock == nullptr) return false;
    impl_ = lock;
  }
  held_ = lock->Acquire(waitMs);
  denied_ = lock->denied();
  return held_;
}

void DriveWriterLock::Release() {
  auto* lock = static_cast<FileLock*>(impl_);
  delete lock;  // releases what it holds
  impl_ = nullptr;
  held_ = false;
}
