#include "platform/linux/sg_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "platform/pass_through_request.h"

namespace {

constexpr unsigned short kHostOk = 0;          // DID_OK
constexpr unsigned short kDriverSense = 0x08;  // DRIVER_SENSE: sense came back; not an error
constexpr unsigned char kStatusGood = 0;
// Every command the programs send fits; larger ones take a buffer of their own.
constexpr std::size_t kInlineBounce = 4096;

class RealSystem final : public SgSystem {
 public:
  int Open(const char* path, int flags) override {
    for (;;) {
      const int fd = ::open(path, flags);
      if (fd >= 0) return fd;
      if (errno != EINTR) return -errno;
    }
  }
  int SgIo(int fd, sg_io_hdr_t* header) override {
    // No retry on EINTR: the command may have reached the drive already.
    return ::ioctl(fd, SG_IO, header) == 0 ? 0 : -errno;
  }
  void Close(int fd) override { ::close(fd); }
};

bool HandleFits(DeviceHandle handle) { return handle >= 0 && handle <= INT_MAX; }

// Where DeviceIoControl would refuse the block: the sense area must lie past
// the request and inside the block.
bool SenseAreaFits(const ScsiPassThroughDirect& sptd) {
  if (sptd.SenseInfoLength == 0) return true;
  const std::uint64_t end = std::uint64_t{sptd.SenseInfoOffset} + sptd.SenseInfoLength;
  return sptd.SenseInfoOffset >= sizeof(ScsiPassThroughDirect) && end <= sizeof(PassThroughBlock);
}

unsigned TimeoutMs(std::uint32_t seconds) {
  constexpr unsigned kLongest = std::numeric_limits<unsigned>::max();
  return seconds > kLongest / 1000 ? kLongest : seconds * 1000u;
}

// Bytes of a data-in transfer that came from the drive.
std::size_t Received(std::uint32_t length, int resid) {
  if (resid <= 0) return length;
  const auto missing = static_cast<std::uint32_t>(resid);
  return missing >= length ? 0 : length - missing;
}

}  // namespace

SgSystem& RealSgSystem() {
  static auto* system = new RealSystem;
  return *system;
}

std::uint32_t OpenErrorOfErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrorAccessDenied;
    case EBUSY:
    case EAGAIN:  // the generic node opened exclusively by another program
      return kErrorSharingViolation;
    default:
      return kErrorFileNotFound;
  }
}

SgDeviceService::SgDeviceService(SgSystem& system, std::string sysRoot, std::string devRoot)
    : system_(system), sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)) {}

DeviceHandle SgDeviceService::Open(const char* path, std::uint32_t* error) {
  std::uint32_t ignored = 0;
  if (error == nullptr) error = &ignored;
  sg_nodes::Node node;
  if (path == nullptr || !sg_nodes::ParseNodePath(path, false, &node)) {
    *error = kErrorFileNotFound;
    return kInvalidDeviceHandle;
  }
  unsigned generic = node.number;
  if (node.kind == sg_nodes::NodeKind::kCdrom &&
      !sg_nodes::GenericOfCdrom(sysRoot_, node.number, &generic)) {
    *error = kErrorFileNotFound;
    return kInvalidDeviceHandle;
  }
  const std::string file = devRoot_ + "/sg" + std::to_string(generic);
  // Non-blocking so that an empty or busy drive never holds up the open.
  const int fd = system_.Open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = OpenErrorOfErrno(-fd);
    return kInvalidDeviceHandle;
  }
  return fd;
}

bool SgDeviceService::PassThrough(DeviceHandle handle, PassThroughBlock& block) {
  ScsiPassThroughDirect& sptd = block.sptd;
  if (!HandleFits(handle) || sptd.CdbLength == 0 || sptd.CdbLength > sizeof(sptd.Cdb) ||
      sptd.DataIn > kScsiDataUnspecified || !SenseAreaFits(sptd)) {
    return false;
  }
  const std::uint32_t length = sptd.DataIn == kScsiDataUnspecified ? 0 : sptd.DataTransferLength;
  if (length != 0 && sptd.DataBuffer == nullptr) return false;
  const bool dataIn = length != 0 && sptd.DataIn == kScsiDataIn;

  // Data in lands in a private buffer first: after a failed command the
  // driver's buffer can still hold bytes of an earlier one.
  std::uint8_t inlineBounce[kInlineBounce];
  std::unique_ptr<std::uint8_t[]> ownBounce;
  std::uint8_t* bounce = inlineBounce;
  if (dataIn && length > sizeof(inlineBounce)) {
    ownBounce.reset(new (std::nothrow) std::uint8_t[length]);
    if (!ownBounce) return false;
    bounce = ownBounce.get();
  }
  // Sense lands privately too, so a failed call leaves the block alone.
  std::uint8_t sense[sizeof(PassThroughBlock)];

  sg_io_hdr_t header{};
  header.interface_id = 'S';
  header.dxfer_direction = length == 0 ? SG_DXFER_NONE
                           : dataIn    ? SG_DXFER_FROM_DEV
                                       : SG_DXFER_TO_DEV;
  header.cmd_len = sptd.CdbLength;
  header.mx_sb_len = sptd.SenseInfoLength;
  header.dxfer_len = length;
  header.dxferp = length == 0 ? nullptr : dataIn ? bounce : sptd.DataBuffer;
  header.cmdp = sptd.Cdb;
  header.sbp = sptd.SenseInfoLength == 0 ? nullptr : sense;
  header.timeout = TimeoutMs(sptd.TimeOutValue);
  if (system_.SgIo(static_cast<int>(handle), &header) != 0) return false;
  // What DeviceIoControl would fail: the command never completed at the drive.
  if (header.host_status != kHostOk || (header.driver_status & ~kDriverSense) != 0) return false;

  const std::size_t senseBytes =
      header.sb_len_wr < sptd.SenseInfoLength ? header.sb_len_wr : sptd.SenseInfoLength;
  if (senseBytes != 0) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&block) + sptd.SenseInfoOffset, sense, senseBytes);
  }
  if (dataIn) {
    // dxfer_len - resid came from the drive; after a failed command nothing is taken.
    const std::size_t received = header.status == kStatusGood ? Received(length, header.resid) : 0;
    if (received != 0) std::memcpy(sptd.DataBuffer, bounce, received);
    sptd.DataTransferLength = static_cast<std::uint32_t>(received);
  }
  sptd.ScsiStatus = header.status;
  return true;
}

void SgDeviceService::Close(DeviceHandle handle) {
  if (HandleFits(handle)) system_.Close(static_cast<int>(handle));
}
