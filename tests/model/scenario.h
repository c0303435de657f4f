// A small text format that sets up a DriveModel: the drive-model program's
// options and scenario files both use it (see README.md).
#pragma once

#include <string>

#include "tests/model/drive_model.h"

namespace model {

struct ScenarioOptions {
  double timeScale = 1.0;
};

// Applies one directive, e.g. "drive E maker" or "image E 16=1,17=0".
// Returns false and fills `error` when the line is not understood.
bool ApplyDirective(DriveModel& model, const std::string& line, ScenarioOptions* options,
                    std::string* error);
// Applies every line of a scenario text; blank lines and lines starting with
// '#' are skipped. The error names the line number.
bool ApplyScenario(DriveModel& model, const std::string& text, ScenarioOptions* options,
                   std::string* error);

}  // namespace model
