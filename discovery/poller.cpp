#include "discovery/discovery.h"
#include "platform/strings.h"
#include "res/resource.h"
#include "settings/settings.h"
#include "transport/drive_command.h"
#include "ui/main_dialog.h"
#include "ui/status_log.h"

PollerStateRecord PollerState{};

namespace {

void StatusPoller(void* /*dialog*/) {
  for (;;) {
    {
      ScopedLock lock(*DriveMutex);
      AwaitLateWorker();
      // Its result is never read: every reader of InBuffer runs a command of
      // its own under DriveMutex. The time-out is whatever the last command left.
      IssueReadBuffer(kSettingsBufferId, 0, 0, kSettingsImageSize);
    }
    for (int check = 0; check < 10; ++check) {
      if (PollerState.stopRequested.load() == 1) {
        PollerState.stopRequested.store(0);
        return;
      }
      SleepMs(100);
    }
  }
}

}  // namespace

void CBaseDlg::StartStatusPoller() {
  if (DriveMutex == nullptr) return;
  PollerThread = StartThread(StatusPoller, this, kThreadPriorityIdle);
}

void CBaseDlg::StopStatusPoller() {
  if (PollerThread == 0) return;
  PollerState.stopRequested.store(1);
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
