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

CBaseDlg::CBaseDlg() : ModalDialog(IDD_SETTINGS_DIALOG) { DriveCommandBlock.notifyDialog = this; }

CBaseDlg::~CBaseDlg() {
  if (DriveCommandBlock.notifyDialog == this) DriveCommandBlock.notifyDialog = nullptr;
}

void CBaseDlg::RefuseStart(std::uint32_t textId) {
  Ui().ShowMessage(LoadText(textId));
  // Nothing on the panel could work without the drive's shared areas, so only
  // Close stays in use.
  RefreshSettingsPanel(true);
  Ui().EnableControl(IDC_DRIVE_LIST, false);
}

bool CBaseDlg::OnInitDialog() {
  ModalDialog::OnInitDialog();
  DialogServices& ui = Ui();
  const std::string versionItem = LoadText(IDS_VERSION_MENU);
  if (!versionItem.empty()) ui.AddSystemMenuItem(IDM_VERSION_INFO, versionItem);
  ui.SetAppIcons();

  OutBuffer = AllocDataArea(kDataAreaSize);
  InBuffer = AllocDataArea(kDataAreaSize);
  if (OutBuffer == nullptr || InBuffer == nullptr) {
    FreeDataArea(OutBuffer);
    FreeDataArea(InBuffer);
    OutBuffer = nullptr;
    InBuffer = nullptr;
    RefuseStart(IDS_OUT_OF_MEMORY);
    return true;
  }
  // One mutex for the whole process; a later dialog of the same process keeps it.
  if (DriveMutex == nullptr) {
    auto* mutex = new RecursiveLock;
    if (mutex->ok()) {
      DriveMutex = mutex;
    } else {
      delete mutex;
    }
  }
  if (DriveMutex == nullptr) {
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
  ui.StartTimer(kStatusTimer, kStatusTimerMs);
  started_ = true;

  if (DriveCount == 0) {
    RefreshSettingsPanel(true);
    AppendStatus(IDS_TARGET_NOT_FOUND);
    ui.EnableControl(IDC_DRIVE_LIST, false);
    return true;
  }
  SelectedDrive = 0;
  DriveHandle = OpenDrive(DriveList[SelectedDrive].letter);
  if (DriveHandle == kInvalidDeviceHandle) {
    AppendStatus(IDS_OPEN_FAILED);
  } else {
    StartStatusPoller();
  }
  RefreshSettingsPanel(false);
  ReportSettings();
  return true;
}

void CBaseDlg::OnStatusTimer() {
  if (HasPendingStatus() == 1) {
    Ui().AppendToLog(IDC_STATUS_LOG, PeekStatus());
    PopStatus();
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
  if (DriveCount != 0) {
    StopStatusPoller();
    CloseDrive(&DriveHandle);
  }
  if (started_) Ui().StopTimer(kStatusTimer);
  // No worker may outlive the areas it copies into.
  AwaitLateWorker();
  OnDriveCommandDone(*this);
  FreeDataArea(OutBuffer);
  FreeDataArea(InBuffer);
  OutBuffer = nullptr;
  InBuffer = nullptr;
}

bool CBaseDlg::OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t /*lParam*/,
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
      OnStatusTimer();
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
