// The settings panel: how the controls follow the drive's settings image, the
// Peak Power Reducer ON and OFF rules, the descriptions and their colour.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/messages.h"
#include "settings/settings.h"
#include "tests/support/device_probe.h"
#include "tests/support/env.h"

namespace {

using testenv::IsPollerRead;
using testenv::kPanelOffList;

// The order of the state strings below.
constexpr int kPanelControls[] = {IDC_PPR_ON,
                                  IDC_PPR_OFF,
                                  IDC_PPR_SAVE,
                                  IDC_QUIET,
                                  IDC_QUIET_PERSISTENT,
                                  IDC_QUIET_STANDARD,
                                  IDC_QUIET_PERFORMANCE,
                                  IDC_QUIET_SAVE,
                                  IDC_APPLY,
                                  IDC_RESTORE_DEFAULTS,
                                  IDC_CHECK_SETTING,
                                  IDC_SONVERA_STANDARD,
                                  IDC_SONVERA_MASTER,
                                  IDC_SONVERA_PERFECT};

// Gives failure messages a readable control name; an id outside the table still prints as
// "control" instead of a null pointer.
const char* Name(int id) {
  static const std::map<int, const char*> names = {
      {IDC_PPR_ON, "PPR ON"},
      {IDC_PPR_OFF, "PPR OFF"},
      {IDC_PPR_SAVE, "PPR save"},
      {IDC_QUIET, "Quiet"},
      {IDC_QUIET_PERSISTENT, "Persistent"},
      {IDC_QUIET_STANDARD, "Quiet Standard"},
      {IDC_QUIET_PERFORMANCE, "Performance"},
      {IDC_QUIET_SAVE, "quiet save"},
      {IDC_APPLY, "Apply"},
      {IDC_RESTORE_DEFAULTS, "Restore"},
      {IDC_CHECK_SETTING, "Check setting"},
      {IDC_SONVERA_STANDARD, "SONVERA Standard"},
      {IDC_SONVERA_MASTER, "SONVERA Master"},
      {IDC_SONVERA_PERFECT, "SONVERA Perfect"},
      {IDC_QUIET_DESC, "quiet description"},
      {IDC_SONVERA_DESC, "read-error description"},
  };
  const auto it = names.find(id);
  return it != names.end() ? it->second : "control";
}

// AddMaker shapes the drive's settings image before Start, the dialog reads that image, and
// ExpectPanel and Saved then compare the controls and the stored checks with it. Because the drive
// accesses go through the probe, TearDown can show that commands and poller reads did not overlap.
class PanelTest : public testenv::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    SetDeviceService(&probe);
  }

  void TearDown() override {
    Close();
    EXPECT_LE(probe.MaxInFlight(), 1) << "two requests reached the drive at once";
    EXPECT_EQ(probe.ClosesInFlight(), 0);
    DialogTest::TearDown();
  }

  // "E1" enabled and checked, "D0" disabled and unchecked, and so on, one per
  // control of kPanelControls, separated by blanks.
  void ExpectPanel(const std::string& states) {
    std::istringstream in(states);
    for (int id : kPanelControls) {
      std::string state;
      in >> state;
      // A list that is too short yields an empty token and stops here. ASSERT returns from this
      // helper alone, so the test that called it goes on with its later checks.
      ASSERT_EQ(state.size(), 2u) << "bad state list: " << states;
      EXPECT_EQ(window->Enabled(id), state[0] == 'E') << Name(id) << " enabled";
      EXPECT_EQ(window->Check(id), state[1] - '0') << Name(id) << " check";
    }
  }

  // SavedQuietChecks holds Quiet, Persistent, Standard and the quiet save box, in that order.
  // Performance has no slot: when it is checked, the first three are 0. The values are copied to
  // an array so that EXPECT_EQ compares them one by one.
  std::array<std::uint8_t, 4> Saved() const {
    return {dialog->SavedQuietChecks[0], dialog->SavedQuietChecks[1], dialog->SavedQuietChecks[2],
            dialog->SavedQuietChecks[3]};
  }

  // Requests that did not come from the poller.
  std::size_t CommandCount() const {
    std::size_t n = 0;
    for (const auto& r : model.Requests()) n += IsPollerRead(r) ? 0 : 1;
    return n;
  }

  void AddMaker(char letter, const std::vector<std::pair<std::size_t, std::uint8_t>>& bytes,
                const std::string& product = "") {
    model.AddDrive(letter, model::DeviceKind::MakerDrive);
    for (const auto& [index, value] : bytes) model.SetImageByte(letter, index, value);
    // Vendor and revision match those of the default drive, so the product text alone decides
    // whether the model rule applies.
    if (!product.empty()) model.SetInquiry(letter, "VANTORA", product, "1.05", "M1 240115");
  }

  probe::DeviceProbe probe{model};
};

