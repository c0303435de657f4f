// The drive `vdu --demo` plays in every build: one of the maker's drives on
// E:, with no disc, which keeps its settings between runs in a small state
// file, as a real drive keeps them while it stays powered.
#pragma once

#include <string>

#include "platform/demo/maker_drive.h"
#include "platform/device.h"
#include "platform/threads.h"

namespace demo {

inline constexpr char kDemoLetter = 'E';

// Where the demo drive keeps its settings: $XDG_STATE_HOME/vdu/demo-drive, else
// $HOME/.local/state/vdu/demo-drive on Linux; %LOCALAPPDATA%\Vantora\vdu\demo-drive
// on Windows. Empty when the environment names no such folder.
std::string DemoStateFile();
// The same place as the help names it, for any user.
std::string DemoStatePlace();

// The state file's text, false when it cannot be read; the file written whole
// in place of the old one, false when that failed. Each platform's own.
bool ReadStateFile(const std::string& file, std::string* text);
bool WriteStateFile(const std::string& file, const std::string& text);

class DemoDrive final : public DeviceService {
 public:
  // The drive with the settings kept in `stateFile`: the factory settings when
  // the file is missing, empty or not one this class wrote. An empty name
  // keeps nothing.
  explicit DemoDrive(std::string stateFile);

  using DeviceService::Open;
  DeviceHandle Open(const char* path, std::uint32_t* error) override;
  bool PassThrough(DeviceHandle handle, PassThroughBlock& block) override;
  void Close(DeviceHandle /*handle*/) override {}
  bool IsCdrom(const char* path) override;
  bool SharedWithOtherPrograms() override { return false; }

  const std::string& StateFile() const { return file_; }
  maker_drive::SettingsImage Image() const;
  // Writes the drive's settings to the state file when they differ from what
  // it held; false when that failed.
  bool Keep();

 private:
  std::string file_;
  mutable RecursiveLock lock_;
  maker_drive::DriveSpec spec_;
  maker_drive::SavedSettings saved_;
  maker_drive::SettingsImage loaded_{};
};

// Plugs `drive` in for the rest of the process in place of the system's
// drives: its device service, drive letters where the system has device paths,
// and a writer lock of its own (nobody else writes the demo drive).
void PlayDemoDrive(DemoDrive& drive);
bool DemoDrivePlaying();

}  // namespace demo
