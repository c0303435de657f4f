// What a request leaves behind: a reply that stops short reads as zeros past
// what arrived, never as an earlier reply's bytes; a command the drive answers
// with UNIT ATTENTION is sent again, three times in all, except the media
// probe's series.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/env.h"
#include "transport/sense.h"

namespace {

constexpr std::uint8_t kEarlier = 0xAA;
constexpr model::Sense kPowerOn{0x06, 0x29, 0x00};
constexpr model::Sense kMediumChanged{0x06, 0x28, 0x00};

class ReplyLengthTest : public testenv::TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    model.AddDrive('E', model::DeviceKind::MakerDrive);
    Open('E');
  }

  // The settings read on a worker, as every operation sends it.
  void ReadOnWorker() {
    DriveCommandBlock.code = CMD_READ_BUFFER;
    DriveCommandBlock.timeoutSeconds = 10;
    DriveCommandBlock.bufferId = 0xF4;
    DriveCommandBlock.bufferMode = 1;
    DriveCommandBlock.bufferOffset = 0;
    DriveCommandBlock.transferLength = 256;
    RunDriveCommand(host);
  }

  CommandHost host;
};

struct ShortCase {
  const char* name;
  bool worker;  // through RunDriveCommand's staging copy, else sent directly
  std::uint32_t bytes;
};

void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

class ShortReplyTest : public ReplyLengthTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortReplyTest, BytesPastWhatArrivedAreZero) {
  const ShortCase& c = GetParam();
  std::memset(InBuffer, kEarlier, 512);
  model.ShortReply('E', 0x3C, c.bytes);
  if (c.worker) {
    ReadOnWorker();
  } else {
    EXPECT_EQ(IssueReadBuffer(0xF4, 1, 0, 256), 1);
  }
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_GOOD);
  EXPECT_EQ(DriveCommandBlock.dataInLength, c.bytes);
  const model::SettingsImage image = model.Image('E');
  for (std::uint32_t i = 0; i < 256; ++i) {
    EXPECT_EQ(InBuffer[i], i < c.bytes ? image[i] : 0) << "byte " << i;
  }
  // Nothing past the requested length is touched.
  EXPECT_EQ(InBuffer[256], kEarlier);
  OnDriveCommandDone(host);
}

INSTANTIATE_TEST_SUITE_P(Paths, ShortReplyTest,
                         ::testing::Values(ShortCase{"WorkerEight", true, 8},
                                           ShortCase{"WorkerNothing", true, 0},
                                           ShortCase{"WorkerWhole", true, 256},
                                           ShortCase{"DirectSeventeen", false, 17}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReplyLengthTest, AFailedReadLeavesZerosToo) {
  std::memset(InBuffer, kEarlier, 256);
  model.FailCommand('E', 0x3C, model::kStatusCheckCondition, {0x05, 0x24, 0x00});
  ReadOnWorker();
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_ERROR);
  EXPECT_EQ(DriveCommandBlock.dataInLength, 0u);
  for (std::uint32_t i = 0; i < 256; ++i) EXPECT_EQ(InBuffer[i], 0) << "byte " << i;
  OnDriveCommandDone(host);
}

struct AttentionCase {
  const char* name;
  int attentions;  // UNIT ATTENTION answers before the drive answers normally
  model::Sense sense;
  std::size_t sent;
  std::int32_t status;
};

void PrintTo(const AttentionCase& c, std::ostream* os) { *os << c.name; }

class UnitAttentionTest : public ReplyLengthTest,
                          public ::testing::WithParamInterface<AttentionCase> {};

TEST_P(UnitAttentionTest, TheAnswerAfterTheRetriesCounts) {
  const AttentionCase& c = GetParam();
  if (c.attentions != 0) {
    model.FailCommand('E', 0x3C, model::kStatusCheckCondition, c.sense, c.attentions);
  }
  ReadOnWorker();
  EXPECT_EQ(model.Requests().size(), c.sent);
  for (const auto& r : model.Requests()) EXPECT_EQ(r.cdb[0], 0x3C);
  EXPECT_EQ(DriveCommandBlock.status, c.status);
  if (c.status == CMD_STATUS_GOOD) {
    EXPECT_EQ(InBuffer[16], model.Image('E')[16]);
    EXPECT_EQ(DriveCommandBlock.dataInLength, 256u);
  } else {
    // The last answer's sense is what stays for the caller.
    EXPECT_EQ(PassThroughRequest.sense[kSenseKeyByte], c.sense.key);
  }
  OnDriveCommandDone(host);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, UnitAttentionTest,
    ::testing::Values(AttentionCase{"None", 0, kPowerOn, 1, CMD_STATUS_GOOD},
                      AttentionCase{"Once", 1, kPowerOn, 2, CMD_STATUS_GOOD},
                      AttentionCase{"TwiceMediumChanged", 2, kMediumChanged, 3, CMD_STATUS_GOOD},
                      AttentionCase{"ThreeTimesFails", 3, kPowerOn, 3, CMD_STATUS_ERROR},
                      // Sense key 6 with the ILI bit set is UNIT ATTENTION still.
                      AttentionCase{"KeyWithIliBit", 1, {0x26, 0x29, 0x00}, 2, CMD_STATUS_GOOD},
                      AttentionCase{
                          "OtherKeyIsNotRetried", 1, {0x05, 0x24, 0x00}, 1, CMD_STATUS_ERROR}),
    [](const auto& p) { return std::string(p.param.name); });

// The probe sends its series once: its first, unexamined command takes the
// pending UNIT ATTENTION.
TEST_F(ReplyLengthTest, TheMediaProbeDoesNotResend) {
  model.SetDisc('E', model::DiscState::TrayOpen);
  model.FailCommand('E', 0x51, model::kStatusCheckCondition, kPowerOn);
  DriveCommandBlock.code = CMD_PROBE_MEDIA;
  DriveCommandBlock.timeoutSeconds = 10;
  RunDriveCommand(host);
  EXPECT_EQ(Opcodes(), (std::vector<std::uint8_t>{0x51, 0x52, 0x51}));
  EXPECT_EQ(DriveCommandBlock.mediaBusy, 0);
  OnDriveCommandDone(host);
}

}  // namespace
