#include "settings/settings.h"

#include <cstring>

#include "platform/messages.h"
#include "platform/strings.h"
#include "res/resource.h"
#include "transport/drive_command.h"
#include "ui/main_dialog.h"
#include "ui/status_log.h"

void QuietModeCdb(std::uint8_t mode, bool save, std::uint8_t (&cdb)[12]) {
  std::memset(cdb, 0, sizeof(cdb));
  cdb[0] = 0xBB;
  cdb[1] = save ? 0x08 : 0x00;
  cdb[10] = static_cast<std::uint8_t>(0x80 | (save ? 0x40 : 0x00) | (mode & 0x03));
}

std::uint8_t QuietFallbackCode(std::uint8_t mode) {
  switch (mode) {
    case kQuietStandard:
      return 0xFD;
    case kQuietPerformance:
      return 0xFE;
    case kQuietPersistent:
      return 0xFC;
    default:
      return 0xFF;
  }
}

void ReadErrorRequest(int mode, std::uint8_t (&form)[6]) {
  form[0] = 0x01;
  form[1] = 0x80;
  form[5] = 0x00;
  switch (mode) {
    case kReadErrorMaster:
      form[2] = 0x01;
      form[3] = 0x08;
      form[4] = 0x40;
      break;
    case kReadErrorPerfect:
      form[2] = 0x01;
      form[3] = 0xFE;
      form[4] = 0x01;
      break;
    default:
      form[2] = 0x00;
      form[3] = 0x00;
      form[4] = 0x00;
      break;
  }
}

namespace {

void SetBufferCommand(std::uint32_t code, std::uint8_t id, std::uint32_t offset,
                      std::uint32_t length) {
  DriveCommandBlock.code = code;
  DriveCommandBlock.timeoutSeconds = kDialogCommandTimeout;
  DriveCommandBlock.bufferId = id;
  DriveCommandBlock.bufferMode = 1;
  DriveCommandBlock.bufferOffset = offset;
  DriveCommandBlock.transferLength = length;
}

bool ReadGood() { return DriveCommandBlock.status == CMD_STATUS_GOOD; }

}  // namespace

bool CBaseDlg::ReadSettingsImage() {
  SetBufferCommand(CMD_READ_BUFFER, kSettingsBufferId, 0, kSettingsImageSize);
  RunDriveCommand(*this);
  return ReadGood();
}

void CBaseDlg::ReportSettings() {
  Ui().SetText(IDC_STATUS_LOG, "");
  if (DriveMutex == nullptr) return;
  ScopedLock lock(*DriveMutex);
  const bool good = ReadSettingsImage();
  ResetStatusLog();
  AppendStatus(IDS_REPORT_HEADING);
  AppendStatus(IDS_LINE_END);
  if (!good) {
    // Never decode a stale buffer: the flags keep what the last good read set.
    AppendStatus(IDS_UNEXPECTED_ERROR);
    return;
  }
  const std::uint8_t* image = InBuffer;
  const bool pprOffered = image[kImagePprOffered] == 1;
  const bool pprOn = pprOffered && image[kImagePprOn] == 1;

  AppendStatus(IDS_PPR_LABEL);
  AppendStatus(pprOn ? IDS_PPR_ON : (pprOffered ? IDS_PPR_OFF : IDS_NOT_SUPPORTED));
  PeakPowerSupported = pprOffered;
  QuietControlsActive = !pprOn;
  AppendStatus(IDS_LINE_END);

  AppendStatus(IDS_QUIET_LABEL);
  const std::uint8_t quiet = image[kImageQuietMode];
  QuietSupported = quiet <= kQuietPersistent;
  if (pprOn) {
    AppendStatus(IDS_QUIET_DISABLED);
  } else {
    static constexpr std::uint32_t kQuietNames[] = {IDS_QUIET_STANDARD, IDS_QUIET_PERFORMANCE,
                                                    IDS_QUIET_QUIET, IDS_QUIET_PERSISTENT};
    AppendStatus(QuietSupported ? kQuietNames[quiet] : IDS_NOT_SUPPORTED);
  }
  AppendStatus(IDS_LINE_END);

  AppendStatus(IDS_SONVERA_LABEL);
  ReadErrorModeSupported = image[kImageReadErrorOffered] != 0;
  if (!ReadErrorModeSupported) {
    AppendStatus(IDS_NOT_SUPPORTED);
  } else if (image[kImageReadErrorOn] == 0) {
    AppendStatus(IDS_SONVERA_STANDARD);
  } else if (image[kImageReadErrorLevel] == 0xFE) {
    AppendStatus(IDS_SONVERA_PERFECT);
  } else {
    AppendStatus(IDS_SONVERA_MASTER);
  }
}

