// Request builders, the pass-through block and the status outcomes, checked by
// the bytes the drive model receives.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "tests/support/env.h"
#include "transport/sense.h"

namespace {

using testenv::TransportTest;
using Cdb = std::array<std::uint8_t, 16>;

// One builder call and the request it should produce. The call is stored as a function without
// arguments, so builders that take parameters are wrapped in a lambda with fixed values. The
// expected command has 16 bytes; those left out of an initializer are zero.
struct BuilderCase {
  const char* name;
  std::function<int()> issue;
  std::uint8_t cdbLength;
  std::uint8_t dataIn;
  std::uint32_t length;
  Cdb cdb;
};

// Found by gtest through the type's namespace. Without it gtest would print the raw bytes of the
// struct as the parameter.
void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.name; }

class BuilderTest : public TransportTest, public ::testing::WithParamInterface<BuilderCase> {};

// Issues one command and compares the request as received. A disc is present, so commands that
// depend on the medium are not turned away for lack of one.
TEST_P(BuilderTest, SendsItsCdbLengthDirectionAndTimeout) {
  const BuilderCase& c = GetParam();
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  model.SetDisc('E', model::DiscState::DiscPresent);
  Open('E');
  // Set before the call because the builder copies the timeout from the record while it fills in
  // the request. The unusual 7 shows that it came from there.
  DriveCommandBlock.timeoutSeconds = 7;
  c.issue();
  const auto r = Last();
  EXPECT_EQ(r.cdbLength, c.cdbLength);
  EXPECT_EQ(r.dataIn, c.dataIn);
  EXPECT_EQ(r.dataTransferLength, c.length);
  // Compares all 16 bytes, so the unused tail behind a 6, 10 or 12 byte command must be zero and
  // cannot keep bytes of an earlier one.
  EXPECT_EQ(r.cdb, c.cdb);
  EXPECT_EQ(r.timeOutValue, 7u);
  EXPECT_EQ(r.senseInfoLength, 18);
  // The size of the inner structure alone, without the sense bytes that follow it in the block.
  // The next check gives the place of those bytes from the start of the whole block.
  EXPECT_EQ(r.length, sizeof(ScsiPassThroughDirect));
  EXPECT_EQ(r.senseInfoOffset, offsetof(PassThroughBlock, sense));
}

const std::uint8_t kQuietCdb[12] = {0xBB, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0xC2, 0};

// Numbers go into the command with the high byte first. Track address 0x01020304 fills bytes 2 to
// 5 as 01 02 03 04, and length 0x1234 fills bytes 7 and 8 as 12 34. Directions are 0 for out, 1
// for in and 2 for unspecified; the raw command passes 1 through but turns 7 into 2. The last
// argument names each test from its row, so row names must be unique and contain only characters
// valid in a test name.
INSTANTIATE_TEST_SUITE_P(
    EveryBuilder, BuilderTest,
    ::testing::Values(
        BuilderCase{"TestUnitReady", IssueTestUnitReady, 6, 2, 0, Cdb{}},
        BuilderCase{"FullInquiry", IssueFullInquiry, 12, 1, 254, Cdb{0x12, 0, 0, 0, 0xFE}},
        BuilderCase{"ReadBuffer", [] { return IssueReadBuffer(0xF4, 1, 0x000102, 256); }, 12, 1,
                    256, Cdb{0x3C, 0x01, 0xF4, 0x00, 0x01, 0x02, 0x00, 0x01, 0x00}},
        BuilderCase{"WriteBuffer", [] { return IssueWriteBuffer(0xED, 1, 0x166, 2); }, 12, 0, 2,
                    Cdb{0x3B, 0x01, 0xED, 0x00, 0x01, 0x66, 0x00, 0x00, 0x02}},
        BuilderCase{"ReadIdentity", IssueReadIdentity, 12, 1, 48,
                    Cdb{0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0, 0x30}},
        BuilderCase{"ReadDiscInformation", IssueReadDiscInformation, 10, 1, 34,
                    Cdb{0x51, 0, 0, 0, 0, 0, 0, 0, 0x22}},
        BuilderCase{"ReadTrackInformation",
                    [] { return IssueReadTrackInformation(1, 0x01020304, 0x1234); }, 12, 1, 0x1234,
                    Cdb{0x52, 0x01, 0x01, 0x02, 0x03, 0x04, 0x00, 0x12, 0x34}},
        BuilderCase{"ReadToc", IssueReadToc, 10, 1, 48, Cdb{0x43, 0, 0, 0, 0, 0, 0x01, 0, 0x30}},
        BuilderCase{"GetEventStatus", IssueGetEventStatus, 10, 1, 8,
                    Cdb{0x4A, 0, 0, 0, 0x10, 0, 0, 0, 0x08}},
        BuilderCase{"RawCdbNoData", [] { return IssueRawCdb(kQuietCdb, 0, 1); }, 12, 1, 0,
                    Cdb{0xBB, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0xC2, 0}},
        BuilderCase{"RawCdbOtherDirection", [] { return IssueRawCdb(kQuietCdb, 0, 7); }, 12, 2, 0,
                    Cdb{0xBB, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0xC2, 0}}),
    [](const auto& p) { return std::string(p.param.name); });