// ---- The panel after a good read, case by case ----

struct PanelCase {
  const char* name;
  std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // over the default image
  std::string product;
  const char* states;       // see ExpectPanel
  std::uint32_t quietText;  // 0: empty
  // False where Peak Power Reducer is ON. A quiet mode that is not offered empties the text but
  // leaves it enabled, so this cannot be derived from quietText.
  bool quietTextEnabled;
  std::uint32_t readErrorText;        // 0: empty
  std::array<std::uint8_t, 4> saved;  // Quiet, Persistent, Standard, quiet save
};

// Default image: Peak Power Reducer offered and OFF, Quiet Mode, read-error Standard Mode.
const PanelCase kPanelCases[] = {
    {"PprOnQuiet",
     {{16, 1}, {17, 1}, {2, 2}},
     "",
     "E1 E0 E0 D1 D0 D0 D0 D1 E0 E0 E0 E1 E0 E0",
     IDS_DESC_QUIET,
     false,
     IDS_DESC_SONVERA_STANDARD,
     {1, 0, 0, 1}},
    {"PprNotOffered",
     {{16, 0}, {17, 1}},
     "",
     "D0 D0 D0 E1 E0 E0 E0 E1 E0 E0 E0 E1 E0 E0",
     IDS_DESC_QUIET,
     true,
     IDS_DESC_SONVERA_STANDARD,
     {1, 0, 0, 1}},
    {"PprOffQuietStandard",
     {{2, 0}},
     "",
     "E0 E1 E0 E0 E0 E1 E0 E1 E0 E0 E0 E1 E0 E0",
     IDS_DESC_QUIET_STANDARD,
     true,
     IDS_DESC_SONVERA_STANDARD,
     {0, 0, 1, 1}},
    {"Performance",
     {{2, 1}},
     "",
     "E0 E1 E0 E0 E0 E0 E1 E1 E0 E0 E0 E1 E0 E0",
     IDS_DESC_PERFORMANCE,
     true,
     IDS_DESC_SONVERA_STANDARD,
     {0, 0, 0, 1}},
    {"Persistent",
     {{2, 3}},
     "",
     "E0 E1 E0 E0 E1 E0 E0 E1 E0 E0 E0 E1 E0 E0",
     IDS_DESC_PERSISTENT,
     true,
     IDS_DESC_SONVERA_STANDARD,
     {0, 1, 0, 1}},
    {"QuietNotOfferedFF",
     {{2, 0xFF}},
     "",
     "E0 E1 E0 D0 D0 D0 D0 D1 E0 D0 E0 E1 E0 E0",
     0,
     true,
     IDS_DESC_SONVERA_STANDARD,
     {0, 0, 0, 1}},
    {"QuietNotOffered4",
     {{2, 4}},
     "",
     "E0 E1 E0 D0 D0 D0 D0 E1 E0 E0 E0 E1 E0 E0",
     0,
     true,
     IDS_DESC_SONVERA_STANDARD,
     {0, 0, 0, 1}},
    {"PprOnQuietFF",
     {{17, 1}, {2, 0xFF}},
     "",
     "E1 E0 E0 D0 D0 D0 D0 D1 E0 D0 E0 E1 E0 E0",
     0,
     false,
     IDS_DESC_SONVERA_STANDARD,
     {0, 0, 0, 1}},
    {"ReadErrorNotOffered2",
     {{9, 2}, {4, 1}},
     "",
     "E0 E1 E0 E1 E0 E0 E0 E1 E0 E0 E0 D0 D0 D0",
     IDS_DESC_QUIET,
     true,
     0,
     {1, 0, 0, 1}},
    {"ReadErrorNotOffered0",
     {{9, 0}},
     "",
     "E0 E1 E0 E1 E0 E0 E0 E1 E0 E0 E0 D0 D0 D0",
     IDS_DESC_QUIET,
     true,
     0,
     {1, 0, 0, 1}},
    {"ReadErrorMaster",
     {{4, 1}, {5, 0x08}},
     "",
     "E0 E1 E0 E1 E0 E0 E0 E1 E0 E0 E0 E0 E1 E0",
     IDS_DESC_QUIET,
     true,
     IDS_DESC_SONVERA_MASTER,
     {1, 0, 0, 1}},
    {"ReadErrorPerfect",
     {{4, 1}, {5, 0xFE}},
     "",
     "E0 E1 E0 E1 E0 E0 E0 E1 E0 E0 E0 E0 E0 E1",
     IDS_DESC_QUIET,
     true,
     IDS_DESC_SONVERA_PERFECT,
     {1, 0, 0, 1}},
    {"ModelWithoutPersistent",
     {{2, 2}},
     "BD-RE MZK-481",
     "E0 E1 E0 E1 D0 E0 E0 E1 E0 E0 E0 E1 E0 E0",
     IDS_DESC_QUIET,
     true,
     IDS_DESC_SONVERA_STANDARD,
     {1, 0, 0, 1}},
    {"ModelWithoutPersistentSetToPersistent",
     {{2, 3}},
     "BD-RE MZK-481",
     "E0 E1 E0 E0 D1 E0 E0 E1 E0 E0 E0 E1 E0 E0",
     IDS_DESC_PERSISTENT,
     true,
     IDS_DESC_SONVERA_STANDARD,
     {0, 1, 0, 1}},
    {"ModelTextIsCaseSensitive",
     {{2, 2}},
     "BD-RE mzk-481",
     "E0 E1 E0 E1 E0 E0 E0 E1 E0 E0 E0 E1 E0 E0",
     IDS_DESC_QUIET,
     true,
     IDS_DESC_SONVERA_STANDARD,
     {1, 0, 0, 1}},
};

