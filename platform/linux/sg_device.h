// DeviceService over the SCSI generic driver: a handle is the descriptor of an
// open /dev/sgN, a request is one SG_IO.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <string>

#include "platform/device.h"
#include "platform/linux/sg_nodes.h"

// The kernel calls of the service, so tests can stand in for the driver.
class SgSystem {
 public:
  virtual ~SgSystem() = default;
  // open(2): the descriptor, or -errno.
  virtual int Open(const char* path, int flags) = 0;
  // ioctl(fd, SG_IO, header): 0, or -errno.
  virtual int SgIo(int fd, sg_io_hdr_t* header) = 0;
  virtual void Close(int fd) = 0;
};

// The real calls; never destroyed.
SgSystem& RealSgSystem();

// The GetLastError number of an open that failed with errno `err`.
std::uint32_t OpenErrorOfErrno(int err);

// PassThrough keeps nothing between calls, so requests on different handles
// may run at once; one handle takes one request at a time.
class SgDeviceService final : public DeviceService {
 public:
  // Nodes are opened under `devRoot` and /dev/srN is looked up under `sysRoot`;
  // the paths given to Open name them as "/dev/..." all the same.
  explicit SgDeviceService(SgSystem& system = RealSgSystem(),
                           std::string sysRoot = sg_nodes::kSysRoot,
                           std::string devRoot = sg_nodes::kDevRoot);

  using DeviceService::Open;
  // "/dev/sgN", or "/dev/srN" for its generic node: vendor commands on srN
  // would need raw-I/O rights, on the generic node they do not.
  DeviceHandle Open(const char* path, std::uint32_t* error) override;
  bool PassThrough(DeviceHandle handle, PassThroughBlock& block) override;
  void Close(DeviceHandle handle) override;

 private:
  SgSystem& system_;
  std::string sysRoot_;
  std::string devRoot_;
};
