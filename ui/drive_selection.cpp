// The drive box: discovery's rows, picking another drive, and the status
// poller that runs while a drive is open.
#include "discovery/discovery.h"
#include "platform/strings.h"
#include "res/resource.h"
#include "ui/main_dialog.h"
#include "ui/status_log.h"

std::uint32_t CBaseDlg::DiscoverDrives() {
  DialogServices& ui = Ui();
  ui.ComboReset(IDC_DRIVE_LIST);
  openRefused_ = false;
  if (InBuffer == nullptr) return 0;
  const core::Discovery found = core::DiscoverDrives(*this, CandidateDrives());
  std::uint32_t count = 0;
  for (const core::FoundDrive& drive : found.drives) {
    ui.ComboAppend(IDC_DRIVE_LIST, drive.rowText);
    DriveList[count].letter = drive.drive.name[0];
    ++count;
  }
  openRefused_ = found.accessDenied;
  return count;
}

void CBaseDlg::StartStatusPoller() {
  if (DriveMutex == nullptr) return;
  // A wake-up the last poller ended without taking must not cut the new
  // poller's first wait short.
  PollerState.wake.Wait(0);
  PollerThread = StartThread(core::StatusPoller, nullptr, kThreadPriorityIdle);
}

void CBaseDlg::StopStatusPoller() {
  if (PollerThread == 0) return;
  PollerState.stopRequested.store(1);
  PollerState.wake.Set();
  WaitThread(PollerThread, kWaitForever);
  CloseThread(PollerThread);
  PollerThread = 0;
}

void CBaseDlg::SelectDrive() {
  if (DriveMutex == nullptr) return;
  DialogServices& ui = Ui();
  StopStatusPoller();
  CloseDrive(&DriveHandle);
  SelectedDrive = ui.ComboGetCurSel(IDC_DRIVE_LIST);
  const bool listed = SelectedDrive >= 0 && static_cast<std::uint32_t>(SelectedDrive) < DriveCount;
  DriveHandle = listed ? OpenDrive(DriveList[SelectedDrive].letter) : kInvalidDeviceHandle;
  if (DriveHandle == kInvalidDeviceHandle) AppendStatus(IDS_OPEN_FAILED);
  RefreshSettingsPanel(false);
  ReportSettings();
  if (DriveHandle == kInvalidDeviceHandle) {
    ui.ShowMessage(LoadText(IDS_OPEN_FAILED));
  } else {
    StartStatusPoller();
  }
}