void CBaseDlg::WritePeakPowerReducer(bool on, bool save) {
  SetBufferCommand(CMD_WRITE_BUFFER, kSettingRequestBufferId, 0, kSettingsImageSize);
  OutBuffer[0] = 0x0A;
  OutBuffer[1] = 0x00;
  OutBuffer[2] = on ? 1 : 0;
  OutBuffer[3] = save ? 1 : 0;
  RunDriveCommand(*this);
}

bool CBaseDlg::CheckPeakPowerReducer(std::uint8_t on) {
  ScopedLock lock(*DriveMutex);
  if (!ReadSettingsImage()) return false;
  const std::uint8_t state = InBuffer[kImagePprOn];
  return state == on || state == 0xFF;
}

void CBaseDlg::WriteQuietMode(std::uint8_t mode, bool save) {
  DriveCommandBlock.code = CMD_RAW_CDB;
  DriveCommandBlock.timeoutSeconds = kDialogCommandTimeout;
  QuietModeCdb(mode, save, DriveCommandBlock.rawCdb);
  DriveCommandBlock.rawDirection = 1;
  DriveCommandBlock.transferLength = 0;
  RunDriveCommand(*this);
}

bool CBaseDlg::CheckQuietMode(std::uint8_t mode) {
  ScopedLock lock(*DriveMutex);
  if (!ReadSettingsImage()) return false;
  const std::uint8_t state = InBuffer[kImageQuietMode];
  return state == mode || state == 0xFF;
}

bool CBaseDlg::WriteQuietModeFallback(std::uint8_t mode) {
  ScopedLock lock(*DriveMutex);
  SetBufferCommand(CMD_WRITE_BUFFER, kQuietFallbackBufferId, kQuietFallbackOffset, 2);
  OutBuffer[0] = 0xFF;
  OutBuffer[1] = QuietFallbackCode(mode);
  RunDriveCommand(*this);
  return true;
}

void CBaseDlg::WriteReadErrorMode(int mode) {
  SetBufferCommand(CMD_WRITE_BUFFER, kSettingRequestBufferId, 0, kSettingsImageSize);
  std::uint8_t form[6] = {};
  ReadErrorRequest(mode, form);
  std::memcpy(OutBuffer, form, sizeof(form));
  RunDriveCommand(*this);
}

bool CBaseDlg::CheckReadErrorMode(std::uint8_t on, std::uint8_t level) {
  ScopedLock lock(*DriveMutex);
  if (!ReadSettingsImage()) return false;
  if (on == 1) return InBuffer[kImageReadErrorLevel] == level;
  return InBuffer[kImageReadErrorOn] == 0;
}

bool CBaseDlg::QueryMediaBusy() {
  ScopedLock lock(*DriveMutex);
  DriveCommandBlock.code = CMD_PROBE_MEDIA;
  DriveCommandBlock.timeoutSeconds = kDialogCommandTimeout;
  RunDriveCommand(*this);
  return DriveCommandBlock.mediaBusy == 1;
}

