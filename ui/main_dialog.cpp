#include "ui/main_dialog.h"

#include "discovery/discovery.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "res/resource.h"
#include "transport/drive_command.h"
#include "ui/about_dialog.h"
#include "ui/status_log.h"

namespace {
constexpr unsigned kStatusTimer = 0;
constexpr unsigned kStatusTimerMs = 2;
constexpr std::uint32_t kRediscoveryDelayMs = 3500;
// How long the dialog's end waits for a worker stuck in the drive before it
// lets the program end anyway.
constexpr std::uint32_t kEndWaitMs = 3000;

std::uint16_t LowWord(std::uintptr_t value) { return static_cast<std::uint16_t>(value & 0xFFFF); }
std::uint16_t HighWord(std::uintptr_t value) {
  return static_cast<std::uint16_t>((value >> 16) & 0xFFFF);
}
}  // namespace

CAboutDlg::CAboutDlg() : ModalDialog(IDD_VERSION_DIALOG) {}

bool CAboutDlg::OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t /*lParam*/,
                          std::intptr_t& result) {
  if (message == msg::kCommand && LowWord(wParam) == kIdOk && HighWord(wParam) == kBnClicked) {
    Ui().EndDialog(kIdOk);
    result = 0;
    return true;
  }
  return false;
}

CBaseDlg::CBaseDlg() : ModalDialog(IDD_SETTINGS_DIALOG) { SetCommandHost(this); }

CBaseDlg::~CBaseDlg() { ClearCommandHost(this); }

void CBaseDlg::CommandDone() {
  if (HasWindow()) Ui().PostToDialog(WM_DRIVE_COMMAND_DONE);
}

void CBaseDlg::RefuseStart(std::uint32_t textId) {
  Ui().ShowMessage(LoadText(textId));
  // Nothing on the panel could work without the drive's shared areas, so only
  // Close stays in use.
  RefreshSettingsPanel(true);
  Ui().EnableControl(IDC_DRIVE_LIST, false);
}

void CBaseDlg::StartStatusTimer() {
  if (timerRunning_) return;
  Ui().StartTimer(kStatusTimer, kStatusTimerMs);
  timerRunning_ = true;
}

void CBaseDlg::OnStatusAppended(void* dialog) {
  auto* self = static_cast<CBaseDlg*>(dialog);
  if (self->HasWindow()) self->StartStatusTimer();
}

bool CBaseDlg::OnInitDialog() {
  DriveWork work(*this);
  ModalDialog::OnInitDialog();
  DialogServices& ui = Ui();
  const std::string versionItem = LoadText(IDS_VERSION_MENU);
  if (!versionItem.empty()) ui.AddSystemMenuItem(IDM_VERSION_INFO, versionItem);
  ui.SetAppIcons();

  // The workers' copies of the areas too, so that no command allocates.
  if (!AllocCommandAreas()) {
    RefuseStart(IDS_OUT_OF_MEMORY);
    return true;
  }
  // One mutex for the whole process; a later dialog of the same process keeps it.
  if (!MakeDriveMutex()) {
    RefuseStart(IDS_MUTEX_FAILED);
    return true;
  }
  const std::uint32_t platform = PlatformId();
  if (platform == kPlatformWin32Windows) {
    RefuseStart(IDS_OS_NOT_SUPPORTED);
    return true;
  }
  if (platform != kPlatformWin32Nt) AppendStatus(IDS_UNKNOWN_OS);

  DriveCount = DiscoverDrives();
  if (DriveCount == 0) {
    SleepMs(kRediscoveryDelayMs);
    DriveCount = DiscoverDrives();
  }
  ui.ComboSetCurSel(IDC_DRIVE_LIST, 0);
  StartStatusTimer();
  // From here on every entry appended restarts the timer, which stops itself
  // once the log has nothing left to show.
  SetStatusAppendedHook(&CBaseDlg::OnStatusAppended, this);
  started_ = true;

  if (DriveCount == 0) {
    ShowNoDrive();
  } else {
    OpenFirstDrive();
  }
  return true;
}

void CBaseDlg::ShowNoDrive() {
  RefreshSettingsPanel(true);
  AppendStatus(IDS_TARGET_NOT_FOUND);
  // The drive may be there: the user lacks the rights to open it.
  if (openRefused_) {
    AppendStatus(IDS_LINE_END);
    AppendStatus(IDS_NO_RIGHTS);
  }
  Ui().EnableControl(IDC_DRIVE_LIST, false);
}

