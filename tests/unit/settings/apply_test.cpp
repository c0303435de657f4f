// Apply: what each panel choice sends, the retries of each setting, the
// disc-present refusal, and when "complete" is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/settings/settings_fixture.h"

namespace {

using settings_test::Append;
using settings_test::Attempts;
using settings_test::Image;
using settings_test::kDrive;
using settings_test::PprWrite;
using settings_test::ProbeFull;
using settings_test::ProbeNoDisc;
using settings_test::QuietCommand;
using settings_test::QuietFallback;
using settings_test::SettingsRead;
using settings_test::SettingsTest;
using settings_test::SonveraMasterWrite;
using settings_test::SonveraPerfectWrite;
using settings_test::SonveraStandardWrite;
using settings_test::WireRequest;

// The status texts are compared exactly, wording included. There is no constant for the
// quiet-drive mode because its failure shows no line at all, as ApplyQuietFailure checks.
constexpr char kComplete[] = "complete";
constexpr char kPprFailed[] = "Cannot setting Peak Power Reducer.";
constexpr char kSonveraFailed[] = "Cannot setting Sonvera.";

// One write confirmed by its first check.
std::vector<WireRequest> Once(const WireRequest& write) { return {write, SettingsRead()}; }

// Joins the parts in argument order, which is the order the commands are expected on the wire.
// Taking vectors lets a call mix Once and Repeat with a bare braced list, such as the two fallback
// commands that have no check between them.
std::vector<WireRequest> Concat(std::initializer_list<std::vector<WireRequest>> parts) {
  std::vector<WireRequest> all;
  for (const auto& part : parts) Append(all, part);
  return all;
}

// The count includes the final try whether or not it is confirmed, so six attempts describe both
// five misses followed by a hit and six misses in a row. The test tells those two apart by the
// status text and ApplySucceeded.
std::vector<WireRequest> Repeat(const WireRequest& write, int attempts) {
  std::vector<WireRequest> pairs;
  Attempts(pairs, write, attempts);
  return pairs;
}

// One Apply run from a known drive image. A setting that is not offered or is held back is
// expressed by leaving its write out of the list, since the whole wire sequence is compared and an
// extra command fails the case.
struct ChoiceCase {
  const char* name;
  std::vector<std::pair<std::size_t, std::uint8_t>> image;  // over the default image
  // Clicked in this order, which matters where one choice affects another:
  // PprOnThenOffWritesQuietAgain ends with OFF, so the quiet-drive mode is written again.
  std::vector<int> clicks;
  std::vector<WireRequest> writes;                          // in order, each confirmed at once
  // Checks just the bytes listed. Byte 17 holds Peak Power Reducer, byte 2 the quiet-drive mode,
  // and bytes 4 and 5 the read-error mode and its level.
  std::vector<std::pair<std::size_t, std::uint8_t>> after;  // image bytes afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// message; without it the parameter would be shown as raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

// The panel starts from the drive: OFF, save unchecked; Quiet Mode, save
// checked; read-error Standard Mode.
const ChoiceCase kChoices[] = {
    {"PanelAsRead",
     {},
     {},
     {PprWrite(0, 0), QuietCommand(0x08, 0xC2), SonveraStandardWrite()},
     {{17, 0}, {2, 2}, {4, 0}, {5, 0}}},
    {"SavedPersistentMaster",
     {},
     {IDC_PPR_SAVE, IDC_QUIET_PERSISTENT, IDC_SONVERA_MASTER},
     {PprWrite(0, 1), QuietCommand(0x08, 0xC3), SonveraMasterWrite()},
     {{17, 0}, {2, 3}, {4, 1}, {5, 8}}},
    {"UnsavedPerformancePerfect",
     {},
     {IDC_QUIET_SAVE, IDC_QUIET_PERFORMANCE, IDC_SONVERA_PERFECT},
     {PprWrite(0, 0), QuietCommand(0x00, 0x81), SonveraPerfectWrite()},
     {{2, 1}, {4, 1}, {5, 0xFE}}},
    {"UnsavedStandard",
     {{2, 1}},
     {IDC_QUIET_STANDARD, IDC_QUIET_SAVE},
     {PprWrite(0, 0), QuietCommand(0x00, 0x80), SonveraStandardWrite()},
     {{2, 0}}},
    {"SavedQuietFromStandard",
     {{2, 0}, {4, 1}, {5, 8}},
     {IDC_QUIET, IDC_SONVERA_STANDARD},
     {PprWrite(0, 0), QuietCommand(0x08, 0xC2), SonveraStandardWrite()},
     {{2, 2}, {4, 0}, {5, 0}}},
    // Peak Power Reducer ON takes the quiet-drive mode out of the run.
    {"PprOnLeavesQuietUnwritten",
     {},
     {IDC_QUIET_PERFORMANCE, IDC_PPR_ON},
     {PprWrite(1, 0), SonveraStandardWrite()},
     {{17, 1}, {2, 2}}},
    {"PprOnSavedMaster",
     {},
     {IDC_PPR_ON, IDC_PPR_SAVE, IDC_SONVERA_MASTER},
     {PprWrite(1, 1), SonveraMasterWrite()},
     {{17, 1}, {2, 2}, {5, 8}}},
    {"PprOnThenOffWritesQuietAgain",
     {},
     {IDC_PPR_ON, IDC_PPR_OFF},
     {PprWrite(0, 0), QuietCommand(0x08, 0xC2), SonveraStandardWrite()},
     {{17, 0}}},
    {"PprOnInTheDrive",
     {{17, 1}, {2, 0}},
     {},
     {PprWrite(1, 0), SonveraStandardWrite()},
     {{17, 1}, {2, 0}}},
    {"PprOnInTheDriveTurnedOff",
     {{17, 1}, {2, 0}},
     {IDC_PPR_OFF, IDC_QUIET_PERSISTENT},
     {PprWrite(0, 0), QuietCommand(0x08, 0xC3), SonveraStandardWrite()},
     {{17, 0}, {2, 3}}},
    {"PprNotOffered",
     {{16, 0}},
     {},
     {QuietCommand(0x08, 0xC2), SonveraStandardWrite()},
     {{17, 0}, {2, 2}}},
    {"QuietNotOffered", {{2, 4}}, {}, {PprWrite(0, 0), SonveraStandardWrite()}, {{2, 4}}},
    {"QuietCodeFF", {{2, 0xFF}}, {}, {PprWrite(0, 0), SonveraStandardWrite()}, {{2, 0xFF}}},
    {"SonveraNotOffered", {{9, 0}}, {}, {PprWrite(0, 0), QuietCommand(0x08, 0xC2)}, {{4, 0}}},
    // Offered to the report (and so written) while the panel keeps its
    // buttons off: none is checked, which means Perfect Mode.
    {"SonveraOfferedByte2",
     {{9, 2}},
     {},
     {PprWrite(0, 0), QuietCommand(0x08, 0xC2), SonveraPerfectWrite()},
     {{4, 1}, {5, 0xFE}}},
};

class ApplyChoices : public SettingsTest, public ::testing::WithParamInterface<ChoiceCase> {};

// For SavedPersistentMaster the clicks give PprWrite(0, 1), then byte 10 as 0xC0 + 3 = 0xC3 with
// the save bit 0x08, then the Master write. Each is followed by one read, and the drive ends with
// byte 2 at 3 and byte 5 at 8.
TEST_P(ApplyChoices, EachChoiceIsWrittenAndConfirmed) {
  const ChoiceCase& c = GetParam();
  model::SettingsImage image = model::DefaultImage();
  // The image has to be complete before StartWith, because the panel takes its initial buttons and
  // its offered settings from what the drive reports.
  for (const auto& [index, value] : c.image) image[index] = value;
  StartWith(image);
  for (int id : c.clicks) window->Click(id);
  // Drops whatever opening the panel and clicking sent, so the comparison below covers Apply
  // alone.
  model.ClearRequests();
  window->Click(IDC_APPLY);

  // The disc probe comes before the first write in every case, even when a setting is not offered.
  std::vector<WireRequest> want = ProbeNoDisc();
  for (const WireRequest& write : c.writes) Append(want, Once(write));
  settings_test::ExpectWire(Wire(), want);
  EXPECT_EQ(Shown(), kComplete);
  EXPECT_TRUE(dialog->ApplySucceeded);
  // Reads the model's state and not the wire, so a write that was sent correctly but changed
  // nothing in the drive would still fail here.
  const model::SettingsImage now = model.Image(kDrive);
  for (const auto& [index, value] : c.after) EXPECT_EQ(now[index], value) << "image byte " << index;
}

// The row's name becomes part of the test name, so each must be unique within its table and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Panel, ApplyChoices, ::testing::ValuesIn(kChoices),
                         [](const auto& row) { return std::string(row.param.name); });

// Separates the mode in force from the mode kept in the drive. The first Apply saves mode 1; the
// second sets mode 0 unsaved, so the image holds 0 while the saved copy must still hold 1.
TEST_F(SettingsTest, ApplySavesInTheDriveOnlyWhatIsAskedToBeSaved) {
  StartWith(model::DefaultImage());
  window->Click(IDC_PPR_SAVE);
  window->Click(IDC_QUIET_PERFORMANCE);
  window->Click(IDC_APPLY);
  EXPECT_EQ(Shown(), kComplete);
  model::SavedSettings saved = model.Saved(kDrive);
  EXPECT_TRUE(saved.peakPowerSaved);
  EXPECT_EQ(saved.peakPower, 0);
  EXPECT_TRUE(saved.quietSaved);
  EXPECT_EQ(saved.quietMode, 1);

  // The Peak Power Reducer save box stays checked from the first run, which is why the second run
  // still expects PprWrite(0, 1) while the quiet-drive command loses its 0x08 bit.
  model.ClearRequests();
  window->Click(IDC_QUIET_SAVE);  // unchecked
  window->Click(IDC_QUIET_STANDARD);
  window->Click(IDC_APPLY);
  settings_test::ExpectWire(
      Wire(), Concat({ProbeNoDisc(), Once(PprWrite(0, 1)), Once(QuietCommand(0x00, 0x80)),
                      Once(SonveraStandardWrite())}));
  EXPECT_EQ(Shown(), kComplete);
  saved = model.Saved(kDrive);
  EXPECT_EQ(saved.quietMode, 1) << "an unsaved mode must not replace the saved one";
  EXPECT_EQ(model.Image(kDrive)[2], 0);
}

// Each setting whose first five checks fail: confirmed by the sixth, or
// failed by it.
struct RetryCase {
  const char* name;
  std::vector<std::pair<std::size_t, std::uint8_t>> image;
  std::vector<int> clicks;
  // Selects which kind of write the model ignores; the other settings go through normally, so
  // their single attempts show that one setting's retries do not spread to the next.
  model::WriteDoor door;
  // Five ignored writes let the sixth take effect and be confirmed. Six use up every attempt, and
  // the wire must then show six pairs and no seventh.
  int ignored;
  std::vector<WireRequest> want;  // after the probe
  std::string log;
  bool succeeded;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

// Retrying an OFF write needs a drive that holds ON. With OFF already in place an ignored write
// would pass its first check, since the check looks at the drive's state and not at the write.
const std::vector<std::pair<std::size_t, std::uint8_t>> kPprOnInDrive = {{17, 1}};

const RetryCase kRetries[] = {
    {"PprConfirmedAtSixthAttempt",
     kPprOnInDrive,
     {IDC_PPR_OFF},
     model::WriteDoor::PeakPower,
     5,
     Concat(
         {Repeat(PprWrite(0, 0), 6), Once(QuietCommand(0x08, 0xC2)), Once(SonveraStandardWrite())}),
     kComplete,
     true},
    // Every read-back shows Peak Power Reducer ON still: no quiet-drive mode.
    {"PprFailsSixTimes",
     kPprOnInDrive,
     {IDC_PPR_OFF},
     model::WriteDoor::PeakPower,
     6,
     Concat({Repeat(PprWrite(0, 0), 6), Once(SonveraStandardWrite())}),
     kPprFailed,
     false},
    {"QuietConfirmedAtSixthAttempt",
     {},
     {IDC_QUIET_PERFORMANCE},
     model::WriteDoor::QuietCdb,
     5,
     Concat(
         {Once(PprWrite(0, 0)), Repeat(QuietCommand(0x08, 0xC1), 6), Once(SonveraStandardWrite())}),
     kComplete,
     true},
    {"SonveraConfirmedAtSixthAttempt",
     {},
     {IDC_SONVERA_MASTER},
     model::WriteDoor::ReadErrorMode,
     5,
     Concat(
         {Once(PprWrite(0, 0)), Once(QuietCommand(0x08, 0xC2)), Repeat(SonveraMasterWrite(), 6)}),
     kComplete,
     true},
    {"SonveraFailsSixTimes",
     {},
     {IDC_SONVERA_MASTER},
     model::WriteDoor::ReadErrorMode,
     6,
     Concat(
         {Once(PprWrite(0, 0)), Once(QuietCommand(0x08, 0xC2)), Repeat(SonveraMasterWrite(), 6)}),
     kSonveraFailed,
     false},
    {"SonveraStandardFailsSixTimes",
     {{4, 1}, {5, 0xFE}},
     {IDC_SONVERA_STANDARD},
     model::WriteDoor::ReadErrorMode,
     6,
     Concat(
         {Once(PprWrite(0, 0)), Once(QuietCommand(0x08, 0xC2)), Repeat(SonveraStandardWrite(), 6)}),
     kSonveraFailed,
     false},
};

class ApplyRetries : public SettingsTest, public ::testing::WithParamInterface<RetryCase> {};

// Each case must leave the panel asking for something the drive does not hold; otherwise the
// ignored writes go unnoticed and no retry takes place.
TEST_P(ApplyRetries, SixAttemptsAtMost) {
  const RetryCase& c = GetParam();
  model::SettingsImage image = model::DefaultImage();
  for (const auto& [index, value] : c.image) image[index] = value;
  StartWith(image);
  for (int id : c.clicks) window->Click(id);
  // Set after the panel is open and the clicks are made, so that the whole count is left for the
  // writes Apply sends.
  model.IgnoreWrites(kDrive, c.door, c.ignored);
  model.ClearRequests();
  // Starts from the opposite of the expected result, so a run that leaves the flag untouched fails
  // in both the succeeding and the failing cases.
  dialog->ApplySucceeded = !c.succeeded;
  window->Click(IDC_APPLY);
  settings_test::ExpectWire(Wire(), Concat({ProbeNoDisc(), c.want}));
  EXPECT_EQ(Shown(), c.log);
  EXPECT_EQ(dialog->ApplySucceeded, c.succeeded);
}

INSTANTIATE_TEST_SUITE_P(Doors, ApplyRetries, ::testing::ValuesIn(kRetries),
                         [](const auto& row) { return std::string(row.param.name); });

// A quiet-drive mode that six checks do not confirm: after the pause the
// fallback goes out twice, no line is shown, and the read-error write after
// it still goes to buffer offset 0.
struct QuietFailureCase {
  // Every row starts in a mode other than the one clicked. That is why Quiet alone starts from 0:
  // asking for mode 2 with 2 already in the drive would pass the first check and never reach the
  // fallback.
  const char* name;
  std::uint8_t imageMode;
  int click;
  // The save box is checked in these runs, so this is 0xC0 plus the mode: Persistent, mode 3,
  // gives 0xC3.
  std::uint8_t byte10;
  // Sent by a different command from the six tries, so it carries its own code for the same mode:
  // 0xFC stands for mode 3 here.
  std::uint8_t fallbackCode;
  // Equals the mode that was clicked. The ignored writes cannot have set it, so finding it in the
  // image shows that the fallback took effect.
  std::uint8_t modeAfter;
};

void PrintTo(const QuietFailureCase& c, std::ostream* os) { *os << c.name; }

const QuietFailureCase kQuietFailures[] = {
    {"Persistent", 2, IDC_QUIET_PERSISTENT, 0xC3, 0xFC, 3},
    {"Performance", 2, IDC_QUIET_PERFORMANCE, 0xC1, 0xFE, 1},
    {"Standard", 2, IDC_QUIET_STANDARD, 0xC0, 0xFD, 0},
    {"Quiet", 0, IDC_QUIET, 0xC2, 0xFF, 2},
};

class ApplyQuietFailure : public SettingsTest,
                          public ::testing::WithParamInterface<QuietFailureCase> {};

// A fallback that works does not turn the run into a success: the mode is right in the end, yet
// ApplySucceeded is false and neither "complete" nor a failure text appears.
TEST_P(ApplyQuietFailure, FallbackWrittenTwiceAndNoLine) {
  const QuietFailureCase& c = GetParam();
  // Starting in Master, level 8, makes the later Perfect write visible, because byte 5 has to
  // change from 8 to 0xFE.
  StartWith(Image({{2, c.imageMode}, {4, 1}, {5, 8}}));
  // Shortens the one-second pause; every command still finishes well within
  // the shortened wait for its worker.
  native_hooks::SetTimeScale(0.2);
  window->Click(c.click);
  window->Click(IDC_SONVERA_PERFECT);
  // Blocks just the first command form for all six tries. The fallback uses another form and still
  // reaches the drive.
  model.IgnoreWrites(kDrive, model::WriteDoor::QuietCdb, 6);
  model.ClearRequests();
  dialog->ApplySucceeded = true;
  const auto before = std::chrono::steady_clock::now();
  window->Click(IDC_APPLY);
  // The pause before the fallback: a sleep lasts at least what it asks for.
  EXPECT_GE(std::chrono::steady_clock::now() - before,
            std::chrono::milliseconds(native_hooks::ScaleMs(1000)));
  // The two fallbacks stand next to each other with no read between or after them, unlike the
  // other writes, so the wire alone does not show whether they worked.
  settings_test::ExpectWire(Wire(),
                            Concat({ProbeNoDisc(),
                                    Once(PprWrite(0, 0)),
                                    Repeat(QuietCommand(0x08, c.byte10), 6),
                                    {QuietFallback(c.fallbackCode), QuietFallback(c.fallbackCode)},
                                    Once(SonveraPerfectWrite())}));
  EXPECT_EQ(Shown(), "");
  EXPECT_FALSE(dialog->ApplySucceeded);
  const model::SettingsImage now = model.Image(kDrive);
  EXPECT_EQ(now[2], c.modeAfter) << "the fallback reached the drive";
  // The read-error write follows the failed quiet-drive mode and must still land, so a failure
  // does not end the run early.
  EXPECT_EQ(now[5], 0xFE);
}

INSTANTIATE_TEST_SUITE_P(Modes, ApplyQuietFailure, ::testing::ValuesIn(kQuietFailures),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SettingsTest, ApplyFallbackIsWrittenEvenWhenItFails) {
  StartWith(model::DefaultImage());
  native_hooks::SetTimeScale(0.2);
  // The default image holds mode 2, so asking for mode 0 makes the ignored commands fail their
  // checks and leads to the fallback.
  window->Click(IDC_QUIET_STANDARD);
  model.IgnoreWrites(kDrive, model::WriteDoor::QuietCdb, 6);
  model.FailCommand(kDrive, model::kOpWriteBuffer, model::kStatusCheckCondition, {0x05, 0x26, 0x00},
                    1);
  model.ClearRequests();
  // The first write buffer is Peak Power Reducer's: its write fails but the
  // drive already holds OFF, so its check passes.
  window->Click(IDC_APPLY);
  settings_test::ExpectWire(Wire(), Concat({ProbeNoDisc(),
                                            Once(PprWrite(0, 0)),
                                            Repeat(QuietCommand(0x08, 0xC0), 6),
                                            {QuietFallback(0xFD), QuietFallback(0xFD)},
                                            Once(SonveraStandardWrite())}));
  EXPECT_EQ(Shown(), "");
  EXPECT_FALSE(dialog->ApplySucceeded);
}

// Shows that one failure does not stop the settings after it. Performance is clicked while OFF is
// selected, so the quiet-drive mode would have been written had the drive's Peak Power Reducer
// turned off.
TEST_F(SettingsTest, ApplyShowsEveryFailureLineInOrderAndStillWritesTheRest) {
  StartWith(Image({{17, 1}}));
  window->Click(IDC_PPR_OFF);
  window->Click(IDC_QUIET_PERFORMANCE);
  window->Click(IDC_SONVERA_PERFECT);
  model.IgnoreWrites(kDrive, model::WriteDoor::PeakPower, 6);
  model.IgnoreWrites(kDrive, model::WriteDoor::ReadErrorMode, 6);
  model.ClearRequests();
  window->Click(IDC_APPLY);
  // The quiet-drive mode stays unwritten: the read-backs show Peak Power Reducer ON.
  settings_test::ExpectWire(
      Wire(), Concat({ProbeNoDisc(), Repeat(PprWrite(0, 0), 6), Repeat(SonveraPerfectWrite(), 6)}));
  // The two texts run together without a separator, in the order the settings are tried.
  EXPECT_EQ(Shown(), std::string(kPprFailed) + kSonveraFailed);
  EXPECT_FALSE(dialog->ApplySucceeded);
  // Still the default mode 2, although mode 1 was chosen on the panel.
  EXPECT_EQ(model.Image(kDrive)[2], 2);
}

// Only the check's own read decides: a failed write that leaves the drive as
// asked passes, a good write whose read-back fails is tried again.
TEST_F(SettingsTest, ApplyChecksDecideByTheirOwnReadOnly) {
  StartWith(model::DefaultImage());
  // The poller reads with the same opcode as the checks, so it could use up the single read
  // failure queued below and leave Apply with none.
  StopPoller();
  // The drive starts in Standard Mode, so this choice gives the last write a real change to
  // confirm.
  window->Click(IDC_SONVERA_MASTER);
  model.FailCommand(kDrive, model::kOpWriteBuffer, model::kStatusCheckCondition, {0x05, 0x26, 0x00},
                    1);
  // Hits the quiet-drive command, which is sent with the 0xBB opcode and not as a write buffer. It
  // gets one attempt because mode 2 is both asked for and already held.
  model.FailCommand(kDrive, model::kOpSetCdSpeed, model::kStatusCheckCondition, {0x05, 0x24, 0x00},
                    1);
  model.FailCommand(kDrive, model::kOpReadBuffer, model::kStatusCheckCondition, {0x02, 0x04, 0x01},
                    1);
  model.ClearRequests();
  window->Click(IDC_APPLY);
  // PPR: the write fails, the read-back fails, then both succeed.
  // Quiet: the command fails but the drive already holds Quiet Mode.
  settings_test::ExpectWire(
      Wire(), Concat({ProbeNoDisc(), Repeat(PprWrite(0, 0), 2), Once(QuietCommand(0x08, 0xC2)),
                      Once(SonveraMasterWrite())}));
  EXPECT_EQ(Shown(), kComplete);
  EXPECT_TRUE(dialog->ApplySucceeded);
}

TEST_F(SettingsTest, ApplyRetriesASettingWhoseReadBackKeepsFailing) {
  StartWith(model::DefaultImage());
  StopPoller();
  // All six failures are spent on the Peak Power Reducer checks, so the two settings after it are
  // confirmed at their first try.
  model.FailCommand(kDrive, model::kOpReadBuffer, model::kStatusCheckCondition, {0x05, 0x24, 0x00},
                    6);
  model.ClearRequests();
  window->Click(IDC_APPLY);
  // The quiet-drive mode is still written although Peak Power Reducer failed. The drive held OFF
  // all along, and it is a state of ON, as in PprFailsSixTimes, that keeps the mode out of the
  // run.
  settings_test::ExpectWire(
      Wire(), Concat({ProbeNoDisc(), Repeat(PprWrite(0, 0), 6), Once(QuietCommand(0x08, 0xC2)),
                      Once(SonveraStandardWrite())}));
  EXPECT_EQ(Shown(), kPprFailed);
  EXPECT_FALSE(dialog->ApplySucceeded);
}

// With nothing to write, the probe's last command decides.
TEST_F(SettingsTest, ApplyWithNothingOfferedAndTheProbesLastCommandFailedShowsNothing) {
  // Each byte withdraws one setting: 16 at 0 removes Peak Power Reducer, 2 at 4 the quiet-drive
  // mode and 9 at 0 the read-error mode. No write is left to decide the outcome.
  StartWith(Image({{16, 0}, {2, 4}, {9, 0}}));
  model.ClearRequests();
  // Preset to true so that the check below proves Apply cleared it.
  dialog->ApplySucceeded = true;
  window->Click(IDC_APPLY);
  settings_test::ExpectWire(Wire(), ProbeNoDisc());
  EXPECT_EQ(Shown(), "");
  EXPECT_FALSE(dialog->ApplySucceeded);
}

TEST_F(SettingsTest, ApplyWithNothingOfferedAndTheProbesLastCommandGoodShowsComplete) {
  StartWith(Image({{16, 0}, {2, 4}, {9, 0}}));
  // A drive becoming ready on every tested command: the event query answers,
  // with no medium present, and is the last command.
  const model::Sense becomingReady{0x02, 0x04, 0x01};
  // Failures are queued per opcode and each is used once. The event query has none queued, so it
  // succeeds and ends the longer probe, which turns the empty run into "complete" where the test
  // above showed nothing.
  model.FailCommand(kDrive, model::kOpReadDiscInformation, model::kStatusCheckCondition,
                    becomingReady, 2);
  model.FailCommand(kDrive, model::kOpReadTrackInformation, model::kStatusCheckCondition,
                    becomingReady, 2);
  model.FailCommand(kDrive, model::kOpReadToc, model::kStatusCheckCondition, becomingReady, 1);
  model.FailCommand(kDrive, model::kOpTestUnitReady, model::kStatusCheckCondition, becomingReady,
                    1);
  model.ClearRequests();
  window->Click(IDC_APPLY);
  settings_test::ExpectWire(Wire(), ProbeFull());
  EXPECT_EQ(Shown(), kComplete);
  EXPECT_TRUE(dialog->ApplySucceeded);
}

struct DiscCase {
  const char* name;
  model::DiscState state;
};

void PrintTo(const DiscCase& c, std::ostream* os) { *os << c.name; }

class ApplyDiscPresent : public SettingsTest, public ::testing::WithParamInterface<DiscCase> {};

// All three choices differ from the drive, so any write that slipped through would alter the image
// as well as the wire.
TEST_P(ApplyDiscPresent, RefusesWithTheDiscMessageAndWritesNothing) {
  StartWith(Image({{17, 1}}));
  window->Click(IDC_PPR_OFF);
  window->Click(IDC_QUIET_PERFORMANCE);
  window->Click(IDC_SONVERA_MASTER);
  // Changed after the panel was opened without a disc, so Apply has to find the disc through its
  // own probe.
  model.SetDisc(kDrive, GetParam().state);
  window->SetText(IDC_STATUS_LOG, "shown before");
  AppendStatusText("queued before|");
  model.ClearRequests();
  dialog->ApplySucceeded = true;
  window->Click(IDC_APPLY);
  settings_test::ExpectWire(Wire(), ProbeFull());
  // The text is taken from the resources, and its opening is checked before use. If loading
  // returned an empty string, the comparison with Shown would otherwise hold without any message
  // having appeared.
  const std::string discText = LoadText(IDS_DISC_PRESENT);
  ASSERT_EQ(discText.rfind("A disc is in a drive or setting up a disc now.", 0), 0u);
  // The box is emptied, the earlier queued line stays queued.
  EXPECT_EQ(Shown(), "queued before|" + discText);
  EXPECT_FALSE(dialog->ApplySucceeded);
  // Compares the complete image with the starting one, so a change to a byte outside the three
  // settings is caught too.
  EXPECT_EQ(model.Image(kDrive), Image({{17, 1}}));
}

INSTANTIATE_TEST_SUITE_P(Discs, ApplyDiscPresent,
                         ::testing::Values(DiscCase{"DiscPresent", model::DiscState::DiscPresent},
                                           DiscCase{"DiscLoading", model::DiscState::DiscLoading}),
                         [](const auto& row) { return std::string(row.param.name); });

// An open tray must count as no disc: the probe is the short one, and all three settings are
// written as usual.
TEST_F(SettingsTest, ApplyOnAnOpenEmptyTrayWrites) {
  StartWith(model::DefaultImage());
  model.SetDisc(kDrive, model::DiscState::TrayOpen);
  model.ClearRequests();
  window->Click(IDC_APPLY);
  settings_test::ExpectWire(
      Wire(), Concat({ProbeNoDisc(), Once(PprWrite(0, 0)), Once(QuietCommand(0x08, 0xC2)),
                      Once(SonveraStandardWrite())}));
  EXPECT_EQ(Shown(), kComplete);
}

// On success both the text in the box and the line still queued disappear. The next test shows the
// contrast, where a failure leaves the queued line ahead of its own text.
TEST_F(SettingsTest, ApplySuccessDropsLinesQueuedBeforeIt) {
  StartWith(model::DefaultImage());
  window->SetText(IDC_STATUS_LOG, "shown before");
  AppendStatusText("queued before");
  window->Click(IDC_APPLY);
  EXPECT_EQ(Shown(), kComplete);
}

// The bar at the end of the queued line marks where it stops, since lines are joined as they are.
TEST_F(SettingsTest, ApplyFailureKeepsLinesQueuedBeforeIt) {
  StartWith(model::DefaultImage());
  window->Click(IDC_SONVERA_PERFECT);
  model.IgnoreWrites(kDrive, model::WriteDoor::ReadErrorMode, 6);
  AppendStatusText("queued before|");
  window->Click(IDC_APPLY);
  EXPECT_EQ(Shown(), std::string("queued before|") + kSonveraFailed);
}

// A failed quiet-drive mode gives the poller the widest opening: six tries, a pause with no
// command going out, then the fallbacks. If the drive were released between steps, a poller read
// would appear inside the run.
TEST_F(SettingsTest, ApplyHoldsTheDriveAgainstThePollerForTheWholeRun) {
  StartWith(model::DefaultImage());
  native_hooks::SetTimeScale(0.2);
  window->Click(IDC_QUIET_PERFORMANCE);
  // A long run: a failed quiet-drive mode with its pause.
  model.IgnoreWrites(kDrive, model::WriteDoor::QuietCdb, 6);
  model.ClearRequests();
  window->Click(IDC_APPLY);
  // Takes the raw list, poller reads included, because the point is where they fall among the
  // dialog's own commands.
  const auto all = model.Requests();
  ASSERT_FALSE(all.empty());
  // The dialog's requests form one unbroken run: no poller read between them.
  std::size_t first = all.size();
  // Together with first, this brackets the dialog's commands. If the list is poll, poll, write,
  // read, write, poll, then first is 2, last is 4 and the run is 3 long.
  std::size_t last = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // A 0x3C command with 0x00 in its second byte counts as the poller's. The dialog's own checks
    // use 0x3C too but must carry another second byte, or the loop below would report them.
    if (all[i].cdb[0] == 0x3C && all[i].cdb[1] == 0x00) continue;
    first = std::min(first, i);
    last = i;
  }
  for (std::size_t i = first; i <= last; ++i) {
    EXPECT_FALSE(all[i].cdb[0] == 0x3C && all[i].cdb[1] == 0x00) << "poller read at " << i;
  }
  // The length of the span must equal the number of dialog commands, which catches anything else
  // that got in between.
  EXPECT_EQ(last - first + 1, Wire().size());
}

// The checks, called directly: only the read's status and the one byte count.
struct CheckCase {
  const char* name;
  std::vector<std::pair<std::size_t, std::uint8_t>> image;
  int check;  // 0 Peak Power Reducer, 1 quiet, 2 read-error
  std::uint8_t a;
  // Reaches just the read-error check, as the level to compare; the rows for the other two checks
  // leave it at 0.
  std::uint8_t b;
  bool passes;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// A byte of 0xFF passes whatever was asked, while other unexpected values fail: 2 against OFF, or
// 4 against mode 0. For the read-error mode, a request for Master or Perfect compares the level in
// byte 5 and ignores byte 4, so 0 and 8 pass for Master. Standard does the reverse and passes with
// byte 5 at 0xFE.
const CheckCase kChecks[] = {
    {"PprOnMatches", {{17, 1}}, 0, 1, 0, true},
    {"PprOnAgainstOff", {{17, 0}}, 0, 1, 0, false},
    {"PprOffMatches", {{17, 0}}, 0, 0, 0, true},
    {"PprOffAgainstOn", {{17, 1}}, 0, 0, 0, false},
    {"PprOffAgainst2", {{17, 2}}, 0, 0, 0, false},
    {"PprFFPassesOn", {{17, 0xFF}}, 0, 1, 0, true},
    {"PprFFPassesOff", {{17, 0xFF}}, 0, 0, 0, true},
    {"QuietMatches", {{2, 3}}, 1, 3, 0, true},
    {"QuietDiffers", {{2, 2}}, 1, 3, 0, false},
    {"QuietFFPasses", {{2, 0xFF}}, 1, 0, 0, true},
    {"QuietCode4Fails", {{2, 4}}, 1, 0, 0, false},
    {"MasterLevel8", {{4, 0}, {5, 8}}, 2, 1, 8, true},
    {"MasterAgainstFE", {{4, 1}, {5, 0xFE}}, 2, 1, 8, false},
    {"PerfectLevelFE", {{4, 0}, {5, 0xFE}}, 2, 1, 0xFE, true},
    {"PerfectAgainst8", {{4, 1}, {5, 8}}, 2, 1, 0xFE, false},
    {"StandardLooksAtByte4Only", {{4, 0}, {5, 0xFE}}, 2, 0, 0, true},
    {"StandardAgainstEngaged", {{4, 1}, {5, 0}}, 2, 0, 0, false},
};

// Calls one check directly, without Apply's probe, write or retries. Any selector other than 0 or
// 1 means the read-error check.
bool RunCheck(CBaseDlg& dialog, const CheckCase& c) {
  switch (c.check) {
    case 0:
      return dialog.CheckPeakPowerReducer(c.a);
    case 1:
      return dialog.CheckQuietMode(c.a);
    default:
      return dialog.CheckReadErrorMode(c.a, c.b);
  }
}

class SettingsChecks : public SettingsTest, public ::testing::WithParamInterface<CheckCase> {
 protected:
  // The order matters: the panel opens on the default image, polling stops, and then the case's
  // image is put in. The new bytes can therefore reach the dialog through the check's own read and
  // not from the panel's start.
  void SetUp() override {
    SettingsTest::SetUp();
    StartWith(model::DefaultImage());
    StopPoller();
    model::SettingsImage image = model::DefaultImage();
    for (const auto& [index, value] : GetParam().image) image[index] = value;
    model.SetImage(kDrive, image);
  }
};

// A check sends one read and decides; repeating is left to Apply, so even a failing case must show
// a single command.
TEST_P(SettingsChecks, DecideByTheirByte) {
  EXPECT_EQ(RunCheck(*dialog, GetParam()), GetParam().passes);
  settings_test::ExpectWire(Wire(), {SettingsRead()});
}

TEST_P(SettingsChecks, FailWhenTheReadFails) {
  // The image's bytes reach InBuffer first, so only the status can fail it.
  if (GetParam().passes) {
    ASSERT_TRUE(RunCheck(*dialog, GetParam()));
  }
  model.FailCommand(kDrive, model::kOpReadBuffer, model::kStatusCheckCondition, {0x02, 0x04, 0x01},
                    1);
  // For a passing row the buffer already holds matching bytes, so the result has to come from the
  // status. For the other rows the bytes would fail as well.
  EXPECT_FALSE(RunCheck(*dialog, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsChecks, ::testing::ValuesIn(kChecks),
                         [](const auto& row) { return std::string(row.param.name); });

// The command forms on their own.
TEST(SettingsForms, QuietModeCdbForEveryModeAndSaveChoice) {
  // Covers the four modes with both save choices. Mode 3 saved gives 0x08 in byte 1 and 0xC3 in
  // byte 10; mode 1 unsaved gives 0x00 and 0x81.
  for (std::uint8_t mode = 0; mode < 4; ++mode) {
    for (bool save : {false, true}) {
      std::uint8_t cdb[12];
      // Filled with a value that appears nowhere in the expected command, so a byte the function
      // leaves unwritten shows up as AA instead of passing as a zero.
      std::memset(cdb, 0xAA, sizeof(cdb));
      QuietModeCdb(mode, save, cdb);
      const std::uint8_t want[12] = {
          0xBB, static_cast<std::uint8_t>(save ? 0x08 : 0x00),          0, 0, 0, 0, 0, 0, 0,
          0,    static_cast<std::uint8_t>((save ? 0xC0 : 0x80) + mode), 0};
      EXPECT_EQ(settings_test::Hex(cdb, 12), settings_test::Hex(want, 12))
          << "mode " << int{mode} << " save " << save;
    }
  }
}

// Modes 0 to 3 follow 0xFC + (mode + 1) % 4, so 3 wraps round to 0xFC and 0 gives 0xFD. Values
// outside that range do not follow it: 4 and 0xFF both give 0xFF, the code for mode 2.
TEST(SettingsForms, FallbackCodes) {
  const std::pair<std::uint8_t, std::uint8_t> table[] = {{0, 0xFD}, {1, 0xFE}, {2, 0xFF},
                                                         {3, 0xFC}, {4, 0xFF}, {0xFF, 0xFF}};
  for (const auto& [mode, code] : table) {
    EXPECT_EQ(QuietFallbackCode(mode), code) << "mode " << int{mode};
  }
}

}  // namespace
