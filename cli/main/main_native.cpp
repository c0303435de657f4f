// vdu of the native build: the drive link when VDU_DRIVE_LINK names one, as in
// the link build, and --demo, a model of one of the maker's drives on E:.
#include <cstdlib>

#include "cli/main/posix_output.h"
#include "platform/device.h"
#include "platform/link/link_client.h"
#include "tests/model/drive_model.h"

int main(int argc, char** argv) {
  // Both live until the process ends: a worker may still use them then.
  if (const char* link = std::getenv("VDU_DRIVE_LINK"); link != nullptr) {
    SetDeviceService(new LinkDeviceService(link));
  }
  CliBuild build;
  build.startDemo = [] {
    auto* drives = new model::DriveModel;
    drives->AddDrive('E', model::DeviceKind::MakerDrive);
    SetDeviceService(drives);
  };
  PosixOutput output;
  return RunVdu(Arguments(argc, argv), build, output);
}
