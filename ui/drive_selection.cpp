// The drive box: discovery's rows, picking another drive, and the status
// poller that runs while a drive is open.
#include "discovery/discovery.h"
#include "platform/strings.h"
#include "res/resource.h"
#include "ui/main_dialog.h"
#include "ui/status_log.h"

std::uint32_t CBaseDlg::DiscoverDrives() {
  Ui().ComboReset(IDC_DRIVE_LIST);
  shownDrives_.clear();
  openRefused_ = false;
  if (InBuffer == nullptr) return 0;
  knownLetters_ = CdromDriveLetters();
  NoteDriveLetters(knownLetters_);
  const core::Discovery found = core::DiscoverDrives(*this, CandidatesToExamine());
  GiveUpSilent(found, '\0');
  return ShowDrives(found);
}

std::uint32_t CBaseDlg::ShowDrives(const core::Discovery& found) {
  DialogServices& ui = Ui();
  ui.ComboReset(IDC_DRIVE_LIST);
  shownDrives_.clear();
  std::uint32_t count = 0;
  for (const core::FoundDrive& drive : found.drives) {
    ui.ComboAppend(IDC_DRIVE_LIST, drive.rowText);
    shownDrives_.push_back(drive);
    DriveList[count].letter = drive.drive.name[0];
    ++count;
  }
  openRefused_ = found.accessDenied;
  return count;
}

namespace {
// The poller's longest turn: a read through a worker that is given up on after
// kWorkerWaitMs, plus the rest of its turn.
constexpr std::uint32_t kPollerStopWaitMs = kWorkerWaitMs + 1000;
}  // namespace

void CBaseDlg::StartStatusPoller() {
  if (DriveMutex == nullptr) return;
  // A poller given up on that still runs stays the only one.
  if (givenUpPoller_ != 0) {
    if (!WaitThread(givenUpPoller_, 0)) return;
    CloseThread(givenUpPoller_);
    givenUpPoller_ = 0;
  }
  // A wake-up the last poller ended without taking must not cut the new
  // poller's first wait short.
  PollerState.wake.Wait(0);
  PollerThread = StartThread(core::StatusPoller, nullptr, kThreadPriorityIdle);
}

void CBaseDlg::StopStatusPoller() {
  if (PollerThread == 0) return;
  PollerState.stopRequested.store(1);
  PollerState.wake.Set();
  // Its read is bounded by the worker's wait, so it ends within this; should
  // it not, nobody waits for it again and no other poller starts until it has.
  if (WaitThread(PollerThread, kPollerStopWaitMs)) {
    CloseThread(PollerThread);
  } else {
    givenUpPoller_ = PollerThread;
  }
  PollerThread = 0;
}

void CBaseDlg::SelectDrive() {
  if (DriveMutex == nullptr) return;
  DriveWork work(*this);
  StopStatusPoller();
  OpenSelectedRow("");
}

namespace {
// What the status log receives during a report that follows the removal of
// the drive in use: the report empties the log and starts afresh, and the
// notice of the removal stays above it.
class RemovalNoticeSink final : public StatusSink {
 public:
  explicit RemovalNoticeSink(const std::string& row) : row_(row) {}
  void Append(std::uint32_t id) override { AppendStatus(id); }
  void Reset() override {
    ResetStatusLog();
    if (row_.empty()) return;
    AppendStatus(IDS_DRIVE_REMOVED);
    AppendStatusText(row_.c_str());
    AppendStatus(IDS_LINE_END);
  }

 private:
  std::string row_;
};
}  // namespace

void CBaseDlg::OpenSelectedRow(const std::string& removedRow) {
  DialogServices& ui = Ui();
  {
    // A poller given up on may still be in its read of the old drive.
    ScopedLock lock(*DriveMutex);
    CloseDrive(&DriveHandle);
    SelectedDrive = ui.ComboGetCurSel(IDC_DRIVE_LIST);
    const bool listed =
        SelectedDrive >= 0 && static_cast<std::uint32_t>(SelectedDrive) < DriveCount;
    DriveHandle = listed ? OpenDrive(DriveList[SelectedDrive].letter) : kInvalidDeviceHandle;
  }
  selectedLeft_ = false;
  identityRetry_ = '\0';
  if (DriveHandle == kInvalidDeviceHandle) AppendStatus(IDS_OPEN_FAILED);
  RefreshSettingsPanel(false);
  ui.SetText(IDC_STATUS_LOG, "");
  RemovalNoticeSink log(removedRow);
  ReportTo(log);
  if (DriveHandle == kInvalidDeviceHandle) {
    ui.ShowMessage(LoadText(IDS_OPEN_FAILED));
  } else {
    StartStatusPoller();
  }
}