// The offset field has three bytes. Of 0x12345678 the 0x12 is dropped without an error, and 34 56
// 78 is sent. The transfer length is not affected.
TEST_F(TransportTest, BufferOffsetLosesItsTopByteInTheCdb) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  Open('E');
  IssueReadBuffer(0xF4, 1, 0x12345678, 256);
  const auto r = Last();
  EXPECT_EQ(r.cdb[3], 0x34);
  EXPECT_EQ(r.cdb[4], 0x56);
  EXPECT_EQ(r.cdb[5], 0x78);
  EXPECT_EQ(r.dataTransferLength, 256u);
}

TEST_F(TransportTest, TransferLengthOnlyItsLow24BitsReachTheCdb) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  Open('E');
  // 0x01000100 needs 25 bits; the CDB carries 00 01 00.
  const std::uint32_t length = 0x00100100;  // within the data area
  IssueReadBuffer(0xF4, 1, 0, length);
  auto r = Last();
  // The length 0x00100100, or 1,048,832 bytes, is split over bytes 6 to 8 as 10 01 00, while the
  // request's own length field carries the full 32-bit value.
  EXPECT_EQ(r.cdb[6], 0x10);
  EXPECT_EQ(r.cdb[7], 0x01);
  EXPECT_EQ(r.cdb[8], 0x00);
  EXPECT_EQ(r.dataTransferLength, length);
}

// Asks for 16,777,472 bytes. The refusal happens before anything reaches the drive: the call
// returns 0, the status is an error and the request list stays empty, which also shows that
// opening the drive records no request.
TEST_F(TransportTest, TransferLargerThanTheDataAreaIsNeverSent) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  Open('E');
  EXPECT_EQ(IssueReadBuffer(0xF4, 1, 0, 0x01000100), 0);
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_ERROR);
  EXPECT_TRUE(model.Requests().empty());
}

// The order matters: the read leaves the input area in the block, so the command after it proves
// that the pointer is set anew for each request. A command without data gets the output area and
// the unspecified direction.
TEST_F(TransportTest, RequestBlockCarriesTheDataAreaOfItsDirection) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  model.SetDisc('E', model::DiscState::DiscPresent);
  Open('E');
  IssueReadBuffer(0xF4, 1, 0, 256);
  EXPECT_EQ(PassThroughRequest.sptd.DataBuffer, InBuffer);
  IssueTestUnitReady();
  EXPECT_EQ(PassThroughRequest.sptd.DataBuffer, OutBuffer);
  EXPECT_EQ(PassThroughRequest.sptd.DataIn, kScsiDataUnspecified);
  IssueWriteBuffer(0xFA, 1, 0, 256);
  EXPECT_EQ(PassThroughRequest.sptd.DataBuffer, OutBuffer);
  EXPECT_EQ(PassThroughRequest.sptd.DataIn, kScsiDataOut);
}

// Two commands follow one assignment and the second is checked, so issuing a command must neither
// use up nor reset the timeout.
TEST_F(TransportTest, TimeoutIsWhateverTheRecordHoldsWhenTheRequestIsBuilt) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  Open('E');
  DriveCommandBlock.timeoutSeconds = 1;
  IssueReadIdentity();
  IssueReadBuffer(0xF4, 0, 0, 256);
  EXPECT_EQ(Last().timeOutValue, 1u);
}

