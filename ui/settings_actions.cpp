// The dialog's settings buttons: requests built from the panel, status lines
// into the dialog's status log.
#include "discovery/discovery.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "res/resource.h"
#include "ui/main_dialog.h"
#include "ui/status_log.h"

// The counterpart of SetFlags: a flag added to one must be added to the other, or it is lost
// between a report and the next restore.
core::SettingsFlags CBaseDlg::Flags() const {
  core::SettingsFlags flags;
  flags.peakPowerSupported = PeakPowerSupported;
  flags.quietControlsActive = QuietControlsActive;
  flags.quietSupported = QuietSupported;
  flags.readErrorModeSupported = ReadErrorModeSupported;
  return flags;
}

// Also replaces QuietControlsActive, so a report overrides what an ON or OFF click in the panel
// had set.
void CBaseDlg::SetFlags(const core::SettingsFlags& flags) {
  PeakPowerSupported = flags.peakPowerSupported;
  QuietControlsActive = flags.quietControlsActive;
  QuietSupported = flags.quietSupported;
  ReadErrorModeSupported = flags.readErrorModeSupported;
}

// Empty for a negative index or one not below DriveCount: with two drives, 1 is valid and 2 is
// not. Letter E gives \\.\E: without a trailing backslash, which names the device and not its root
// folder.
std::string CBaseDlg::SelectedDrivePath() const {
  if (SelectedDrive < 0 || static_cast<std::uint32_t>(SelectedDrive) >= DriveCount) return {};
  return std::string{'\\', '\\', '.', '\\', DriveList[SelectedDrive].letter, ':'};
}

// This member and those down to QueryMediaBusy only forward to core, with the dialog itself as the
// first argument.
bool CBaseDlg::ReadSettingsImage() { return core::ReadSettingsImage(*this); }

void CBaseDlg::WritePeakPowerReducer(bool on, bool save) {
  core::WritePeakPowerReducer(*this, on, save);
}

bool CBaseDlg::CheckPeakPowerReducer(std::uint8_t on) {
  return core::CheckPeakPowerReducer(*this, on);
}

void CBaseDlg::WriteQuietMode(std::uint8_t mode, bool save) {
  core::WriteQuietMode(*this, mode, save);
}

bool CBaseDlg::CheckQuietMode(std::uint8_t mode) { return core::CheckQuietMode(*this, mode); }

bool CBaseDlg::WriteQuietModeFallback(std::uint8_t mode) {
  return core::WriteQuietModeFallback(*this, mode);
}

void CBaseDlg::WriteReadErrorMode(int mode) { core::WriteReadErrorMode(*this, mode); }

bool CBaseDlg::CheckReadErrorMode(std::uint8_t on, std::uint8_t level) {
  return core::CheckReadErrorMode(*this, on, level);
}

bool CBaseDlg::QueryMediaBusy() { return core::QueryMediaBusy(*this); }

void CBaseDlg::ReportSettings() {
  DriveWork work(*this);
  Ui().SetText(IDC_STATUS_LOG, "");
  StatusLogSink log;
  ReportTo(log);
}

// The flags are taken over even after a failed read, before the panel goes off. Without the mutex,
// flags and panel stay as they are.
void CBaseDlg::ReportTo(StatusSink& sink) {
  if (DriveMutex == nullptr) return;
  const core::ReportResult report = core::ReportSettings(*this, sink);
  SetFlags(report.flags);
  // Until a good read, nothing on the panel can be trusted or written.
  if (!report.read) PanelOff();
}

// A part stays unset when its support flag is false; the quiet-drive part also needs
// QuietControlsActive.
core::ApplyRequest CBaseDlg::RequestFromPanel() {
  DialogServices& ui = Ui();
  core::ApplyRequest request;
  request.drivePath = SelectedDrivePath();
  if (PeakPowerSupported) {
    // ON is read as OFF not being checked, so with neither button checked the request says ON.
    request.peakPower =
        core::PeakPowerChoice{ui.GetCheck(IDC_PPR_OFF) != 1, ui.GetCheck(IDC_PPR_SAVE) == 1};
  }
  if (QuietControlsActive && QuietSupported) {
    core::QuietChoice quiet;
    quiet.save = ui.GetCheck(IDC_QUIET_SAVE) == 1;
    if (ui.GetCheck(IDC_QUIET) == 1) {
      quiet.mode = kQuietQuiet;
    } else if (ui.GetCheck(IDC_QUIET_PERSISTENT) == 1) {
      quiet.mode = kQuietPersistent;
    } else if (ui.GetCheck(IDC_QUIET_PERFORMANCE) == 1) {
      quiet.mode = kQuietPerformance;
    } else {
      // Standard is also the result when no quiet-drive button is checked.
      quiet.mode = kQuietStandard;
    }
    request.quiet = quiet;
  }
  if (ReadErrorModeSupported) {
    // Perfect holds unless one of the other two buttons is checked.
    int mode = kReadErrorPerfect;
    if (ui.GetCheck(IDC_SONVERA_STANDARD) == 1) {
      mode = kReadErrorStandard;
    } else if (ui.GetCheck(IDC_SONVERA_MASTER) == 1) {
      mode = kReadErrorMaster;
    }
    request.readErrorMode = mode;
  }
  return request;
}

void CBaseDlg::ApplySettings() {
  DriveWork work(*this);
  // Cleared before the early return, so a call that does nothing cannot leave an earlier success
  // standing.
  ApplySucceeded = false;
  if (DriveMutex == nullptr || InBuffer == nullptr || OutBuffer == nullptr) return;
  // Lines already queued stay queued; the box starts empty.
  Ui().SetText(IDC_STATUS_LOG, "");
  StatusLogSink log;
  ApplySucceeded = core::ApplySettings(*this, RequestFromPanel(), log).succeeded;
}

void CBaseDlg::RestoreFactoryDefaults() {
  DriveWork work(*this);
  DialogServices& ui = Ui();
  // Comes before Flags() below, because it may change QuietControlsActive. It also runs when the
  // buffers are missing: the panel then shows the factory settings, but nothing is written.
  PanelToFactorySettings();
  // The panel now shows the factory settings; the same rule writes them.
  ApplySucceeded = false;
  if (DriveMutex == nullptr || InBuffer == nullptr || OutBuffer == nullptr) return;
  ui.SetText(IDC_STATUS_LOG, "");
  // Built from the flags, not from the checks on the panel; the drive's path is filled in
  // separately.
  core::ApplyRequest factory = core::FactoryDefaults(Flags());
  factory.drivePath = SelectedDrivePath();
  StatusLogSink log;
  ApplySucceeded = core::RestoreFactoryDefaults(*this, factory, log).succeeded;
}
