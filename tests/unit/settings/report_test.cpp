// The "Check setting" report: the lines for each settings image, the flags it
// derives, what it sends, and what it shows when the drive cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/settings_read_fault.h"
#include "tests/unit/settings/settings_fixture.h"

namespace {

using settings_test::Image;
using settings_test::kDrive;
using settings_test::SettingsRead;
using settings_test::SettingsTest;

// The four values keep this order because the table rows and FlagsOf fill them by position: {true,
// false, true, true} means Peak Power Reducer offered, quiet controls out of use, quiet mode
// offered, read-error mode offered. Swapping two fields would still compile and silently change
// what every row expects.
struct Flags {
  bool peakPowerSupported;
  bool quietControlsActive;
  bool quietSupported;
  bool readErrorModeSupported;
};

Flags FlagsOf(const CBaseDlg& dialog) {
  return {dialog.PeakPowerSupported, dialog.QuietControlsActive, dialog.QuietSupported,
          dialog.ReadErrorModeSupported};
}

// Plants known values in the dialog before a click, so that a flag the report forgets to set shows
// up as a mismatch instead of passing by luck.
void SetFlags(CBaseDlg& dialog, const Flags& flags) {
  dialog.PeakPowerSupported = flags.peakPowerSupported;
  dialog.QuietControlsActive = flags.quietControlsActive;
  dialog.QuietSupported = flags.quietSupported;
  dialog.ReadErrorModeSupported = flags.readErrorModeSupported;
}

Flags Inverse(const Flags& f) {
  return {!f.peakPowerSupported, !f.quietControlsActive, !f.quietSupported,
          !f.readErrorModeSupported};
}

// Each flag has its own EXPECT, so one wrong flag does not hide the others, and the streamed name
// tells which one failed.
void ExpectFlags(const Flags& got, const Flags& want) {
  EXPECT_EQ(got.peakPowerSupported, want.peakPowerSupported) << "PeakPowerSupported";
  EXPECT_EQ(got.quietControlsActive, want.quietControlsActive) << "QuietControlsActive";
  EXPECT_EQ(got.quietSupported, want.quietSupported) << "QuietSupported";
  EXPECT_EQ(got.readErrorModeSupported, want.readErrorModeSupported) << "ReadErrorModeSupported";
}

// Written out here and not loaded from the resources, so a changed English text fails these tests.
// kDisabled belongs to a quiet line barred by Peak Power Reducer ON, kNotSupported to a setting
// the drive does not offer; with both reasons present, as in PprOnQuietNotOffered, kDisabled wins.
constexpr char kOn[] = "ON";
constexpr char kOff[] = "OFF";
constexpr char kNotSupported[] = "This function is not supported";
constexpr char kDisabled[] = "This function is disable";
constexpr char kStandard[] = "Standard Mode";
constexpr char kPerformance[] = "Performance Mode";
constexpr char kQuiet[] = "Quiet Mode";
constexpr char kPersistent[] = "Persistent Quiet Mode";
constexpr char kMaster[] = "Master Mode";
constexpr char kPerfect[] = "Perfect Mode";

// One drive image and what must come of it: the three report values and the four flags. The bytes
// are pairs of index and value, and those not named keep their default.
struct ReportCase {
  const char* name;
  std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // over the default image
  const char* ppr;
  const char* quiet;
  const char* sonvera;
  Flags flags;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// Default image: quiet byte 2 = 2, read-error bytes 4, 5 = 0, 9 = 1, Peak
// Power Reducer bytes 16 = 1, 17 = 0.
const ReportCase kReportCases[] = {
    {"PprOn", {{16, 1}, {17, 1}}, kOn, kDisabled, kStandard, {true, false, true, true}},
    {"PprOnQuietNotOffered",
     {{17, 1}, {2, 4}},
     kOn,
     kDisabled,
     kStandard,
     {true, false, false, true}},
    {"PprOnQuietFF", {{17, 1}, {2, 0xFF}}, kOn, kDisabled, kStandard, {true, false, false, true}},
    {"PprOnPersistent", {{17, 1}, {2, 3}}, kOn, kDisabled, kStandard, {true, false, true, true}},
    {"PprOff", {{17, 0}}, kOff, kQuiet, kStandard, {true, true, true, true}},
    {"PprStateFFIsOff", {{17, 0xFF}}, kOff, kQuiet, kStandard, {true, true, true, true}},
    {"PprState2IsOff", {{17, 2}}, kOff, kQuiet, kStandard, {true, true, true, true}},
    {"PprNotOffered",
     {{16, 0}, {17, 1}},
     kNotSupported,
     kQuiet,
     kStandard,
     {false, true, true, true}},
    {"PprOfferedByteOnlyOne",
     {{16, 2}, {17, 1}},
     kNotSupported,
     kQuiet,
     kStandard,
     {false, true, true, true}},
    {"QuietStandard", {{2, 0}}, kOff, kStandard, kStandard, {true, true, true, true}},
    {"QuietPerformance", {{2, 1}}, kOff, kPerformance, kStandard, {true, true, true, true}},
    {"QuietQuiet", {{2, 2}}, kOff, kQuiet, kStandard, {true, true, true, true}},
    {"QuietPersistent", {{2, 3}}, kOff, kPersistent, kStandard, {true, true, true, true}},
    {"QuietCode4", {{2, 4}}, kOff, kNotSupported, kStandard, {true, true, false, true}},
    {"QuietCodeFF", {{2, 0xFF}}, kOff, kNotSupported, kStandard, {true, true, false, true}},
    {"SonveraNotOffered",
     {{9, 0}, {4, 1}, {5, 0xFE}},
     kOff,
     kQuiet,
     kNotSupported,
     {true, true, true, false}},
    {"SonveraStandard", {{4, 0}, {5, 0}}, kOff, kQuiet, kStandard, {true, true, true, true}},
    {"SonveraByte4DecidesFirst",
     {{4, 0}, {5, 0xFE}},
     kOff,
     kQuiet,
     kStandard,
     {true, true, true, true}},
    {"SonveraMasterLevel0", {{4, 1}, {5, 0}}, kOff, kQuiet, kMaster, {true, true, true, true}},
    {"SonveraMasterLevel8", {{4, 1}, {5, 8}}, kOff, kQuiet, kMaster, {true, true, true, true}},
    {"SonveraPerfect", {{4, 1}, {5, 0xFE}}, kOff, kQuiet, kPerfect, {true, true, true, true}},
    {"SonveraPerfectAnyEngagedByte",
     {{4, 0x40}, {5, 0xFE}},
     kOff,
     kQuiet,
     kPerfect,
     {true, true, true, true}},
    {"SonveraOfferedByte2",
     {{9, 2}, {4, 1}, {5, 8}},
     kOff,
     kQuiet,
     kMaster,
     {true, true, true, true}},
    {"NothingOffered",
     {{16, 0}, {2, 4}, {9, 0}},
     kNotSupported,
     kNotSupported,
     kNotSupported,
     {false, true, false, false}},
};

// Runs every row twice, once through the Check setting button and once through the program's
// start, so both ways to a report must agree on the text and the flags.
class ReportImages : public SettingsTest, public ::testing::WithParamInterface<ReportCase> {
 protected:
  // Pairs are applied in order over a fresh default image, so a later pair for the same index
  // would win. PprOnQuietFF changes bytes 17 and 2 only; bytes 4 and 9 stay 0 and 1, which is why
  // its last line reads Standard Mode.
  model::SettingsImage CaseImage() const {
    model::SettingsImage image = model::DefaultImage();
    for (const auto& [index, value] : GetParam().bytes) image[index] = value;
    return image;
  }
};

TEST_P(ReportImages, CheckSettingReportsTheImageAndSetsTheFlags) {
  const ReportCase& c = GetParam();
  StartWith(model::DefaultImage());
  // The image changes after the start has read the default one. A report built from what the start
  // remembered would show the default values and fail for the rows that differ from them.
  model.SetImage(kDrive, CaseImage());
  // Every flag starts opposite to what the report must leave.
  SetFlags(*dialog, Inverse(c.flags));
  window->Click(IDC_CHECK_SETTING);
  // One click costs exactly one settings read: a second read, or none at all, fails here.
  settings_test::ExpectWire(Wire(), {SettingsRead()});
  EXPECT_EQ(Shown(), testenv::Report(c.ppr, c.quiet, c.sonvera));
  ExpectFlags(FlagsOf(*dialog), c.flags);
  // The report reads; it never writes.
  EXPECT_EQ(model.Image(kDrive), CaseImage());
}

// Here the drive holds the case's image before the dialog starts, and nothing is clicked: the
// start itself must read the drive, queue the report and set the flags.
TEST_P(ReportImages, TheStartReportsTheImage) {
  const ReportCase& c = GetParam();
  model::DriveSpec spec = model::MakerDriveSpec();
  spec.image = CaseImage();
  model.AddDrive(kDrive, spec);
  Start();
  EXPECT_EQ(Shown(), testenv::Report(c.ppr, c.quiet, c.sonvera));
  ExpectFlags(FlagsOf(*dialog), c.flags);
}

// The row's name becomes the end of the test's name, so names must be unique and made of letters,
// digits or underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Images, ReportImages, ::testing::ValuesIn(kReportCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Byte 9 is judged in two ways. With the value 2 the report and ReadErrorModeSupported count the
// mode as offered, while the panel keeps its three buttons disabled. Byte 16 differs: there the
// report itself takes 2 as not offered, see PprOfferedByteOnlyOne.
TEST_F(SettingsTest, ReportOfferedByte2IsShownWhileThePanelTreatsItAsNotOffered) {
  StartWith(Image({{9, 2}, {4, 1}, {5, 0xFE}}));
  EXPECT_TRUE(dialog->ReadErrorModeSupported);
  for (int id : {IDC_SONVERA_STANDARD, IDC_SONVERA_MASTER, IDC_SONVERA_PERFECT}) {
    EXPECT_FALSE(window->Enabled(id)) << id;
  }
  window->Click(IDC_CHECK_SETTING);
  EXPECT_EQ(Shown(), testenv::Report(kOff, kQuiet, kPerfect));
}

TEST_F(SettingsTest, ReportIsInTheUsersLanguage) {
  SetUiLanguage(UiLanguage::Japanese);
  StartWith(Image({{17, 1}, {4, 1}, {5, 0xFE}}));
  window->Click(IDC_CHECK_SETTING);
  std::string want;
  // The expected text is put together while Japanese is still set, since LoadText follows the
  // current language. Bytes 17 = 1, 4 = 1 and 5 = 0xFE select the ON, disabled and Perfect texts.
  for (std::uint32_t id :
       {IDS_REPORT_HEADING, IDS_LINE_END, IDS_PPR_LABEL, IDS_PPR_ON, IDS_LINE_END, IDS_QUIET_LABEL,
        IDS_QUIET_DISABLED, IDS_LINE_END, IDS_SONVERA_LABEL, IDS_SONVERA_PERFECT}) {
    want += LoadText(id);
  }
  // Taken before the switch back to English, so that the lines are drained under the language
  // being tested.
  const std::string shown = Shown();
  EXPECT_EQ(shown, want);
  SetUiLanguage(UiLanguage::English);
  // Guards the comparison above: if the Japanese texts fell back to English, both sides would
  // still be equal, and only this line would notice.
  EXPECT_NE(shown, testenv::Report(kOn, kDisabled, kPerfect));
}

// The report's lines come one per timer tick: ten entries, each "\r\n" its own.
TEST_F(SettingsTest, ReportIsTenEntriesShownOnePerTick) {
  StartWith(Image({{17, 1}}));
  window->Click(IDC_CHECK_SETTING);
  // Handling the posted messages alone must show nothing; the box is empty until the first timer
  // tick.
  window->HandleAllPosted();
  EXPECT_EQ(window->Text(IDC_STATUS_LOG), "");
  const std::vector<std::string> entries = {"Current drive setting",
                                            "\r\n",
                                            "Peak Power Reducer : ",
                                            "ON",
                                            "\r\n",
                                            "Quiet drive function : ",
                                            "This function is disable",
                                            "\r\n",
                                            "SONVERA : ",
                                            "Standard Mode"};
  std::string want;
  for (const std::string& entry : entries) {
    // Reads 1 however many entries wait, so it says only that something is left. It must hold
    // before each of the ten ticks, and an ASSERT ends the test at once if the queue runs out
    // early.
    ASSERT_EQ(HasPendingStatus(), 1);
    window->TimerTick();
    want += entry;
    EXPECT_EQ(window->Text(IDC_STATUS_LOG), want);
  }
  // Zero after the tenth tick proves that no eleventh entry, such as a closing line end, was
  // queued.
  EXPECT_EQ(HasPendingStatus(), 0);
}

// Old text can be in three places: set in the box, moved there by a tick, or still queued. The
// click must clear the box and the queue alike, or one of the three would stand before the new
// report.
TEST_F(SettingsTest, CheckSettingWhileLinesAreQueuedShowsOnlyTheNewReport) {
  StartWith(model::DefaultImage());
  window->SetText(IDC_STATUS_LOG, "earlier report");
  AppendStatusText("queued one");
  AppendStatusText("queued two");
  window->TimerTick();  // "queued one" reaches the box
  window->Click(IDC_CHECK_SETTING);
  EXPECT_EQ(Shown(), testenv::Report(kOff, kQuiet, kStandard));
}

TEST_F(SettingsTest, CheckSettingAfterAFailedApplyDropsItsQueuedLine) {
  StartWith(model::DefaultImage());
  window->Click(IDC_SONVERA_MASTER);
  // Six is the number of times a setting is tried. With fewer writes ignored, a later try would
  // succeed and no failure line would be queued.
  model.IgnoreWrites(kDrive, model::WriteDoor::ReadErrorMode, 6);
  window->Click(IDC_APPLY);
  // Without a waiting line the test would prove nothing, so this is an ASSERT.
  ASSERT_EQ(HasPendingStatus(), 1);  // "Cannot setting Sonvera."
  window->Click(IDC_CHECK_SETTING);
  EXPECT_EQ(Shown(), testenv::Report(kOff, kQuiet, kStandard));
}

// After the user's own ON click, Check setting takes QuietControlsActive from
// the drive again.
TEST_F(SettingsTest, CheckSettingTakesQuietControlsActiveFromTheDriveAgain) {
  // The ON click changes only the panel and the flag. Nothing is applied, so byte 17 in the drive
  // is still 0, and the report must turn the flag back to true.
  StartWith(model::DefaultImage());
  window->Click(IDC_PPR_ON);
  EXPECT_FALSE(dialog->QuietControlsActive);
  window->Click(IDC_CHECK_SETTING);
  EXPECT_EQ(Shown(), testenv::Report(kOff, kQuiet, kStandard));
  EXPECT_TRUE(dialog->QuietControlsActive);
}

struct ReadFault {
  const char* name;
  model::Fault fault;
};

void PrintTo(const ReadFault& f, std::ostream* os) { *os << f.name; }

// Builds a fault on READ BUFFER. The sense bytes matter only with a check condition, so the busy
// and failed-call cases pass them empty.
model::Fault ReadFaultOf(model::FaultKind kind, std::uint8_t status, model::Sense sense) {
  model::Fault fault;
  fault.kind = kind;
  fault.opcode = model::kOpReadBuffer;
  fault.scsiStatus = status;
  fault.sense = sense;
  return fault;
}

// In three cases the drive answers with a failing status, in the last the call to it fails
// outright. All must end in the same text and the same panel.
const ReadFault kReadFaults[] = {
    {"IllegalRequest",
     ReadFaultOf(model::FaultKind::Fail, model::kStatusCheckCondition, {0x05, 0x24, 0x00})},
    {"NotReady",
     ReadFaultOf(model::FaultKind::Fail, model::kStatusCheckCondition, {0x02, 0x04, 0x01})},
    {"Busy", ReadFaultOf(model::FaultKind::Fail, model::kStatusBusy, {})},
    {"PassThroughCallFails", ReadFaultOf(model::FaultKind::IoctlFail, 0, {})},
};

class ReportReadFailure : public SettingsTest, public ::testing::WithParamInterface<ReadFault> {};

TEST_P(ReportReadFailure, ShowsUnexpectedErrorAndOffersNothingUntilAGoodRead) {
  // This image gives {true, false, true, true}, the exact opposite of the {false, true, false,
  // false} expected after the failure, so any flag left untouched is caught.
  StartWith(Image({{17, 1}, {2, 1}, {4, 1}, {5, 8}}));
  StopPoller();
  ExpectFlags(FlagsOf(*dialog), {true, false, true, true});
  // A different image now, which a failed read must not reach the flags from.
  model.SetImage(kDrive, Image({{16, 0}, {2, 4}, {9, 0}}));
  model.AddFault(kDrive, GetParam().fault);
  window->Click(IDC_CHECK_SETTING);
  settings_test::ExpectWire(Wire(), {SettingsRead()});
  EXPECT_EQ(Shown(), "Current drive setting\r\nunexpected error");
  // Nothing the last good read showed may be written now: the panel goes off
  // as after a failed panel read, and the flags offer nothing.
  ExpectFlags(FlagsOf(*dialog), {false, true, false, false});
  for (int id : testenv::kPanelOffList) EXPECT_FALSE(window->Enabled(id)) << id;

  // Picking the drive again reads it again and reports it.
  model.ClearRequests();
  window->PickRow(IDC_DRIVE_LIST, 0);
  dialog->StopStatusPoller();
  EXPECT_EQ(Shown(), testenv::Report(kNotSupported, kNotSupported, kNotSupported));
  ExpectFlags(FlagsOf(*dialog), {false, true, false, false});
  // The flags are the same here as after the failed read, now because the drive offers nothing.
  // The report text and the enabled Apply button are what tell the good read from the failed one.
  EXPECT_TRUE(window->Enabled(IDC_APPLY));
}

// A drive whose panel read works and whose report read then fails: what the
// previous drive offered must not decide what reaches this one.
TEST_F(SettingsTest, AFailedReportReadOnAnotherDriveWritesNothingTheDriveDidNotOffer) {
  // Byte 2 keeps its default, so this drive does offer the quiet-drive mode. The first drive
  // offers all three settings, which makes any flag carried over from it visible.
  model::DriveSpec second = model::MakerDriveSpec();
  second.image = Image({{16, 0}, {9, 0}});  // neither Peak Power Reducer nor the read-error mode
  model.AddDrive('H', second);
  StartWith(Image({}));
  ExpectFlags(FlagsOf(*dialog), {true, true, true, true});
  ASSERT_EQ(window->Rows(IDC_DRIVE_LIST).size(), 2u);

  // The 2 picks the second settings read of H: the panel's read passes and the report's read
  // fails.
  probe::SettingsReadFault device(model, 'H', 2);
  SetDeviceService(&device);
  window->PickRow(IDC_DRIVE_LIST, 1);
  dialog->StopStatusPoller();
  EXPECT_EQ(Shown(), "Current drive setting\r\nunexpected error");
  ExpectFlags(FlagsOf(*dialog), {false, true, false, false});
  EXPECT_FALSE(window->Enabled(IDC_APPLY));
  EXPECT_FALSE(window->Enabled(IDC_RESTORE_DEFAULTS));

  // Even when run regardless of the panel, neither sequence writes to H.
  model.ClearRequests();
  // Called directly because a click on a disabled button would not get this far; the sequences
  // themselves must hold back the writes.
  dialog->ApplySettings();
  dialog->RestoreFactoryDefaults();
  const std::string shown = Shown();
  for (const auto& r : model.RequestsTo('H')) {
    EXPECT_NE(r.cdb[0], 0x3B) << "no WRITE BUFFER";
    EXPECT_NE(r.cdb[0], 0xBB) << "no quiet-drive command";
  }
  // A setting that is held back is not a setting that failed, so no failure line may appear
  // either.
  EXPECT_EQ(shown.find("Cannot setting"), std::string::npos) << shown;
  // The fault device is a local object, so the model must be back in place before it goes out of
  // scope.
  SetDeviceService(&model);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReportReadFailure, ::testing::ValuesIn(kReadFaults),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
