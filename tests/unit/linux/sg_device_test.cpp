// The SCSI generic device service against a scripted driver: what each request
// block becomes in sg_io_hdr, and what the driver's answer does to the block.
#include "platform/linux/sg_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/guarded_request.h"
#include "tests/unit/linux/temp_tree.h"
#include "transport/pass_through.h"

namespace {

using linux_test::TempTree;

constexpr std::uint8_t kUntouched = 0xEE;  // sense area bytes nobody wrote
constexpr std::uint8_t kDriveByte = 0x5A;  // what the fake driver reads in
constexpr unsigned char kCheckCondition = 0x02;
constexpr unsigned short kDidTimeOut = 0x03;
constexpr unsigned short kDriverSense = 0x08;
constexpr int kFd = 7;
// Sense offsets count from the start of the whole block, as the offsets put into SenseInfoOffset
// below do.
constexpr std::uint32_t kSenseOffset = offsetof(PassThroughBlock, sense);

// What the fake driver does with the next SG_IO.
struct Answer {
  int result = 0;  // 0 or -errno
  unsigned char status = 0;
  unsigned short host = 0;
  unsigned short driver = 0;
  int resid = 0;
  std::vector<std::uint8_t> sense;  // written to sbp, at most mx_sb_len bytes
  int reportedSense = -1;           // sb_len_wr; -1: the bytes written
};

// Stands in for the system calls: it records what the service passes down and answers from the
// fields a test has set beforehand. SgIo plays the driver's part on the header itself, so the
// service reads its results back the way it would after a real ioctl.
class FakeSg final : public SgSystem {
 public:
  int Open(const char* path, int flags) override {
    opens.emplace_back(path, flags);
    return openResult;
  }
  // Like the driver: data in and sense are written whatever the outcome.
  int SgIo(int fd, sg_io_hdr_t* header) override {
    ++calls;
    fd_ = fd;
    // Copied before the answer is written into the header, so header() shows the request as the
    // service sent it. Its pointers are good for comparing after the call, not for following, as
    // the buffers behind them may be gone.
    header_ = *header;
    cdb.assign(header->cmdp, header->cmdp + header->cmd_len);
    auto* data = static_cast<std::uint8_t*>(header->dxferp);
    if (header->dxfer_direction == SG_DXFER_TO_DEV) {
      dataOut.assign(data, data + header->dxfer_len);
    } else if (header->dxfer_direction == SG_DXFER_FROM_DEV) {
      // Fills the full length whatever resid or status will say, so a service that copies more
      // than really arrived is caught by the extra bytes.
      std::fill(data, data + header->dxfer_len, kDriveByte);
    }
    // A real driver never writes past mx_sb_len, and neither does this one. With a length of 0
    // nothing is copied, which is what allows sbp to be null.
    const std::size_t senseBytes = std::min<std::size_t>(answer.sense.size(), header->mx_sb_len);
    std::copy_n(answer.sense.begin(), senseBytes, header->sbp);
    // The reported count can be set apart from the bytes written, to see whether the service
    // relies on it blindly.
    header->sb_len_wr = static_cast<unsigned char>(
        answer.reportedSense >= 0 ? answer.reportedSense : static_cast<int>(senseBytes));
    header->status = answer.status;
    header->host_status = answer.host;
    header->driver_status = answer.driver;
    header->resid = answer.resid;
    return answer.result;
  }
  void Close(int fd) override { closes.push_back(fd); }

  const sg_io_hdr_t& header() const { return header_; }
  int fd() const { return fd_; }

  int openResult = kFd;
  std::vector<std::pair<std::string, int>> opens;
  std::vector<int> closes;
  Answer answer;
  int calls = 0;
  std::vector<std::uint8_t> cdb;
  std::vector<std::uint8_t> dataOut;