class PanelImageTest : public PanelTest, public testing::WithParamInterface<PanelCase> {};

// In the cases, byte 16 offers Peak Power Reducer and byte 17 turns it ON. Byte 2 picks Standard,
// Performance, Quiet or Persistent for 0 to 3; 4 and 0xFF pick none, and 0xFF also disables the
// quiet save box and Restore. The read-error modes need 1 in byte 9; 0 and 2 disable all three.
// With byte 4 at 1, byte 5 gives Master for 0x08 and Perfect for 0xFE; with byte 4 at 0 the mode
// is Standard.
TEST_P(PanelImageTest, ControlsFollowTheSettingsImage) {
  const PanelCase& c = GetParam();
  AddMaker('E', c.bytes, c.product);
  Start();

  // For PprOnQuiet the list starts with E1 E0 E0: ON is checked, so the quiet group comes out as
  // D1 D0 D0 D0 D1, disabled with its checks kept. PprNotOffered has byte 17 at 1 as well, but
  // byte 16 at 0 wins: the first three are D0 and the quiet group stays usable.
  ExpectPanel(c.states);
  EXPECT_EQ(window->Text(IDC_QUIET_DESC), c.quietText == 0 ? "" : LoadText(c.quietText));
  EXPECT_EQ(window->Enabled(IDC_QUIET_DESC), c.quietTextEnabled);
  EXPECT_EQ(window->Text(IDC_SONVERA_DESC), c.readErrorText == 0 ? "" : LoadText(c.readErrorText));
  // The refresh stores the quiet checks even when ON has disabled the controls, so a later OFF has
  // something to put back.
  EXPECT_EQ(Saved(), c.saved);
  // The refresh leaves the flags to the report that follows it.
  EXPECT_EQ(dialog->QuietControlsActive, !(c.states[0] == 'E' && c.states[1] == '1'));
  EXPECT_TRUE(window->Enabled(IDC_DRIVE_LIST));
}

INSTANTIATE_TEST_SUITE_P(Cases, PanelImageTest, testing::ValuesIn(kPanelCases),
                         [](const testing::TestParamInfo<PanelCase>& param) {
                           // GoogleTest puts this name into the test's own name, so it must be
                           // unique and made of letters, digits or underscores.
                           return std::string(param.param.name);
                         });

// ---- The other rules ----

TEST_F(PanelTest, ReadErrorModeNotOfferedStillShowsInTheReport) {
  // Byte 9 at 2 takes the mode off the panel, while byte 4 at 0 still means Standard Mode; the
  // report names the mode without asking whether it is offered.
  AddMaker('E', {{9, 2}, {4, 0}});
  Start();
  EXPECT_FALSE(window->Enabled(IDC_SONVERA_STANDARD));
  EXPECT_EQ(window->Text(IDC_SONVERA_DESC), "");
  EXPECT_EQ(Log(), testenv::Report("OFF", "Quiet Mode", "Standard Mode"));
}

