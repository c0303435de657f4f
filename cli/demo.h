// vdu --demo (or VDU_DEMO in the environment) in every build: the demo drive,
// one of the maker's drives on E: that keeps its settings between runs.
#pragma once

#include "cli/vdu.h"

// Gives `build` the demo drive, kept in its state file (demo::DemoStateFile).
void OfferDemoDrive(CliBuild& build);