void CBaseDlg::OpenFirstDrive() {
  SelectedDrive = 0;
  DriveHandle = OpenDrive(DriveList[SelectedDrive].letter);
  selectedLeft_ = false;
  identityRetry_ = '\0';
  if (DriveHandle == kInvalidDeviceHandle) {
    AppendStatus(IDS_OPEN_FAILED);
  } else {
    StartStatusPoller();
  }
  RefreshSettingsPanel(false);
  ReportSettings();
}

void CBaseDlg::OnStatusTimer() {
  if (HasPendingStatus() == 1) {
    Ui().AppendToLog(IDC_STATUS_LOG, PeekStatus());
    PopStatus();
  }
  // An idle dialog keeps no timer: it would wake the program for nothing.
  if (HasPendingStatus() == 0 && timerRunning_) {
    Ui().StopTimer(kStatusTimer);
    timerRunning_ = false;
  }
}

bool CBaseDlg::OnSysCommand(std::uintptr_t command) {
  // The low four bits of a system command are the platform's own.
  if ((LowWord(command) & 0xFFF0) != IDM_VERSION_INFO) return false;
  CAboutDlg about;
  about.DoModal(this);
  return true;
}

void CBaseDlg::OnPaint() { Ui().PaintMinimizedIcon(); }

void CBaseDlg::OnDestroy() {
  // Workers that end from now on post to no window.
  ClearCommandHost(this);
  SetStatusAppendedHook(nullptr, nullptr);
  // The poller first: its read is bounded, and a late worker is then waited
  // for once. A worker stuck in the drive gets a few seconds; after that the
  // program may end without it: it works on its own copies, freed as it ends,
  // and the drive is closed then too.
  if (DriveCount != 0) StopStatusPoller();
  if (DriveMutex != nullptr) {
    // A poller given up on may still be in its read (bounded too): the drive
    // and the copies are let go only once that read has a worker of its own.
    ScopedLock lock(*DriveMutex);
    WaitForLateWorker(kEndWaitMs);
    if (DriveCount != 0) CloseDrive(&DriveHandle);
  } else {
    WaitForLateWorker(kEndWaitMs);
  }
  if (givenUpPoller_ != 0) {
    CloseThread(givenUpPoller_);
    givenUpPoller_ = 0;
  }
  if (started_ && timerRunning_) Ui().StopTimer(kStatusTimer);
  timerRunning_ = false;
  if (rescanArmed_) Ui().StopTimer(kRescanTimer);
  rescanArmed_ = false;
  OnDriveCommandDone(*this);
  FreeCommandAreas();
}

bool CBaseDlg::OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                         std::intptr_t& result) {
  result = 0;
  switch (message) {
    case msg::kSysCommand:
      return OnSysCommand(wParam);
    case msg::kPaint:
      if (!Ui().IsMinimized()) return false;
      OnPaint();
      return true;
    case msg::kQueryDragIcon:
      result = Ui().AppIconHandle();
      return true;
    case msg::kDestroy:
      OnDestroy();
      return true;
    case msg::kTimer:
      if (wParam == kRescanTimer) {
        OnRescanTimer();
      } else {
        OnStatusTimer();
      }
      return true;
    case msg::kDeviceChange:
      OnDeviceChange(wParam, lParam);
      // TRUE: nothing here refuses a device's removal.
      result = 1;
      return true;
    case WM_DRIVE_COMMAND_DONE:
      OnDriveCommandDone(*this);
      return true;
    case msg::kHelp:
      result = 1;
      return true;
    case msg::kCommand:
      break;
    default:
      return false;
  }
  const int id = LowWord(wParam);
  const std::uint16_t code = HighWord(wParam);
  if (code == kCbnSelChange && id == IDC_DRIVE_LIST) {
    SelectDrive();
    return true;
  }
  if (code != kBnClicked) return false;
  switch (id) {
    case IDC_APPLY:
      ApplySettings();
      return true;
    case IDC_CHECK_SETTING:
      ReportSettings();
      return true;
    case IDC_RESTORE_DEFAULTS:
      RestoreFactoryDefaults();
      return true;
    case IDC_SONVERA_STANDARD:
    case IDC_SONVERA_MASTER:
    case IDC_SONVERA_PERFECT:
      DescribeReadErrorMode(id);
      return true;
    case IDC_QUIET:
    case IDC_QUIET_PERSISTENT:
    case IDC_QUIET_PERFORMANCE:
    case IDC_QUIET_STANDARD:
      DescribeQuietMode(id);
      return true;
    case IDC_PPR_ON:
      OnPeakPowerReducerOn();
      return true;
    case IDC_PPR_OFF:
      OnPeakPowerReducerOff();
      return true;
    default:
      return false;
  }
}