TEST_F(PanelTest, WithoutADriveThePanelIsOffAndNothingElseChanges) {
  AddMaker('E', {{2, 1}, {4, 1}, {5, 0xFE}});
  Start();
  dialog->StopStatusPoller();  // so that any request seen below is the refresh's
  Log();
  model.ClearRequests();
  const std::string quietText = window->Text(IDC_QUIET_DESC);
  const std::string readErrorText = window->Text(IDC_SONVERA_DESC);
  ASSERT_FALSE(quietText.empty());
  ASSERT_FALSE(readErrorText.empty());
  std::map<int, int> checks;
  for (int id : kPanelControls) checks[id] = window->Check(id);
  const std::string log = window->Text(IDC_STATUS_LOG);

  // Called with true, the refresh sends no read: it disables the panel's controls and leaves
  // checks, texts and the log as they were.
  dialog->RefreshSettingsPanel(true);

  for (int id : kPanelOffList) EXPECT_FALSE(window->Enabled(id)) << Name(id);
  for (int id : kPanelControls) EXPECT_EQ(window->Check(id), checks[id]) << Name(id);
  EXPECT_EQ(window->Text(IDC_QUIET_DESC), quietText);
  EXPECT_EQ(window->Text(IDC_SONVERA_DESC), readErrorText);
  EXPECT_EQ(HasPendingStatus(), 0);
  EXPECT_EQ(window->Text(IDC_STATUS_LOG), log);
  EXPECT_TRUE(model.Requests().empty());
  // Not part of the panel.
  EXPECT_TRUE(window->Enabled(IDC_DRIVE_LIST));
  EXPECT_TRUE(window->Enabled(kIdCancel));
}

TEST_F(PanelTest, AFailedReadTurnsThePanelOffUntilAGoodReadOnAnotherDrive) {
  AddMaker('E', {});
  AddMaker('H', {{2, 1}});
  // Discovery's identity read is a READ BUFFER too: the fault starts with the
  // start's own open of E, the second.
  probe.onOpen = [this](char letter, int nth) {
    if (letter == 'E' && nth == 2) {
      // The fault is sticky so that the reads after this open fail as well; it is set on E alone,
      // and H answers as usual.
      model.FailCommand('E', model::kOpReadBuffer, model::kStatusCheckCondition, {0x02, 0x04, 0x00},
                        model::kSticky);
    }
  };
  Start();
  probe.onOpen = nullptr;
  ASSERT_EQ(window->Text(IDC_DRIVE_LIST).substr(0, 3), "E: ");
  ExpectPanel("D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0 D0");
  EXPECT_EQ(window->Text(IDC_QUIET_DESC), "");
  EXPECT_EQ(window->Text(IDC_SONVERA_DESC), "");

  // Rows follow the drive letters, so row 1 is H. Its good read has to enable everything again and
  // check Performance, the seventh entry of the list.
  window->PickRow(IDC_DRIVE_LIST, 1);
  ExpectPanel("E0 E1 E0 E0 E0 E0 E1 E1 E0 E0 E0 E1 E0 E0");
  EXPECT_TRUE(window->Enabled(IDC_CHECK_SETTING));
  EXPECT_EQ(window->Text(IDC_QUIET_DESC), LoadText(IDS_DESC_PERFORMANCE));
}

TEST_F(PanelTest, ChangingToADriveWithoutTheReadErrorModeEmptiesItsDescription) {
  AddMaker('E', {{9, 1}, {4, 1}, {5, 0xFE}});
  AddMaker('H', {{9, 0}});
  Start();
  ASSERT_EQ(window->Text(IDC_SONVERA_DESC), LoadText(IDS_DESC_SONVERA_PERFECT));
  ASSERT_EQ(window->Check(IDC_SONVERA_PERFECT), kBstChecked);

  window->PickRow(IDC_DRIVE_LIST, 1);
  EXPECT_EQ(window->Text(IDC_SONVERA_DESC), "");
  // Perfect was checked for E. Disabling the three buttons is not enough: a check left behind
  // would show a mode that belongs to the other drive.
  for (int id : {IDC_SONVERA_STANDARD, IDC_SONVERA_MASTER, IDC_SONVERA_PERFECT}) {
    EXPECT_FALSE(window->Enabled(id)) << Name(id);
    EXPECT_EQ(window->Check(id), kBstUnchecked) << Name(id);
  }
}

