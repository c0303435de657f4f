// vdu of the Linux build: the SCSI generic nodes, nothing else.
#include "cli/main/posix_output.h"

int main(int argc, char** argv) {
  PosixOutput output;
  return RunVdu(Arguments(argc, argv), CliBuild{}, output);
}
