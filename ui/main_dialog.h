// The main dialog: the utility's operations as the user reaches them. The
// drive work lives below (settings/, discovery/); the members here build its
// requests from the controls and render its status lines. Controls are
// reached only through the dialog services, so the same class runs in the
// real window and on the headless one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/discovery.h"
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

  // Drives that come and go while the dialog is open (WM_DEVICECHANGE): a
  // rescan after a quiet time, and a look at the drive letters after every
  // operation, which keeps the dialog's thread from hearing broadcasts.
  void OnDeviceChange(std::uintptr_t event, std::intptr_t data);
  // The timer of the quiet time. Broadcasts of one change come up to 200 ms
  // apart on a loaded machine: half a second without one makes a burst one
  // rescan, and still feels like the drive appears as it is plugged in.
  static constexpr unsigned kRescanTimer = 1;
  static constexpr unsigned kRescanQuietMs = 500;
  // Discovery again: rows added and removed, the selected drive kept.
  void RescanDrives();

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
  // The report into `sink`, which ReportSettings makes the status log.
  void ReportTo(StatusSink& sink);
  // Fills the drive box, DriveList and DriveCount's value from a discovery.
  std::uint32_t ShowDrives(const core::Discovery& found);
  // SelectDrive's steps after the old drive's poller has stopped; a removed
  // drive's row, when not empty, heads the new drive's report.
  void OpenSelectedRow(const std::string& removedRow);
  // The start's drive (row 0): opened, polled, its panel and report.
  void OpenFirstDrive();
  // The no-drive state of the start: the panel and the drive box out of use.
  void ShowNoDrive();
  // Restarts the quiet time before a rescan.
  void ArmRescan();
  void OnRescanTimer();
  // Arms a rescan when the drive letters are not those of the last discovery.
  void CheckDriveLetters();
  // What the drive letters of the moment tell: a given-up device whose letter
  // went, or the drive in use whose letter went, has been unplugged.
  void NoteDriveLetters(std::uint32_t letters);
  // Discovery's candidates without the devices given up on.
  std::vector<DriveName> CandidatesToExamine() const;
  // Records the devices a discovery gave up on, but `keep`'s letter.
  void GiveUpSilent(const core::Discovery& found, char keep);

  // Marks the dialog's thread busy with drive work (an operation, a rescan):
  // a rescan due meanwhile waits for its end, and the letters are looked at
  // then.
  class DriveWork {
   public:
    explicit DriveWork(CBaseDlg& dialog) : dialog_(dialog) { ++dialog_.driveWork_; }
    ~DriveWork();
    DriveWork(const DriveWork&) = delete;
    DriveWork& operator=(const DriveWork&) = delete;

   private:
    CBaseDlg& dialog_;
  };
  // The status timer runs while entries wait to be shown, and only then.
  void StartStatusTimer();
  static void OnStatusAppended(void* dialog);

  bool started_ = false;
  bool timerRunning_ = false;
  // The last discovery met a device that refused this user.
  bool openRefused_ = false;
  // A poller that did not end within StopStatusPoller's bound.
  ThreadHandle givenUpPoller_ = 0;
  // The drives of the drive box's rows, as discovery found them: the
  // selected row's is the drive in use, which a rescan compares with what it
  // finds on that letter.
  std::vector<core::FoundDrive> shownDrives_;
  // The drive in use's letter went from the list since it was opened or last
  // found: whatever is on the letter now is another device.
  bool selectedLeft_ = false;
  // The drive in use missed its identity read at the last rescan and was kept:
  // the next rescan is its one more try.
  char identityRetry_ = '\0';
  // Letters of devices that kept a discovery command past its wait (bit n for
  // 'A' + n): no discovery examines them again until they are plugged in again.
  std::uint32_t givenUpLetters_ = 0;
  // The CD/DVD/BD drive letters when the last discovery began.
  std::uint32_t knownLetters_ = 0;
  int driveWork_ = 0;
  bool rescanArmed_ = false;
  // A rescan fell due during drive work: it runs once that has ended.
  bool rescanPending_ = false;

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