TEST_F(PanelTest, OnThenOffGivesTheQuietControlsBackOnTheModelWithoutPersistentMode) {
  AddMaker('E', {{16, 1}, {17, 0}, {2, 2}}, "BD-RE MZK-481");
  Start();
  Log();
  ASSERT_FALSE(window->Enabled(IDC_QUIET_PERSISTENT));
  const std::size_t commands = CommandCount();
  // What ON keeps is the panel as the user left it, not as the refresh set it.
  window->Click(IDC_QUIET_STANDARD);
  // The refresh had checked the save box, so this click clears it. With Standard picked, the
  // values to save are Quiet 0, Persistent 0, Standard 1 and save 0.
  window->Click(IDC_QUIET_SAVE);
  Log();

  window->Click(IDC_PPR_ON);
  EXPECT_FALSE(dialog->QuietControlsActive);
  EXPECT_EQ(Saved(), (std::array<std::uint8_t, 4>{0, 0, 1, 0}));
  for (int id : {IDC_QUIET, IDC_QUIET_PERSISTENT, IDC_QUIET_STANDARD, IDC_QUIET_PERFORMANCE,
                 IDC_QUIET_SAVE, IDC_QUIET_DESC}) {
    EXPECT_FALSE(window->Enabled(id)) << Name(id);
  }
  EXPECT_EQ(window->Check(IDC_QUIET_STANDARD), kBstChecked);

  // Whatever changed meanwhile, OFF puts the saved checks back.
  window->SetCheck(IDC_QUIET_STANDARD, kBstUnchecked);
  // SetCheck changes the buttons without a click, so the saved values stay as ON left them. OFF
  // therefore has to overwrite three wrong values here: Standard 0, Quiet 1 and save 1.
  window->SetCheck(IDC_QUIET, kBstChecked);
  window->SetCheck(IDC_QUIET_SAVE, kBstChecked);
  window->Click(IDC_PPR_OFF);
  EXPECT_TRUE(dialog->QuietControlsActive);
  for (int id : {IDC_QUIET, IDC_QUIET_PERSISTENT, IDC_QUIET_STANDARD, IDC_QUIET_PERFORMANCE,
                 IDC_QUIET_SAVE, IDC_QUIET_DESC}) {
    // OFF enables the whole group, Persistent included, although the refresh had disabled that
    // button for this model.
    EXPECT_TRUE(window->Enabled(id)) << Name(id);
  }
  EXPECT_EQ(window->Check(IDC_QUIET), kBstUnchecked);
  EXPECT_EQ(window->Check(IDC_QUIET_PERSISTENT), kBstUnchecked);
  EXPECT_EQ(window->Check(IDC_QUIET_STANDARD), kBstChecked);
  EXPECT_EQ(window->Check(IDC_QUIET_SAVE), kBstUnchecked);
  // Neither rule talks to the drive, nor logs anything.
  EXPECT_EQ(CommandCount(), commands);
  EXPECT_EQ(HasPendingStatus(), 0);
}

TEST_F(PanelTest, TheModelRuleClearsAPersistentCheckLeftByThePreviousDrive) {
  AddMaker('E', {{2, 3}});
  AddMaker('H', {{2, 2}}, "BD-RE MZK-481");
  Start();
  ASSERT_EQ(window->Check(IDC_QUIET_PERSISTENT), kBstChecked);

  // H is in Quiet Mode, so the check that goes away can come from E alone. This differs from the
  // table case where the model without Persistent reports mode 3 itself: there the disabled button
  // stays checked.
  window->PickRow(IDC_DRIVE_LIST, 1);
  EXPECT_FALSE(window->Enabled(IDC_QUIET_PERSISTENT));
  EXPECT_EQ(window->Check(IDC_QUIET_PERSISTENT), kBstUnchecked);
  EXPECT_EQ(window->Check(IDC_QUIET), kBstChecked);

  // Going back must undo the model rule: E's image still holds 3, so its read enables and checks
  // Persistent again.
  window->PickRow(IDC_DRIVE_LIST, 0);
  EXPECT_TRUE(window->Enabled(IDC_QUIET_PERSISTENT));
  EXPECT_EQ(window->Check(IDC_QUIET_PERSISTENT), kBstChecked);
  EXPECT_EQ(window->Check(IDC_QUIET), kBstUnchecked);
}