 private:
  sg_io_hdr_t header_{};
  int fd_ = -1;
};

// A guarded request block whose sense area is marked too, so that every byte
// written to it shows.
struct Request : testenv::GuardedRequest {
  Request(std::uint8_t cdbLength, std::uint8_t dataIn, std::uint32_t length,
          std::initializer_list<std::uint8_t> cdb = {0x3C, 0x01}, std::uint32_t timeout = 10)
      : GuardedRequest(cdbLength, dataIn, length, cdb, timeout) {
    std::fill(std::begin(block.sense), std::end(block.sense), kUntouched);
  }
  // The data area points into the object's own vector.
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // How many leading bytes of the data area hold what the drive sent.
  std::size_t DriveBytes() const {
    // Counts up to the first byte that differs, so an untouched area that starts with another
    // value gives 0, and a gap in the copied data ends the count early.
    return std::find_if(area.begin(), area.end(), [](std::uint8_t b) { return b != kDriveByte; }) -
           area.begin();
  }
};

class SgDeviceTest : public testing::Test {
 protected:
  // Declared before the service because members are built in this order and the service is
  // constructed with it.
  FakeSg fake;
  // The second path is the sysfs root, absent here so that no /dev/sr name can be resolved; the
  // third replaces /dev, so /dev/sg3 is opened as /devroot/sg3.
  SgDeviceService service{fake, "/nonexistent/sys", "/devroot"};
};

// Test names from the table rows.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& param) {
  // gtest takes only letters, digits and underscores in such a name and wants each one unique
  // within its suite, which the name fields of the tables have to respect.
  return param.param.name;
}

// ---- Open and Close ----

TEST_F(SgDeviceTest, OpensTheGenericNodeReadWriteNonBlockingAndCloseOnExec) {
  std::uint32_t error = 0;
  EXPECT_EQ(service.Open("/dev/sg3", &error), kFd);
  ASSERT_EQ(fake.opens.size(), 1u);
  EXPECT_EQ(fake.opens[0].first, "/devroot/sg3");
  EXPECT_EQ(fake.opens[0].second, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  service.Close(kFd);
  EXPECT_EQ(fake.closes, std::vector<int>{kFd});
}

TEST_F(SgDeviceTest, CloseOfNoHandleClosesNothing) {
  service.Close(kInvalidDeviceHandle);
  // One more than the largest descriptor. The braces convert INT_MAX first, so the sum is formed
  // as a DeviceHandle and not as an int that would overflow. Cutting the value down to int instead
  // of refusing it would close some unrelated descriptor number.
  service.Close(DeviceHandle{INT_MAX} + 1);
  EXPECT_TRUE(fake.closes.empty());
}

struct ErrnoCase {
  int err;
  std::uint32_t expected;
  // gtest finds PrintTo by argument lookup and then shows the error text in a failure message
  // instead of the raw bytes of the struct.
  friend void PrintTo(const ErrnoCase& c, std::ostream* os) { *os << std::strerror(c.err); }
};

class SgOpenErrno : public SgDeviceTest, public testing::WithParamInterface<ErrnoCase> {};

TEST_P(SgOpenErrno, ReportsTheWindowsNumber) {
  // The system layer returns a failure as a negative errno, so the service has to turn the sign
  // round before it maps the number.
  fake.openResult = -GetParam().err;
  std::uint32_t error = 0;
  EXPECT_EQ(service.Open("/dev/sg0", &error), kInvalidDeviceHandle);
  EXPECT_EQ(error, GetParam().expected);
  EXPECT_EQ(OpenErrorOfErrno(GetParam().err), GetParam().expected);
}

// Rights and read-only errors become access denied, EBUSY and EAGAIN a sharing violation.
// Everything else listed, even EIO or EMFILE, which say nothing about a missing file, comes out as
// file not found.
INSTANTIATE_TEST_SUITE_P(
    EveryErrno, SgOpenErrno,
    testing::Values(ErrnoCase{EACCES, kErrorAccessDenied}, ErrnoCase{EPERM, kErrorAccessDenied},
                    ErrnoCase{EROFS, kErrorAccessDenied}, ErrnoCase{ENOENT, kErrorFileNotFound},
                    ErrnoCase{ENXIO, kErrorFileNotFound}, ErrnoCase{ENODEV, kErrorFileNotFound},
                    ErrnoCase{ENOTDIR, kErrorFileNotFound},
                    ErrnoCase{EBUSY, kErrorSharingViolation},
                    ErrnoCase{EAGAIN, kErrorSharingViolation}, ErrnoCase{EIO, kErrorFileNotFound},
                    ErrnoCase{EMFILE, kErrorFileNotFound}, ErrnoCase{ENOMEM, kErrorFileNotFound}));

class SgOpenRefusedPath : public SgDeviceTest, public testing::WithParamInterface<const char*> {};

TEST_P(SgOpenRefusedPath, FailsAsFileNotFoundWithoutOpening) {
  std::uint32_t error = 0;
  EXPECT_EQ(service.Open(GetParam(), &error), kInvalidDeviceHandle);
  EXPECT_EQ(error, kErrorFileNotFound);
  // The fake would have opened any path with success, so the failure can only come from the
  // service's own check of the name.
  EXPECT_TRUE(fake.opens.empty());
}

// Each path breaks the accepted form in one place: no number, a sign, a leading zero, something
// after the digits, another directory. The ten-digit number would still fit an int and is refused
// all the same.
INSTANTIATE_TEST_SUITE_P(NotANode, SgOpenRefusedPath,
                         testing::Values("", "\\\\.\\E:", "/dev/sg", "/dev/sgx", "/dev/sg1x",
                                         "/dev/sg-1", "/dev/sg01", "/dev/sg1/", "/dev/sda",
                                         "/dev/sg1234567890", "sg1", "/tmp/sg1", "/dev//sg1",
                                         "/dev/sr0"));  // no sysfs tree here

TEST_F(SgDeviceTest, NullPathAndNullErrorAreSafe) {
  std::uint32_t error = 0;
  EXPECT_EQ(service.Open(nullptr, &error), kInvalidDeviceHandle);
  EXPECT_EQ(error, kErrorFileNotFound);
  // The open has to fail here, since only a failure has an error number to store; with a null
  // pointer, given or by default, it must be dropped.
  fake.openResult = -EACCES;
  EXPECT_EQ(service.Open("/dev/sg0", nullptr), kInvalidDeviceHandle);
  EXPECT_EQ(service.Open("/dev/sg0"), kInvalidDeviceHandle);
}

TEST(SgOpenCdrom, OpensTheGenericNodeSysfsNames) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  // One of two sysfs layouts: a scsi_generic directory whose entry carries the name of the node.
  tree.Directory("sys/class/block/sr0/device/scsi_generic/sg4");
  // The other layout, a link called generic. The test creates nothing at its target, so the name
  // sg7 has to come from the text of the link and not from following it.
  tree.Link("sys/class/block/sr1/device/generic", "../../../class/scsi_generic/sg7");
  // A drive without a generic node, as when the sg driver is not loaded; sr3 below has no entry at
  // all. Both must fail before any open, which is why only two opens are counted.
  tree.Directory("sys/class/block/sr2/device");
  FakeSg fake;
  SgDeviceService service(fake, tree.Path("sys"), "/devroot");

  EXPECT_EQ(service.Open("/dev/sr0"), kFd);
  EXPECT_EQ(service.Open("/dev/sr1"), kFd);
  std::uint32_t error = 0;
  EXPECT_EQ(service.Open("/dev/sr2", &error), kInvalidDeviceHandle);
  EXPECT_EQ(error, kErrorFileNotFound);
  EXPECT_EQ(service.Open("/dev/sr3", &error), kInvalidDeviceHandle);
  EXPECT_EQ(error, kErrorFileNotFound);
  ASSERT_EQ(fake.opens.size(), 2u);
  EXPECT_EQ(fake.opens[0].first, "/devroot/sg4");
  EXPECT_EQ(fake.opens[1].first, "/devroot/sg7");
}

