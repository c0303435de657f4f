// The main dialog: every operation of the utility is a member here and reaches
// its controls only through the dialog services, so the same class runs in the
// real window and on the headless one.
#pragma once

#include <cstdint>

#include "platform/dialog.h"
#include "platform/threads.h"

class CBaseDlg : public ModalDialog {
 public:
  CBaseDlg();
  ~CBaseDlg() override;

  bool OnInitDialog() override;
  bool OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                 std::intptr_t& result) override;
  // The two description texts are drawn in blue.
  bool StaticTextColour(int controlId, std::uint32_t& colour) override;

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
  bool started_ = false;

 public:
  // Members, as the window's lifetime sets them.
  bool QuietSupported = false;
  bool ReadErrorModeSupported = false;
  bool PeakPowerSupported = false;
  bool ApplySucceeded = false;
  ThreadHandle WorkerThreadHandle = 0;
  ThreadHandle PollerThread = 0;
  std::uint32_t DriveCount = 0;
  std::uint8_t SavedQuietChecks[4] = {0, 0, 0, 0};
  bool QuietControlsActive = true;
};
