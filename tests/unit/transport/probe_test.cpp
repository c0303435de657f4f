// The sense table and the media-busy probe's series for each tray and disc state.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/support/env.h"
#include "transport/sense.h"

namespace {

// The three sense bytes (key, additional code, qualifier) and the class that ClassifySense should
// return for them.
struct SenseCase {
  std::uint8_t key, asc, ascq;
  int expected;
};

class SenseTest : public ::testing::TestWithParam<SenseCase> {};

TEST_P(SenseTest, ExactMatchOnAllThreeBytes) {
  const SenseCase& c = GetParam();
  EXPECT_EQ(ClassifySense(c.key, c.asc, c.ascq), c.expected);
}

// The rows that expect SENSE_CLASS_OTHER each differ from a known entry in one byte. For example,
// 02/3A/03 shares key and code with the no-medium entries but must not fall back to them.
INSTANTIATE_TEST_SUITE_P(
    TableAndNearMisses, SenseTest,
    ::testing::Values(SenseCase{0x00, 0x00, 0x00, SENSE_CLASS_NONE},
                      SenseCase{0x02, 0x04, 0x01, SENSE_CLASS_BECOMING_READY},
                      SenseCase{0x02, 0x04, 0x02, SENSE_CLASS_INIT_REQUIRED},
                      SenseCase{0x02, 0x3A, 0x00, SENSE_CLASS_NO_MEDIUM},
                      SenseCase{0x02, 0x3A, 0x01, SENSE_CLASS_NO_MEDIUM_TRAY_CLOSED},
                      SenseCase{0x02, 0x3A, 0x02, SENSE_CLASS_NO_MEDIUM_TRAY_OPEN},
                      SenseCase{0x04, 0x08, 0x01, SENSE_CLASS_COMM_TIMEOUT},
                      SenseCase{0x04, 0x4C, 0x00, SENSE_CLASS_SELF_CONFIG_FAILED},
                      SenseCase{0x06, 0x28, 0x00, SENSE_CLASS_MEDIUM_CHANGED},
                      SenseCase{0x06, 0x29, 0x00, SENSE_CLASS_RESET},
                      // The key byte is compared whole: upper bits make it another key.
                      SenseCase{0x22, 0x3A, 0x00, SENSE_CLASS_OTHER},
                      SenseCase{0x02, 0x3A, 0x03, SENSE_CLASS_OTHER},
                      SenseCase{0x02, 0x04, 0x00, SENSE_CLASS_OTHER},
                      SenseCase{0x00, 0x00, 0x01, SENSE_CLASS_OTHER},
                      SenseCase{0x06, 0x29, 0x01, SENSE_CLASS_OTHER}));

constexpr std::uint8_t kRdi = 0x51, kRti = 0x52, kToc = 0x43, kTur = 0x00, kGesn = 0x4A;
// The longest run of the probe. The answers to the first two commands are not judged; the next
// four are, and any of these reporting no medium ends the series. The event query comes last and
// decides what is still open.
const std::vector<std::uint8_t> kFullSeries = {kRdi, kRti, kRdi, kRti, kToc, kTur, kGesn};

// A drive condition, the opcodes the probe should send in order, and the answer it should leave in
// the record: 1 for busy, 0 for no medium.
struct ProbeCase {
  const char* name;
  std::function<void(model::DriveModel&)> arrange;
  std::vector<std::uint8_t> series;
  std::int32_t busy;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ProbeTest : public testenv::TransportTest, public ::testing::WithParamInterface<ProbeCase> {};

// A failure that says nothing about the medium, so the probe has to go on after it.
model::Sense Other() { return {0x05, 0x20, 0x00}; }

// Makes all four judged commands fail with the given sense. Disc and track information are set to
// fail twice because the probe sends each of them twice; a single failure would be spent on the
// unjudged first pass. The event query is left alone.
void FailTested(model::DriveModel& m, model::Sense sense) {
  m.FailCommand('E', kRdi, model::kStatusCheckCondition, sense, 2);
  m.FailCommand('E', kRti, model::kStatusCheckCondition, sense, 2);
  m.FailCommand('E', kToc, model::kStatusCheckCondition, sense);
  m.FailCommand('E', kTur, model::kStatusCheckCondition, sense);
}

// Runs the probe through the ordinary command entry, not by calling it directly, so the choice by
// command code is covered too.
TEST_P(ProbeTest, SeriesAndAnswer) {
  const ProbeCase& c = GetParam();
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  Open('E');
  c.arrange(model);
  CBaseDlg dialog;
  DriveCommandBlock.code = CMD_PROBE_MEDIA;
  DriveCommandBlock.timeoutSeconds = 10;
  RunDriveCommand(dialog);
  EXPECT_EQ(Opcodes(), c.series);
  EXPECT_EQ(DriveCommandBlock.mediaBusy, c.busy);
  // The timeout must reach each request of the series, not only the first.
  for (const auto& r : model.Requests()) EXPECT_EQ(r.timeOutValue, 10u);
  // Comes after the checks, so they see the record just as RunDriveCommand left it.
  OnDriveCommandDone(dialog);
}

// The answer leans towards busy: it is 0 only when a judged command or the event reply shows that
// no medium is there. Failures that leave the question open give 1.
INSTANTIATE_TEST_SUITE_P(
    TrayAndDiscStates, ProbeTest,
    ::testing::Values(
        ProbeCase{"TrayOpenEmpty",
                  [](model::DriveModel& m) { m.SetDisc('E', model::DiscState::TrayOpen); },
                  {kRdi, kRti, kRdi},
                  0},
        ProbeCase{"TrayClosedEmpty",
                  [](model::DriveModel& m) { m.SetDisc('E', model::DiscState::NoDiscTrayClosed); },
                  {kRdi, kRti, kRdi},
                  0},
        ProbeCase{"DiscPresent",
                  [](model::DriveModel& m) { m.SetDisc('E', model::DiscState::DiscPresent); },
                  kFullSeries, 1},
        ProbeCase{"DiscLoading",
                  [](model::DriveModel& m) { m.SetDisc('E', model::DiscState::DiscLoading); },
                  kFullSeries, 1},
        ProbeCase{"UntestedCommandsSayingNoMediumDoNotEndIt",
                  [](model::DriveModel& m) {
                    m.SetDisc('E', model::DiscState::DiscPresent);
                    // One failure each, used up by the first pass. The judged second pass then
                    // meets a drive with a disc.
                    m.FailCommand('E', kRdi, model::kStatusCheckCondition, {0x02, 0x3A, 0x00});
                    m.FailCommand('E', kRti, model::kStatusCheckCondition, {0x02, 0x3A, 0x00});
                  },
                  kFullSeries, 1},
        ProbeCase{"NoMediumOnTrackInformation",
                  [](model::DriveModel& m) {
                    m.SetDisc('E', model::DiscState::DiscPresent);
                    // Two failures, so that the second, judged query fails as well. The series
                    // stops there, at its fourth command.
                    m.FailCommand('E', kRti, model::kStatusCheckCondition, {0x02, 0x3A, 0x00}, 2);
                  },
                  {kRdi, kRti, kRdi, kRti},
                  0},
        ProbeCase{"NoMediumOnTestUnitReady",
                  [](model::DriveModel& m) {
                    m.SetDisc('E', model::DiscState::DiscPresent);
                    // This command is sent once, so one failure is enough. The series ends before
                    // the event query.
                    m.FailCommand('E', kTur, model::kStatusCheckCondition, {0x02, 0x3A, 0x01});
                  },
                  {kRdi, kRti, kRdi, kRti, kToc, kTur},
                  0},
        ProbeCase{"KeyWithUpperBitsIsNotNoMedium",
                  [](model::DriveModel& m) {
                    m.SetDisc('E', model::DiscState::DiscPresent);
                    // Masking the key to its low four bits would turn 0x22 into 0x02 and end the
                    // probe with 0. The full series shows that no mask is applied.
                    FailTested(m, {0x22, 0x3A, 0x00});
                  },
                  kFullSeries, 1},
        ProbeCase{"BecomingReadyThenEventSaysTrayOpen",
                  [](model::DriveModel& m) {
                    m.SetDisc('E', model::DiscState::TrayOpen);
                    // The judged commands no longer reveal the empty tray, which leaves the event
                    // reply as the only source for the 0.
                    FailTested(m, {0x02, 0x04, 0x01});
                  },
                  kFullSeries, 0},
        ProbeCase{"EventQueryFails",
                  [](model::DriveModel& m) {
                    m.SetDisc('E', model::DiscState::TrayOpen);
                    FailTested(m, Other());
                    // The tray is open, but no command is able to say so, and the answer stays 1.
                    m.FailCommand('E', kGesn, model::kStatusCheckCondition, Other());
                  },
                  kFullSeries, 1},
        ProbeCase{"EventReplyStopsShortOfTheMediaByte",
                  [](model::DriveModel& m) {
                    m.SetDisc('E', model::DiscState::TrayOpen);
                    FailTested(m, Other());
                    // Cuts the 8-byte reply after 4 bytes. The missing media byte reads as zero in
                    // the buffer, yet it must not be taken for an absent medium.
                    m.ShortReply('E', kGesn, 4);
                  },
                  kFullSeries, 1},
        ProbeCase{"PassThroughCallsFail", [](model::DriveModel& m) { m.DeviceGone('E'); },
                  kFullSeries, 1}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
