// The drive `vdu --demo` plays: one of the maker's drives on E:, which keeps
// its settings between runs in a small state file, as a real drive keeps them
// while it stays powered.
#pragma once

#include <string>

#include "tests/model/drive_model.h"

namespace model {

// $XDG_STATE_HOME/vdu/demo-drive, else $HOME/.local/state/vdu/demo-drive;
// empty when neither variable names a folder.
std::string DemoStateFile();

class DemoDrive {
 public:
  // The drive with the settings kept in `stateFile`: the factory settings when
  // the file is missing, empty or not one this class wrote. An empty name
  // keeps nothing.
  explicit DemoDrive(std::string stateFile);

  DriveModel& Model() { return model_; }
  const std::string& StateFile() const { return file_; }
  // Writes the drive's settings to the state file when they differ from what
  // it held; false when that failed.
  bool Keep();

 private:
  std::string file_;
  DriveModel model_;
  SettingsImage loaded_{};
};

}  // namespace model