// A prepared drive condition with the return value, status and sense bytes that should result from
// it. Empty sense means three zeros.
struct OutcomeCase {
  const char* name;
  std::function<void(model::DriveModel&)> arrange;
  int result;
  std::int32_t status;
  model::Sense sense;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class OutcomeTest : public TransportTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTest, StatusAndSenseFollowTheDrive) {
  const OutcomeCase& c = GetParam();
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  Open('E');
  // Runs after opening, so the condition applies to the command under test.
  c.arrange(model);
  DriveCommandBlock.status = 0;
  // The same buffer read serves all rows, since the failures below are set for its opcode 0x3C.
  EXPECT_EQ(IssueReadBuffer(0xF4, 1, 0, 256), c.result);
  EXPECT_EQ(DriveCommandBlock.status, c.status);
  EXPECT_EQ(PassThroughRequest.sense[kSenseKeyByte], c.sense.key);
  EXPECT_EQ(PassThroughRequest.sense[kSenseAscByte], c.sense.asc);
  EXPECT_EQ(PassThroughRequest.sense[kSenseAscqByte], c.sense.ascq);
}

// Only a good status returns 1. A busy drive and a vanished device both return 0 with zeroed
// sense, so a caller cannot tell them apart by these values; only the check condition brings sense
// bytes along.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"Good", [](model::DriveModel&) {}, 1, CMD_STATUS_GOOD, {}},
        OutcomeCase{"CheckCondition",
                    [](model::DriveModel& m) {
                      m.FailCommand('E', 0x3C, model::kStatusCheckCondition, {0x05, 0x24, 0x00});
                    },
                    0,
                    CMD_STATUS_ERROR,
                    {0x05, 0x24, 0x00}},
        OutcomeCase{"BusyWithoutSense",
                    [](model::DriveModel& m) { m.FailCommand('E', 0x3C, model::kStatusBusy, {}); },
                    0,
                    CMD_STATUS_ERROR,
                    {}},
        OutcomeCase{"DeviceGone",
                    [](model::DriveModel& m) { m.DeviceGone('E'); },
                    0,
                    CMD_STATUS_ERROR,
                    {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(TransportTest, WithoutAnOpenDriveEveryRequestFails) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  // States the precondition: the drive exists in the model, but no handle is open, so the failure
  // can only come from the missing handle.
  ASSERT_EQ(DriveHandle, kInvalidDeviceHandle);
  EXPECT_EQ(IssueTestUnitReady(), 0);
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_ERROR);
  EXPECT_TRUE(model.Requests().empty());
}

// OpenDrive only returns a handle. Opening F must leave DriveHandle on E, so a caller that wants
// to switch drives has to store the new handle itself.
TEST_F(TransportTest, OpenAndCloseLeaveTheHandleVariableToTheCaller) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  model.AddDrive('F', model::DeviceKind::MakerDrive);
  Open('E');
  const DeviceHandle first = DriveHandle;
  const DeviceHandle second = OpenDrive('F');
  EXPECT_NE(second, kInvalidDeviceHandle);
  EXPECT_EQ(DriveHandle, first);
  EXPECT_EQ(OpenDrive('Q'), kInvalidDeviceHandle);  // no device on Q

  DeviceHandle other = second;
  // CloseDrive takes the address so that it can reset the caller's variable to the invalid value.
  // That makes a second call harmless: it returns 1 again, and the close count does not move.
  EXPECT_EQ(CloseDrive(&other), 1);
  EXPECT_EQ(other, kInvalidDeviceHandle);
  const int closes = model.CloseCount();
  EXPECT_EQ(CloseDrive(&other), 1);
  EXPECT_EQ(model.CloseCount(), closes);
}

// What did not arrive reads as zeros up to the requested length, never as an
// earlier reply's bytes; past that length nothing is touched.
TEST_F(TransportTest, ShortReplyLeavesZerosUpToTheRequestedLength) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  model.ShortReply('E', 0x3C, 10);
  Open('E');
  // Fills twice the requested length with a non-zero pattern. Bytes 10 to 255 must then turn to
  // zero, and bytes 256 to 511 must keep 0xA5, which shows where the clearing ends.
  std::memset(InBuffer, 0xA5, 512);
  IssueReadBuffer(0xF4, 1, 0, 256);
  EXPECT_EQ(DriveCommandBlock.dataInLength, 10u);
  // Fatal, so a wrong range reports its first bad index instead of hundreds of failures.
  for (std::size_t i = 10; i < 256; ++i) ASSERT_EQ(InBuffer[i], 0) << i;
  for (std::size_t i = 256; i < 512; ++i) ASSERT_EQ(InBuffer[i], 0xA5) << i;
}

}  // namespace
