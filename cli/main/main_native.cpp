// vdu of the native build: the drive link when VDU_DRIVE_LINK names one, as in
// the link build, and --demo (or VDU_DEMO), as in every build.
#include <cstdlib>

#include "cli/demo.h"
#include "cli/main/posix_output.h"
#include "platform/device.h"
#include "platform/link/link_client.h"

int main(int argc, char** argv) {
  // Lives until the process ends: a worker may still use it then.
  if (const char* link = std::getenv("VDU_DRIVE_LINK"); link != nullptr) {
    SetDeviceService(new LinkDeviceService(link));
  }
  CliBuild build;
  OfferDemoDrive(build);
  PosixOutput output;
  return RunVdu(Arguments(argc, argv), build, output);
}
