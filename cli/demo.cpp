#include "cli/demo.h"

#include <cstdlib>
#include <string>

#include "platform/demo/demo_drive.h"

void OfferDemoDrive(CliBuild& build) {
  // Lives until the process ends: a worker may still use it then.
  static demo::DemoDrive* drive = nullptr;
  build.startDemo = [] {
    drive = new demo::DemoDrive(demo::DemoStateFile());
    demo::PlayDemoDrive(*drive);
  };
  const char* wanted = std::getenv("VDU_DEMO");
  // Set, and neither empty nor 0, as a shell user would read VDU_DEMO=0.
  build.demoWanted = wanted != nullptr && wanted[0] != '\0' && std::string(wanted) != "0";
  build.endDemo = [] { return drive->Keep() ? std::string() : drive->StateFile(); };
}