void CBaseDlg::ApplySettings() {
  ApplySucceeded = false;
  if (DriveMutex == nullptr || InBuffer == nullptr || OutBuffer == nullptr) return;
  DialogServices& ui = Ui();
  ScopedLock lock(*DriveMutex);
  ui.SetText(IDC_STATUS_LOG, "");
  if (QueryMediaBusy()) {
    AppendStatus(IDS_DISC_PRESENT);
    return;
  }
  bool anyFailed = false;

  if (PeakPowerSupported) {
    std::memset(OutBuffer, 0, kSettingsImageSize);
    bool confirmed = false;
    for (int attempt = 0; attempt < SettingAttempts && !confirmed; ++attempt) {
      const bool on = ui.GetCheck(IDC_PPR_OFF) != 1;
      const bool save = ui.GetCheck(IDC_PPR_SAVE) == 1;
      WritePeakPowerReducer(on, save);
      confirmed = CheckPeakPowerReducer(on ? 1 : 0);
    }
    if (!confirmed) {
      AppendStatus(IDS_PPR_FAILED);
      anyFailed = true;
    }
  }

  std::memset(DriveCommandBlock.rawCdb, 0, sizeof(DriveCommandBlock.rawCdb));
  if (QuietControlsActive && QuietSupported) {
    bool confirmed = false;
    std::uint8_t mode = kQuietStandard;
    for (int attempt = 0; attempt < SettingAttempts && !confirmed; ++attempt) {
      const bool save = ui.GetCheck(IDC_QUIET_SAVE) == 1;
      if (ui.GetCheck(IDC_QUIET) == 1) {
        mode = kQuietQuiet;
      } else if (ui.GetCheck(IDC_QUIET_PERSISTENT) == 1) {
        mode = kQuietPersistent;
      } else if (ui.GetCheck(IDC_QUIET_PERFORMANCE) == 1) {
        mode = kQuietPerformance;
      } else {
        mode = kQuietStandard;
      }
      WriteQuietMode(mode, save);
      confirmed = CheckQuietMode(mode);
    }
    if (!confirmed) {
      SleepMs(1000);
      WriteQuietModeFallback(mode);
      WriteQuietModeFallback(mode);
      anyFailed = true;
    }
  }

  if (ReadErrorModeSupported) {
    std::memset(OutBuffer, 0, kSettingsImageSize);
    bool confirmed = false;
    for (int attempt = 0; attempt < SettingAttempts && !confirmed; ++attempt) {
      int mode = kReadErrorPerfect;
      if (ui.GetCheck(IDC_SONVERA_STANDARD) == 1) {
        mode = kReadErrorStandard;
      } else if (ui.GetCheck(IDC_SONVERA_MASTER) == 1) {
        mode = kReadErrorMaster;
      }
      WriteReadErrorMode(mode);
      confirmed = CheckReadErrorMode(OutBuffer[2], OutBuffer[3]);
    }
    if (!confirmed) {
      AppendStatus(IDS_SONVERA_FAILED);
      anyFailed = true;
    }
  }

  if (!anyFailed && DriveCommandBlock.status == CMD_STATUS_GOOD) {
    ResetStatusLog();
    AppendStatus(IDS_COMPLETE);
    ApplySucceeded = true;
  }
}

void CBaseDlg::RestoreFactoryDefaults() {
  DialogServices& ui = Ui();
  if (PeakPowerSupported) {
    ui.SetCheck(IDC_PPR_ON, kBstUnchecked);
    ui.SetCheck(IDC_PPR_OFF, kBstChecked);
    ui.SetCheck(IDC_PPR_SAVE, kBstChecked);
    QuietControlsActive = true;
  }
  if (QuietSupported) {
    for (int id : {IDC_QUIET, IDC_QUIET_PERSISTENT, IDC_QUIET_PERFORMANCE, IDC_QUIET_STANDARD,
                   IDC_QUIET_DESC}) {
      ui.EnableControl(id, true);
    }
    ui.SetCheck(IDC_QUIET, kBstChecked);
    for (int id : {IDC_QUIET_PERSISTENT, IDC_QUIET_PERFORMANCE, IDC_QUIET_STANDARD}) {
      ui.SetCheck(id, kBstUnchecked);
    }
    ui.SetText(IDC_QUIET_DESC, LoadText(IDS_DESC_QUIET));
    ui.EnableControl(IDC_QUIET_SAVE, true);
    ui.SetCheck(IDC_QUIET_SAVE, kBstChecked);
  }
  if (ReadErrorModeSupported) {
    ui.SetCheck(IDC_SONVERA_STANDARD, kBstChecked);
    ui.SetCheck(IDC_SONVERA_MASTER, kBstUnchecked);
    ui.SetCheck(IDC_SONVERA_PERFECT, kBstUnchecked);
    ui.SetText(IDC_SONVERA_DESC, LoadText(IDS_DESC_SONVERA_STANDARD));
  }
  ApplySettings();
  if (ApplySucceeded) {
    ResetStatusLog();
    AppendStatus(IDS_DEFAULT_SETTING);
  }
}