TEST_F(PanelTest, OffAfterRestoreBringsBackTheChecksSavedByOn) {
  // Initial quiet mode, then the quiet checks expected after OFF:
  // Quiet, Persistent, Standard, Performance, quiet save.
  const struct {
    std::uint8_t mode;
    // Mode 0: ON saves 0, 0, 1, 1; the restore checks Quiet; OFF writes the saved values back,
    // which gives Standard and the save box. Mode 1: ON saves 0, 0, 0, 1; the restore unchecks
    // Performance, OFF clears Quiet, and as Performance is not among the saved values, no mode is
    // left checked.
    std::array<int, 5> afterOff;
  } cases[] = {
      {0, {0, 0, 1, 0, 1}},  // the saved Standard Mode comes back
      {1, {0, 0, 0, 0, 1}},  // Performance keeps the restore's unchecked state
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "quiet mode " << int{c.mode});
    AddMaker('E', {{16, 1}, {17, 0}, {2, c.mode}});
    Start();
    Log();

    window->Click(IDC_PPR_ON);
    window->Click(IDC_RESTORE_DEFAULTS);
    // ApplySucceeded also reports the restore. If that failed, the checks below would say nothing
    // about OFF.
    ASSERT_TRUE(dialog->ApplySucceeded);
    ASSERT_EQ(window->Check(IDC_QUIET), kBstChecked) << "the restore checks Quiet Mode";
    window->Click(IDC_PPR_OFF);

    const int ids[] = {IDC_QUIET, IDC_QUIET_PERSISTENT, IDC_QUIET_STANDARD, IDC_QUIET_PERFORMANCE,
                       IDC_QUIET_SAVE};
    for (std::size_t i = 0; i < std::size(ids); ++i) {
      EXPECT_EQ(window->Check(ids[i]), c.afterOff[i]) << Name(ids[i]);
    }
    Close();
  }
}

TEST_F(PanelTest, EachRadioButtonShowsItsDescription) {
  AddMaker('E', {});
  Start();
  Log();
  const struct {
    int button;
    int control;
    std::uint32_t text;
  } cases[] = {
      {IDC_QUIET_PERFORMANCE, IDC_QUIET_DESC, IDS_DESC_PERFORMANCE},
      {IDC_QUIET_STANDARD, IDC_QUIET_DESC, IDS_DESC_QUIET_STANDARD},
      {IDC_QUIET_PERSISTENT, IDC_QUIET_DESC, IDS_DESC_PERSISTENT},
      {IDC_QUIET, IDC_QUIET_DESC, IDS_DESC_QUIET},
      {IDC_QUIET, IDC_QUIET_DESC, IDS_DESC_QUIET},  // already checked: still described
      {IDC_SONVERA_MASTER, IDC_SONVERA_DESC, IDS_DESC_SONVERA_MASTER},
      {IDC_SONVERA_PERFECT, IDC_SONVERA_DESC, IDS_DESC_SONVERA_PERFECT},
      {IDC_SONVERA_STANDARD, IDC_SONVERA_DESC, IDS_DESC_SONVERA_STANDARD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Name(c.button));
    const int other = c.control == IDC_QUIET_DESC ? IDC_SONVERA_DESC : IDC_QUIET_DESC;
    // Emptied first so that the text can come from this click alone; this matters most for the
    // second Quiet row, whose button is checked already and whose text is the same as before.
    window->SetText(c.control, "");
    const std::string otherText = window->Text(other);
    window->Click(c.button);
    EXPECT_EQ(window->Check(c.button), kBstChecked);
    EXPECT_EQ(window->Text(c.control), LoadText(c.text));
    EXPECT_EQ(window->Text(other), otherText);
  }
  EXPECT_EQ(HasPendingStatus(), 0);
}

TEST_F(PanelTest, OnlyTheTwoDescriptionsAreBlue) {
  AddMaker('E', {});
  Start();
  // A Windows colour value is 0x00BBGGRR, so FF in the third byte from the right is blue, not red.
  EXPECT_EQ(window->TextColour(IDC_QUIET_DESC), std::optional<std::uint32_t>(0x00FF0000u));
  EXPECT_EQ(window->TextColour(IDC_SONVERA_DESC), std::optional<std::uint32_t>(0x00FF0000u));
  const DialogTemplateInfo* layout = window->Template();
  ASSERT_NE(layout, nullptr);
  int others = 0;
  // Walks the template rather than a fixed list, so a control added to the dialog later is checked
  // too.
  for (std::size_t i = 0; i < layout->controlCount; ++i) {
    const int id = layout->controls[i].id;
    if (id == IDC_QUIET_DESC || id == IDC_SONVERA_DESC) continue;
    EXPECT_EQ(window->TextColour(id), std::nullopt) << "control " << id;
    ++others;
  }
  EXPECT_GT(others, 10);
}

}  // namespace
