// vdu of the Linux build: the SCSI generic nodes, and --demo (or VDU_DEMO).
#include "cli/demo.h"
#include "cli/main/posix_output.h"

int main(int argc, char** argv) {
  CliBuild build;
  OfferDemoDrive(build);
  PosixOutput output;
  return RunVdu(Arguments(argc, argv), build, output);
}
