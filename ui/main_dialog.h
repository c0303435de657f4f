// The main dialog: the utility's operations as the user reaches them. The
// drive work lives below (settings/, discovery/); the members here build its
// requests from the controls and render its status lines. Controls are
// reached only through the dialog services, so the same class runs in the
// real window and on the headless one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dialog.h"
#include "platform/threads.h"
#include "settings/rules.h"
#include "settings/settings.h"
#include "transport/drive_command.h"

class CBaseDlg : public ModalDialog, public CommandHost {
 public:
  CBaseDlg();
  ~CBaseDlg() override;

  bool OnInitDialog() override;
  bool OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                 std::intptr_t& result) override;
  // The two description texts are drawn in blue.
  bool StaticTextColour(int controlId, std::uint32_t& colour) override;
  // A worker has ended: WM_DRIVE_COMMAND_DONE to this window.
  void CommandDone() override;

  // Settings (report, writes, checks, Apply and restore).
  bool ReadSettingsImage();
  void ReportSettings();
  void WritePeakPowerReducer(bool on, bool save);
  bool CheckPeakPowerReducer(std::uint8_t on);
  void WriteQuietMode(std::uint8_t mode, bool save);
  bool CheckQuietMode(std::uint8_t mode);
  bool WriteQuietModeFallback(std::uint8_t mode);
  void WriteReadErrorMode(int mode);
  bool CheckReadErrorMode(std::uint8_t on, std::uint8_t level);
  bool QueryMediaBusy();
  void ApplySettings();
  void RestoreFactoryDefaults();

  // Discovery, selection and the status poller.
  std::uint32_t DiscoverDrives();
  void SelectDrive();
  void StartStatusPoller();
  void StopStatusPoller();

  // Panel rules.
  void RefreshSettingsPanel(bool noDrive);
  void OnPeakPowerReducerOn();
  void OnPeakPowerReducerOff();
  void DescribeQuietMode(int button);
  void DescribeReadErrorMode(int button);

  // Lifecycle.
  void OnStatusTimer();
  // True when the command was the version item's.
  bool OnSysCommand(std::uintptr_t command);
  void OnPaint();
  void OnDestroy();
  // Whether the start ran to the end (false after a refused start).
  bool Started() const { return started_; }

 private:
  // Stops a start that cannot go on: tells the user and leaves the panel off.
  void RefuseStart(std::uint32_t textId);
  // Disables the panel-off list: nothing on the panel can be used.
  void PanelOff();
  // Whether the quiet-drive controls are in use after a Peak Power Reducer
  // choice made in the panel.
  static bool QuietInUseAfter(core::PeakPowerChange choice);
  // Shows the factory settings of what the flags say the drive offers.
  void PanelToFactorySettings();
  // What Apply writes, from the panel's controls and the report's flags.
  core::ApplyRequest RequestFromPanel();
  // The selected drive's device path; empty when no drive is selected.
  std::string SelectedDrivePath() const;
  core::SettingsFlags Flags() const;
  void SetFlags(const core::SettingsFlags& flags);
  // The status timer runs while entries wait to be shown, and only then.
  void StartStatusTimer();
  static void OnStatusAppended(void* dialog);

  bool started_ = false;
  bool timerRunning_ = false;
  // The last discovery met a device that refused this user.
  bool openRefused_ = false;
  // A poller that did not end within StopStatusPoller's bound.
  ThreadHandle givenUpPoller_ = 0;

 public:
  // Members, as the window's lifetime sets them.
  bool QuietSupported = false;
  bool ReadErrorModeSupported = false;
  bool PeakPowerSupported = false;
  bool ApplySucceeded = false;
  ThreadHandle PollerThread = 0;
  std::uint32_t DriveCount = 0;
  std::uint8_t SavedQuietChecks[4] = {0, 0, 0, 0};
  bool QuietControlsActive = true;
};
