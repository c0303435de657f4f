// Drives that come and go while the dialog is open. The system broadcasts
// WM_DEVICECHANGE when a volume arrives or goes and when its device tree
// changes; a burst of them becomes one rescan after a quiet time. A broadcast
// can be lost (the system skips a window whose thread does not answer, and the
// dialog's thread waits while an operation runs), so the drive letters are also
// compared with those of the last discovery after every operation and on every
// broadcast. Nothing polls while nothing happens.
#include <algorithm>

#include "discovery/discovery.h"
#include "platform/drives.h"
#include "platform/messages.h"
#include "res/resource.h"
#include "ui/main_dialog.h"
#include "ui/status_log.h"

CBaseDlg::DriveWork::~DriveWork() {
  if (--dialog_.driveWork_ != 0) return;
  if (dialog_.rescanPending_) {
    dialog_.rescanPending_ = false;
    dialog_.ArmRescan();
  } else {
    dialog_.CheckDriveLetters();
  }
}

void CBaseDlg::OnDeviceChange(std::uintptr_t event, std::intptr_t data) {
  if (!started_) return;
  // Only arrivals and removals carry a record; a volume's counts whatever its
  // flags say (Wine marks a drive's arrival as a disc's).
  const auto* header =
      reinterpret_cast<const DeviceBroadcastHeader*>(data);  // NOLINT(performance-no-int-to-ptr)
  const bool volume = (event == kDbtDeviceArrival || event == kDbtDeviceRemoveComplete) &&
                      header != nullptr && header->deviceType == kDbtDevTypVolume;
  if (volume || event == kDbtDevNodesChanged) {
    ArmRescan();
  } else {
    CheckDriveLetters();
  }
}

void CBaseDlg::ArmRescan() {
  if (!started_ || !HasWindow()) return;
  // Every broadcast starts the quiet time again.
  Ui().StartTimer(kRescanTimer, kRescanQuietMs);
  rescanArmed_ = true;
}

void CBaseDlg::OnRescanTimer() {
  if (rescanArmed_) Ui().StopTimer(kRescanTimer);
  rescanArmed_ = false;
  // A handler waiting in a message box lets timers through: the rescan waits
  // for its end, and never runs in the middle of an Apply.
  if (driveWork_ != 0) {
    rescanPending_ = true;
    return;
  }
  RescanDrives();
}

void CBaseDlg::CheckDriveLetters() {
  if (started_ && HasWindow() && !rescanArmed_ && CdromDriveLetters() != knownLetters_) {
    ArmRescan();
  }
}

void CBaseDlg::RescanDrives() {
  // A refused start has nothing to look for drives with.
  if (!started_ || DriveMutex == nullptr || InBuffer == nullptr) return;
  DriveWork work(*this);
  DialogServices& ui = Ui();
  const std::uint32_t oldCount = DriveCount;
  const int oldRow = SelectedDrive;
  const bool hadSelection = oldRow >= 0 && static_cast<std::uint32_t>(oldRow) < oldCount;
  const char selected = hadSelection ? DriveList[oldRow].letter : '\0';
  const std::string selectedRow =
      hadSelection && static_cast<std::size_t>(oldRow) < rowTexts_.size() ? rowTexts_[oldRow]
                                                                          : std::string();

  StopStatusPoller();
  core::Discovery found;
  {
    // The drive in use stays open aside while discovery opens every letter:
    // what was read of it, and the user's choices made from that, still count.
    ScopedLock lock(*DriveMutex);
    const DeviceHandle inUse = DriveHandle;
    DriveHandle = kInvalidDeviceHandle;
    knownLetters_ = CdromDriveLetters();
    found = core::DiscoverDrives(*this, CandidateDrives());
    DriveHandle = inUse;
  }
  int kept = -1;
  for (std::size_t i = 0; i < found.drives.size(); ++i) {
    if (hadSelection && found.drives[i].drive.name[0] == selected) kept = static_cast<int>(i);
  }
  DriveCount = ShowDrives(found);

  if (kept >= 0) {
    // Another drive came or went: the rows change, nothing else does.
    SelectedDrive = kept;
    ui.ComboSetCurSel(IDC_DRIVE_LIST, kept);
    if (DriveHandle != kInvalidDeviceHandle) StartStatusPoller();
    return;
  }
  if (oldCount == 0) {
    if (DriveCount == 0) return;
    // The first drive: as at the start with one.
    ui.EnableControl(IDC_DRIVE_LIST, true);
    ui.ComboSetCurSel(IDC_DRIVE_LIST, 0);
    OpenFirstDrive();
    return;
  }
  // The drive in use is gone. Commands still under way on it have failed as
  // on any drive that stops answering; its handle goes now.
  {
    ScopedLock lock(*DriveMutex);
    CloseDrive(&DriveHandle);
  }
  if (DriveCount == 0) {
    ui.SetText(IDC_STATUS_LOG, "");
    ResetStatusLog();
    AppendStatus(IDS_DRIVE_REMOVED);
    AppendStatusText(selectedRow.c_str());
    AppendStatus(IDS_LINE_END);
    ShowNoDrive();
    return;
  }
  // The drive that took its place in the list, or the last one when it was
  // the last: the user's eye stays where it was.
  const int next = hadSelection ? std::min(oldRow, static_cast<int>(DriveCount) - 1) : 0;
  ui.ComboSetCurSel(IDC_DRIVE_LIST, next);
  OpenSelectedRow(selectedRow);
}