// ---- The request block as sg_io_hdr ----

enum class Target { kNone, kCaller, kBounce };

// One row of request and expected header. The lengths are separate because a request that moves no
// data must reach the driver with length 0, whatever the block says: 16 bytes with an unspecified
// direction become 0.
struct DirectionCase {
  const char* name;
  std::uint8_t dataIn;
  std::uint32_t length;
  int direction;
  unsigned dxferLen;
  Target target;
  friend void PrintTo(const DirectionCase& c, std::ostream* os) { *os << c.name; }
};

class SgDirection : public SgDeviceTest, public testing::WithParamInterface<DirectionCase> {};

TEST_P(SgDirection, MapsDirectionLengthAndBuffer) {
  const DirectionCase& c = GetParam();
  Request request(12, c.dataIn, c.length);
  ASSERT_TRUE(service.PassThrough(kFd, request.block));
  const sg_io_hdr_t& h = fake.header();
  EXPECT_EQ(h.dxfer_direction, c.direction);
  EXPECT_EQ(h.dxfer_len, c.dxferLen);
  switch (c.target) {
    case Target::kNone:
      EXPECT_EQ(h.dxferp, nullptr);
      break;
    case Target::kCaller:
      // Data out is read by the driver straight from the caller's memory, without a copy.
      EXPECT_EQ(h.dxferp, request.area.data());
      break;
    case Target::kBounce:
      EXPECT_NE(h.dxferp, nullptr);
      // Data in must land in a buffer of the service's own. The driver fills its buffer whatever
      // the outcome, while the caller may only see what a good command received.
      EXPECT_NE(h.dxferp, request.area.data());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryDirection, SgDirection,
    testing::Values(
        DirectionCase{"In", kScsiDataIn, 256, SG_DXFER_FROM_DEV, 256, Target::kBounce},
        DirectionCase{"InOneByte", kScsiDataIn, 1, SG_DXFER_FROM_DEV, 1, Target::kBounce},
        DirectionCase{"InLarge", kScsiDataIn, 65536, SG_DXFER_FROM_DEV, 65536, Target::kBounce},
        DirectionCase{"Out", kScsiDataOut, 256, SG_DXFER_TO_DEV, 256, Target::kCaller},
        DirectionCase{"OutTwoBytes", kScsiDataOut, 2, SG_DXFER_TO_DEV, 2, Target::kCaller},
        DirectionCase{"Unspecified", kScsiDataUnspecified, 0, SG_DXFER_NONE, 0, Target::kNone},
        DirectionCase{"UnspecifiedWithLength", kScsiDataUnspecified, 16, SG_DXFER_NONE, 0,
                      Target::kNone},
        DirectionCase{"InOfNothing", kScsiDataIn, 0, SG_DXFER_NONE, 0, Target::kNone},
        DirectionCase{"OutOfNothing", kScsiDataOut, 0, SG_DXFER_NONE, 0, Target::kNone}),
    CaseName<DirectionCase>);

struct TimeoutCase {
  std::uint32_t seconds;
  unsigned ms;
};

class SgTimeout : public SgDeviceTest, public testing::WithParamInterface<TimeoutCase> {};

TEST_P(SgTimeout, IsInMillisecondsAndNeverWraps) {
  Request request(6, kScsiDataUnspecified, 0, {0x00}, GetParam().seconds);
  ASSERT_TRUE(service.PassThrough(kFd, request.block));
  EXPECT_EQ(fake.header().timeout, GetParam().ms);
}

// 4294967 s is the last value that fits: 4294967000 ms against a maximum of 4294967295. One second
// more gives 4294968000, which would wrap to 704 ms and cut the command short, so it is held at
// UINT_MAX instead.
INSTANTIATE_TEST_SUITE_P(Seconds, SgTimeout,
                         testing::Values(TimeoutCase{0, 0}, TimeoutCase{1, 1000},
                                         TimeoutCase{10, 10000}, TimeoutCase{108000, 108000000},
                                         TimeoutCase{4294967, 4294967000u},
                                         TimeoutCase{4294968, UINT_MAX},
                                         TimeoutCase{UINT32_MAX, UINT_MAX}));

class SgCdb : public SgDeviceTest, public testing::WithParamInterface<std::uint8_t> {};

TEST_P(SgCdb, SendsExactlyCdbLengthBytes) {
  const std::uint8_t length = GetParam();
  Request request(length, kScsiDataUnspecified, 0);
  // All 16 bytes get a value, also those past CdbLength, so sending too many shows: for a length
  // of 6 the driver must see 1 to 6 and nothing of 7 to 16.
  for (std::uint8_t i = 0; i < 16; ++i)
    request.block.sptd.Cdb[i] = static_cast<std::uint8_t>(i + 1);
  ASSERT_TRUE(service.PassThrough(kFd, request.block));
  const sg_io_hdr_t& h = fake.header();
  EXPECT_EQ(h.interface_id, 'S');
  EXPECT_EQ(h.cmd_len, length);
  std::vector<std::uint8_t> expected(length);
  for (std::uint8_t i = 0; i < length; ++i) expected[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(fake.cdb, expected);
  EXPECT_EQ(fake.fd(), kFd);
  EXPECT_EQ(h.iovec_count, 0);
  EXPECT_EQ(h.flags, 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SgCdb, testing::Values(1, 6, 10, 12, 16));

TEST_F(SgDeviceTest, SenseGoesToAPrivateBufferOfSenseInfoLength) {
  Request request(12, kScsiDataIn, 256);
  ASSERT_TRUE(service.PassThrough(kFd, request.block));
  const sg_io_hdr_t& h = fake.header();
  EXPECT_EQ(h.mx_sb_len, kSenseInfoLength);
  const auto* begin = reinterpret_cast<const std::uint8_t*>(&request.block);
  const auto* sbp = static_cast<const std::uint8_t*>(h.sbp);
  ASSERT_NE(sbp, nullptr);
  // No overlap with the block: the sense buffer ends at or before its first byte, or begins at or
  // after its end. The driver writing into the block directly would change it even when the
  // request then fails.
  EXPECT_TRUE(sbp + h.mx_sb_len <= begin || sbp >= begin + sizeof(request.block));

  Request noSense(12, kScsiDataIn, 256);
  // With length 0 the offset has no meaning, so an offset of 0, refused for a request that wants
  // sense, passes here and the driver gets no sense buffer.
  noSense.block.sptd.SenseInfoLength = 0;
  noSense.block.sptd.SenseInfoOffset = 0;
  ASSERT_TRUE(service.PassThrough(kFd, noSense.block));
  EXPECT_EQ(fake.header().mx_sb_len, 0);
  EXPECT_EQ(fake.header().sbp, nullptr);
}

// ---- Requests refused before the driver sees them ----

struct RefusedCase {
  const char* name;
  // Applied to a request that is valid as built, so the refusal comes from this change alone, or
  // from the handle where the change is empty.
  std::function<void(Request&)> change;
  DeviceHandle handle = kFd;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class SgRefused : public SgDeviceTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(SgRefused, FailsWithoutACallAndLeavesTheBlock) {
  Request request(12, kScsiDataIn, 256);
  GetParam().change(request);
  // Taken after the change, so the comparison below covers only what the service itself did to the
  // block.
  const std::vector<std::uint8_t> before = request.Bytes();
  EXPECT_FALSE(service.PassThrough(GetParam().handle, request.block));
  EXPECT_EQ(fake.calls, 0);
  EXPECT_EQ(request.Bytes(), before);
  EXPECT_TRUE(request.GuardIntact(0));
}

// The rows sit just outside each limit: a CDB of 0 or 17 bytes for an array of 16, directions
// beyond the known ones, data without a buffer. The last sense row targets the sum of offset and
// length: in 32 bits, UINT32_MAX - 8 plus 18 wraps to 9 and would look small enough.
INSTANTIATE_TEST_SUITE_P(
    Invalid, SgRefused,
    testing::Values(
        RefusedCase{"NoCdb", [](Request& r) { r.block.sptd.CdbLength = 0; }},
        RefusedCase{"CdbPastItsArray", [](Request& r) { r.block.sptd.CdbLength = 17; }},
        RefusedCase{"DirectionThree", [](Request& r) { r.block.sptd.DataIn = 3; }},
        RefusedCase{"DirectionFF", [](Request& r) { r.block.sptd.DataIn = 0xFF; }},
        RefusedCase{"InWithoutBuffer", [](Request& r) { r.block.sptd.DataBuffer = nullptr; }},
        RefusedCase{"OutWithoutBuffer",
                    [](Request& r) {
                      r.block.sptd.DataIn = kScsiDataOut;
                      r.block.sptd.DataBuffer = nullptr;
                    }},
        RefusedCase{"SenseOverTheRequest", [](Request& r) { r.block.sptd.SenseInfoOffset = 0; }},
        RefusedCase{
            "SenseJustInsideTheRequest",
            [](Request& r) { r.block.sptd.SenseInfoOffset = sizeof(ScsiPassThroughDirect) - 1; }},
        RefusedCase{"SensePastTheBlock",
                    [](Request& r) {
                      // The shortest possible sense area, placed on the first byte after the
                      // block, so the offset alone puts it outside.
                      r.block.sptd.SenseInfoLength = 1;
                      r.block.sptd.SenseInfoOffset = sizeof(PassThroughBlock);
                    }},
        RefusedCase{"SenseEndingPastTheBlock",
                    [](Request& r) {
                      // Starts at the right place but ends one byte past the block; with the + 1
                      // left out it is accepted, as the table of valid areas shows.
                      r.block.sptd.SenseInfoLength = sizeof(PassThroughBlock) - kSenseOffset + 1;
                    }},
        RefusedCase{"SenseOffsetWrapping",
                    [](Request& r) { r.block.sptd.SenseInfoOffset = UINT32_MAX - 8; }},
        RefusedCase{"NoHandle", [](Request&) {}, kInvalidDeviceHandle},
        RefusedCase{"HandleNotADescriptor", [](Request&) {}, DeviceHandle{INT_MAX} + 1}),
    CaseName<RefusedCase>);

struct SenseAreaCase {
  std::uint32_t offset;
  std::uint8_t length;
};

class SgSenseAreaAccepted : public SgDeviceTest,
                            public testing::WithParamInterface<SenseAreaCase> {};

TEST_P(SgSenseAreaAccepted, ReachesTheDriver) {
  Request request(12, kScsiDataIn, 256);
  request.block.sptd.SenseInfoOffset = GetParam().offset;
  request.block.sptd.SenseInfoLength = GetParam().length;
  ASSERT_TRUE(service.PassThrough(kFd, request.block));
  EXPECT_EQ(fake.header().mx_sb_len, GetParam().length);
}

// The same limits from the inside. Sense may start directly after the request part and may end
// exactly with the block, as in sizeof(PassThroughBlock) - 1 with length 1. What bounds it is the
// block, not the size of the sense array.
INSTANTIATE_TEST_SUITE_P(
    InsideTheBlock, SgSenseAreaAccepted,
    testing::Values(SenseAreaCase{kSenseOffset, kSenseInfoLength},
                    SenseAreaCase{kSenseOffset, kSenseAreaSize},
                    SenseAreaCase{sizeof(ScsiPassThroughDirect), 1},
                    SenseAreaCase{kSenseOffset, sizeof(PassThroughBlock) - kSenseOffset},
                    SenseAreaCase{sizeof(PassThroughBlock) - 1, 1},
                    SenseAreaCase{UINT32_MAX, 0}));  // no sense area: the offset is unused

// ---- The outcome ----

struct OutcomeCase {
  const char* name;
  int result;
  unsigned char status;
  unsigned short host;
  unsigned short driver;
  // Whether PassThrough returns true, which is not whether the drive was satisfied: a busy or
  // check condition status is still a completed command, and the caller reads it from ScsiStatus.
  bool succeeds;
  friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
};

class SgOutcome : public SgDeviceTest, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(SgOutcome, SucceedsOnlyWhenTheCommandCompleted) {
  const OutcomeCase& c = GetParam();
  fake.answer.result = c.result;
  fake.answer.status = c.status;
  fake.answer.host = c.host;
  fake.answer.driver = c.driver;
  // Sense is supplied in every row, also in the failing ones, so that a service copying it before
  // judging the outcome would change the block and be noticed.
  fake.answer.sense = std::vector<std::uint8_t>(18, 0x70);
  Request request(12, kScsiDataIn, 256);
  const std::vector<std::uint8_t> before = request.Bytes();
  ASSERT_EQ(service.PassThrough(kFd, request.block), c.succeeds);
  EXPECT_EQ(fake.calls, 1);
  if (c.succeeds) {
    EXPECT_EQ(request.block.sptd.ScsiStatus, c.status);
    EXPECT_EQ(request.block.sense[0], 0x70);
  } else {
    EXPECT_EQ(request.Bytes(), before);
    EXPECT_TRUE(request.GuardIntact(0));
  }
}

// A nonzero host status fails the request even when sense came with it. The driver status may be 0
// or 0x08, which only says that sense is present; 0x18 contains that bit and more and still fails,
// so testing the bit alone is not enough.
INSTANTIATE_TEST_SUITE_P(
    StatusHostDriver, SgOutcome,
    testing::Values(
        OutcomeCase{"Good", 0, 0x00, 0, 0, true},
        OutcomeCase{"CheckConditionWithSense", 0, kCheckCondition, 0, kDriverSense, true},
        OutcomeCase{"CheckConditionAlone", 0, kCheckCondition, 0, 0, true},
        OutcomeCase{"Busy", 0, 0x08, 0, 0, true},
        OutcomeCase{"ReservationConflict", 0, 0x18, 0, 0, true},
        OutcomeCase{"HostNoConnect", 0, 0, 0x01, 0, false},
        OutcomeCase{"HostBusBusy", 0, 0, 0x02, 0, false},
        OutcomeCase{"HostTimeOut", 0, 0, kDidTimeOut, 0, false},
        OutcomeCase{"HostTimeOutWithSense", 0, kCheckCondition, kDidTimeOut, kDriverSense, false},
        OutcomeCase{"HostReset", 0, 0, 0x08, 0, false},
        OutcomeCase{"DriverError", 0, 0, 0, 0x04, false},
        OutcomeCase{"DriverTimeOut", 0, 0, 0, 0x06, false},
        OutcomeCase{"DriverSenseAndMore", 0, kCheckCondition, 0, 0x18, false},
        OutcomeCase{"Interrupted", -EINTR, 0, 0, 0, false},
        OutcomeCase{"Detached", -ENODEV, 0, 0, 0, false},
        OutcomeCase{"NotSg", -ENOTTY, 0, 0, 0, false},
        OutcomeCase{"BadCdbForTheDriver", -EMSGSIZE, 0, 0, 0, false}),
    CaseName<OutcomeCase>);

// ---- Sense ----

struct SenseCase {
  const char* name;
  std::uint8_t senseInfoLength;
  std::size_t written;  // bytes the driver has
  int reported;         // its sb_len_wr, -1: what it wrote
  std::size_t copied;
  std::uint32_t offset = kSenseOffset;
  friend void PrintTo(const SenseCase& c, std::ostream* os) { *os << c.name; }
};

class SgSense : public SgDeviceTest, public testing::WithParamInterface<SenseCase> {};

TEST_P(SgSense, CopiesOnlyWhatTheDriverWroteAndNoMoreThanAsked) {
  const SenseCase& c = GetParam();
  fake.answer.status = kCheckCondition;
  fake.answer.driver = kDriverSense;
  for (std::size_t i = 0; i < c.written; ++i) {
    // Rising values make each byte distinct, so a copy that is shifted or starts at the wrong byte
    // fails as surely as one of the wrong length.
    fake.answer.sense.push_back(static_cast<std::uint8_t>(0x70 + i));
  }
  fake.answer.reportedSense = c.reported;
  Request request(6, kScsiDataUnspecified, 0, {0x00});
  request.block.sptd.SenseInfoLength = c.senseInfoLength;
  request.block.sptd.SenseInfoOffset = c.offset;
  // The whole block as it should look afterwards, built from its state before the call. Only the
  // copied sense and the status are patched in, so a stray write to any other byte of it fails the
  // comparison.
  std::vector<std::uint8_t> expected = request.Bytes();
  for (std::size_t i = 0; i < c.copied; ++i) {
    expected[c.offset + i] = static_cast<std::uint8_t>(0x70 + i);
  }
  expected[offsetof(ScsiPassThroughDirect, ScsiStatus)] = kCheckCondition;
  ASSERT_TRUE(service.PassThrough(kFd, request.block));
  EXPECT_EQ(request.Bytes(), expected);
}

// Asking for 8 of 18 bytes at kSenseOffset + 4 fills sense[4] to sense[11] and leaves the marker
// on both sides. A driver that reports 8 after writing 18 has only those 8 copied.
INSTANTIATE_TEST_SUITE_P(
    Lengths, SgSense,
    testing::Values(SenseCase{"Fixed18", kSenseInfoLength, 18, -1, 18},
                    SenseCase{"Short", kSenseInfoLength, 14, -1, 14},
                    SenseCase{"None", kSenseInfoLength, 0, -1, 0},
                    SenseCase{"ClaimsMoreThanAsked", kSenseInfoLength, 18, 32, 18},
                    SenseCase{"ClaimsLessThanWritten", kSenseInfoLength, 18, 8, 8},
                    SenseCase{"WholeArea", kSenseAreaSize, 32, -1, 32},
                    SenseCase{"NotAsked", 0, 18, 18, 0},
                    SenseCase{"ElsewhereInTheArea", 8, 18, -1, 8, kSenseOffset + 4}),
    CaseName<SenseCase>);

// ---- Data in ----

struct DataInCase {
  const char* name;
  std::uint32_t length;
  int resid;
  unsigned char status;
  // Length minus resid, held between 0 and length, for a good status, and 0 for any other status
  // in the table.
  std::size_t copied;
  friend void PrintTo(const DataInCase& c, std::ostream* os) { *os << c.name; }
};

class SgDataIn : public SgDeviceTest, public testing::WithParamInterface<DataInCase> {};

TEST_P(SgDataIn, CopiesOnlyWhatAGoodCommandReceived) {
  const DataInCase& c = GetParam();
  fake.answer.status = c.status;
  fake.answer.resid = c.resid;
  // A check condition reaches the service together with the driver's sense flag, so this row also
  // shows that the flag does not make the data count.
  if (c.status == kCheckCondition) fake.answer.driver = kDriverSense;
  Request request(12, kScsiDataIn, c.length);
  ASSERT_TRUE(service.PassThrough(kFd, request.block));
  EXPECT_EQ(request.DriveBytes(), c.copied);
  EXPECT_TRUE(request.GuardIntact(c.copied));
  // As the Windows port driver reports an underrun: what arrived.
  EXPECT_EQ(request.block.sptd.DataTransferLength, c.copied);
}

// Resid 250 of 256 leaves 6 bytes. Resid 300 would give -44 and is held at 0; resid -4 would give
// 260, past the end of the buffer, and is held at 256.
INSTANTIATE_TEST_SUITE_P(ResidAndStatus, SgDataIn,
                         testing::Values(DataInCase{"All", 256, 0, 0, 256},
                                         DataInCase{"Short", 256, 250, 0, 6},
                                         DataInCase{"NothingCame", 256, 256, 0, 0},
                                         DataInCase{"ResidPastLength", 256, 300, 0, 0},
                                         DataInCase{"NegativeResid", 256, -4, 0, 256},
                                         DataInCase{"Large", 65536, 0, 0, 65536},
                                         DataInCase{"LargeShort", 65536, 65000, 0, 536},
                                         DataInCase{"CheckCondition", 256, 0, kCheckCondition, 0},
                                         DataInCase{"Busy", 256, 0, 0x08, 0},
                                         DataInCase{"ReservationConflict", 256, 0, 0x18, 0}),
                         CaseName<DataInCase>);

// ---- Data out ----

TEST_F(SgDeviceTest, DataOutGoesFromTheCallersBufferAndStaysAsItWas) {
  Request request(12, kScsiDataOut, 256, {0x3B, 0x01});
  // Each byte holds its own index, so data sent from a wrong position would not match.
  for (std::size_t i = 0; i < 256; ++i) request.area[i] = static_cast<std::uint8_t>(i);
  const std::vector<std::uint8_t> area = request.area;
  std::vector<std::uint8_t> expected = request.Bytes();
  // The status is the one byte of the block that may change. Unlike data in, where a check
  // condition sets DataTransferLength to 0, the length of data out stays as the caller gave it.
  expected[offsetof(ScsiPassThroughDirect, ScsiStatus)] = kCheckCondition;
  fake.answer.status = kCheckCondition;
  ASSERT_TRUE(service.PassThrough(kFd, request.block));
  // Only the first 256 bytes are compared, the requested length, because the area vector may be
  // longer than the data.
  EXPECT_EQ(fake.dataOut, std::vector<std::uint8_t>(area.begin(), area.begin() + 256));
  EXPECT_EQ(request.area, area);
  EXPECT_EQ(request.Bytes(), expected);
}

// ---- The real calls ----

TEST(SgRealSystem, OpensWithItsFlagsAndFailsAPassThroughOnANonSgFile) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  // A plain file opens like a node but does not know the SG_IO request, so the real ioctl fails
  // without a drive being needed.
  tree.Write("dev/sg0", "not a device");
  SgDeviceService service(RealSgSystem(), tree.Path("sys"), tree.Path("dev"));

  std::uint32_t error = 0;
  EXPECT_EQ(service.Open("/dev/sg1", &error), kInvalidDeviceHandle);
  EXPECT_EQ(error, kErrorFileNotFound);

  const DeviceHandle handle = service.Open("/dev/sg0", &error);
  ASSERT_NE(handle, kInvalidDeviceHandle);
  const int fd = static_cast<int>(handle);
  // Close-on-exec belongs to the descriptor and is read with F_GETFD; the access mode and
  // O_NONBLOCK belong to the open file and need F_GETFL.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  const int flags = ::fcntl(fd, F_GETFL);
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
  EXPECT_NE(flags & O_NONBLOCK, 0);

  Request request(12, kScsiDataIn, 256);
  const std::vector<std::uint8_t> before = request.Bytes();
  EXPECT_FALSE(service.PassThrough(handle, request.block));
  EXPECT_EQ(request.Bytes(), before);
  EXPECT_TRUE(request.GuardIntact(0));
  service.Close(handle);
  // fcntl fails on a descriptor that is no longer open, which shows that Close reached the real
  // close. Nothing may be opened between the two lines, as the number could be given out again.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace
