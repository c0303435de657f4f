// vdu of the native build: the drive link when VDU_DRIVE_LINK names one, as in
// the link build, and --demo (or VDU_DEMO), a model of one of the maker's
// drives on E: that keeps its settings between runs.
#include <cstdlib>
#include <string>

#include "cli/main/posix_output.h"
#include "platform/device.h"
#include "platform/link/link_client.h"
#include "tests/model/demo_drive.h"

int main(int argc, char** argv) {
  // Both live until the process ends: a worker may still use them then.
  if (const char* link = std::getenv("VDU_DRIVE_LINK"); link != nullptr) {
    SetDeviceService(new LinkDeviceService(link));
  }
  CliBuild build;
  model::DemoDrive* demo = nullptr;
  build.startDemo = [&demo] {
    demo = new model::DemoDrive(model::DemoStateFile());
    SetDeviceService(&demo->Model());
  };
  const char* wanted = std::getenv("VDU_DEMO");
  // Set, and neither empty nor 0, as a shell user would read VDU_DEMO=0.
  build.demoWanted = wanted != nullptr && wanted[0] != '\0' && std::string(wanted) != "0";
  build.endDemo = [&demo] { return demo->Keep() ? std::string() : demo->StateFile(); };
  PosixOutput output;
  return RunVdu(Arguments(argc, argv), build, output);
}
