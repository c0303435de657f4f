// The headless dialog must behave like the Windows controls the logic relies
// on: radio groups, check boxes, disabled controls, unsorted combo rows, the
// log box, the posted-message queue, the timer and the modal run.
#include "platform/native/headless_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/messages.h"
#include "platform/strings.h"
#include "res/resource.h"

namespace {

// Differs from the kApp + 1 to kApp + 3 that other posts use, so two senders can be counted apart.
constexpr std::uint32_t kWmAppPing = msg::kApp + 7;
// A COLORREF is laid out as 0x00BBGGRR, so the high byte of the three is blue, not red.
constexpr std::uint32_t kBlue = 0xFF0000u;  // COLORREF blue

// One message as the dialog received it. checkAtNotify is -1 when the message was no command or no
// window was attached, which no real check state should be confused with.
struct Seen {
  std::uint32_t message;
  std::uintptr_t wParam;
  int checkAtNotify;  // the control's check state when the notification came
};

// Records every message; handles only what a test asks it to.
class RecordingDialog : public ModalDialog {
 public:
  explicit RecordingDialog(int templateId = IDD_SETTINGS_DIALOG) : ModalDialog(templateId) {}

  // Notes whether the window was there, then does what the test asked for. The timer gets id 0 and
  // a period of 2 ms. An endInInit of 0 means "do not end", so a test can only ask for a nonzero
  // result here.
  bool OnInitDialog() override {
    ++inits;
    hadWindowAtInit = HasWindow();
    if (startTimer) Ui().StartTimer(0, 2);
    if (endInInit != 0) Ui().EndDialog(endInInit);
    return ModalDialog::OnInitDialog();
  }

  // Returning true claims the message; false leaves it to the default handling, which is what
  // closes the dialog on Cancel. Every message is recorded before that choice, so unclaimed ones
  // are counted too.
  bool OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t /*lParam*/,
                 std::intptr_t& result) override {
    // The low word of a command holds the control id; the high word, the notification code, is
    // dropped here but kept in the recorded wParam.
    const int id = static_cast<int>(wParam & 0xFFFFu);
    int check = -1;
    // Read while the notification is being delivered, since a look after the click could not tell
    // whether the state changed before or after it.
    if (message == msg::kCommand && HasWindow()) check = Ui().GetCheck(id);
    seen.push_back({message, wParam, check});
    if (message == msg::kQueryDragIcon && HasWindow()) {
      result = Ui().AppIconHandle();
      return true;
    }
    if (message == msg::kHelp) return true;
    // Only the version entry is claimed. Any other system command, such as the 0xF060 of the title
    // bar, returns false and takes its default course.
    if (message == msg::kSysCommand) return wParam == IDM_VERSION_INFO;
    return message == msg::kCommand && handled.count(id) != 0;
  }

  // Colours one static only; false means the dialog has no wish, and the caller then reports no
  // colour.
  bool StaticTextColour(int controlId, std::uint32_t& colour) override {
    if (controlId != IDC_QUIET_DESC) return false;
    colour = kBlue;
    return true;
  }

  // Gives a copy in order of arrival, so a result held by a test does not change when more
  // messages come in.
  std::vector<Seen> Commands() const {
    std::vector<Seen> out;
    for (const Seen& s : seen) {
      if (s.message == msg::kCommand) out.push_back(s);
    }
    return out;
  }
  int Count(std::uint32_t message) const {
    return static_cast<int>(std::count_if(seen.begin(), seen.end(),
                                          [&](const Seen& s) { return s.message == message; }));
  }

  std::vector<Seen> seen;
  // Control ids whose commands OnMessage claims. Empty by default, so each command falls through
  // to the default handling.
  std::set<int> handled;
  int inits = 0;
  bool hadWindowAtInit = false;
  bool startTimer = false;
  int endInInit = 0;
};

// Packs a command the way WM_COMMAND does: code in the high word, id in the low one. With code 1
// and id 5 it gives 0x10005. The id must lie in 0 to 0xFFFF: a negative one would be sign-extended
// over the code.
std::uintptr_t CommandParam(int id, std::uint16_t code) {
  return (static_cast<std::uintptr_t>(code) << 16) | static_cast<std::uintptr_t>(id);
}

// Three groups in a row: two PPR radios, four quiet-mode radios and three SONVERA ones. The click
// test walks this list, so a radio added to the template must be added here to be covered.
const int kRadios[] = {IDC_PPR_ON,          IDC_PPR_OFF,           IDC_QUIET_PERSISTENT,
                       IDC_QUIET,           IDC_QUIET_PERFORMANCE, IDC_QUIET_STANDARD,
                       IDC_SONVERA_PERFECT, IDC_SONVERA_MASTER,    IDC_SONVERA_STANDARD};

class HeadlessTest : public ::testing::Test {
 protected:
  // Must be declared before ui_, which takes a reference to it. Members are destroyed in reverse
  // order, so the window goes first and can still send its destroy message to a living dialog.
  RecordingDialog dialog_;
  HeadlessDialog ui_{dialog_};
};

TEST_F(HeadlessTest, BuildsEveryControlOfTheTemplate) {
  const int ids[] = {IDC_DRIVE_LIST,
                     IDC_PPR_ON,
                     IDC_PPR_OFF,
                     IDC_PPR_SAVE,
                     IDC_QUIET_PERSISTENT,
                     IDC_QUIET,
                     IDC_QUIET_PERFORMANCE,
                     IDC_QUIET_STANDARD,
                     IDC_QUIET_SAVE,
                     IDC_SONVERA_PERFECT,
                     IDC_SONVERA_MASTER,
                     IDC_SONVERA_STANDARD,
                     IDC_APPLY,
                     IDC_RESTORE_DEFAULTS,
                     IDC_CHECK_SETTING,
                     kIdCancel,
                     IDC_QUIET_DESC,
                     IDC_STATUS_LOG,
                     IDC_SONVERA_DESC};
  for (int id : ids) {
    EXPECT_TRUE(ui_.HasControl(id)) << id;
    EXPECT_TRUE(ui_.Enabled(id)) << id;
    EXPECT_EQ(ui_.Check(id), kBstUnchecked) << id;
  }
  EXPECT_EQ(ui_.Text(IDC_APPLY), "Apply");
  EXPECT_EQ(ui_.Text(kIdCancel), "Close");
  EXPECT_EQ(ui_.Text(IDC_STATUS_LOG), "");
  EXPECT_EQ(ui_.Text(IDC_DRIVE_LIST), "");
  EXPECT_EQ(ui_.CurSel(IDC_DRIVE_LIST), -1);
  // The constructor alone attaches the window; Init has not been called yet.
  EXPECT_TRUE(dialog_.HasWindow());
}

TEST_F(HeadlessTest, InitRunsTheDialogsInitStepWithControlsInPlace) {
  // The init step runs on this call and not at construction, so a test that needs it has to call
  // Init itself.
  EXPECT_TRUE(ui_.Init());
  EXPECT_EQ(dialog_.inits, 1);
  EXPECT_TRUE(dialog_.hadWindowAtInit);
}

TEST_F(HeadlessTest, UnknownControlsGiveDefaultsAndIgnoreActions) {
  constexpr int kUnknown = 4242;
  EXPECT_FALSE(ui_.HasControl(kUnknown));
  EXPECT_FALSE(ui_.Enabled(kUnknown));
  EXPECT_EQ(ui_.Check(kUnknown), kBstUnchecked);
  EXPECT_EQ(ui_.Text(kUnknown), "");
  EXPECT_TRUE(ui_.Rows(kUnknown).empty());
  EXPECT_EQ(ui_.CurSel(kUnknown), -1);
  EXPECT_FALSE(ui_.TextColour(kUnknown).has_value());
  // Service calls on it do nothing and do not crash.
  ui_.EnableControl(kUnknown, false);
  ui_.SetCheck(kUnknown, kBstChecked);
  ui_.SetText(kUnknown, "x");
  ui_.ComboAppend(kUnknown, "row");
  ui_.ComboSetCurSel(kUnknown, 0);
  ui_.AppendToLog(kUnknown, "x");
  EXPECT_EQ(ui_.GetText(kUnknown), "");
  EXPECT_EQ(ui_.ComboGetCurSel(kUnknown), -1);
  ui_.Click(kUnknown);
  ui_.PickRow(kUnknown, 0);
  EXPECT_TRUE(dialog_.Commands().empty());
  // The settings dialog has no OK button: a click on it is a click on nothing.
  ui_.Click(kIdOk);
  EXPECT_FALSE(ui_.Ended());
}

// One row of the click table: the radio clicked and the full set that must still be checked.
struct RadioCase {
  int clicked;
  std::set<int> checkedAfter;  // among kRadios, with every radio checked before
};

TEST_F(HeadlessTest, RadioClickUnchecksOnlyItsOwnGroup) {
  const RadioCase cases[] = {
      {IDC_PPR_ON,
       {IDC_PPR_ON, IDC_QUIET_PERSISTENT, IDC_QUIET, IDC_QUIET_PERFORMANCE, IDC_QUIET_STANDARD,
        IDC_SONVERA_PERFECT, IDC_SONVERA_MASTER, IDC_SONVERA_STANDARD}},
      {IDC_PPR_OFF,
       {IDC_PPR_OFF, IDC_QUIET_PERSISTENT, IDC_QUIET, IDC_QUIET_PERFORMANCE, IDC_QUIET_STANDARD,
        IDC_SONVERA_PERFECT, IDC_SONVERA_MASTER, IDC_SONVERA_STANDARD}},
      {IDC_QUIET,
       {IDC_PPR_ON, IDC_PPR_OFF, IDC_QUIET, IDC_SONVERA_PERFECT, IDC_SONVERA_MASTER,
        IDC_SONVERA_STANDARD}},
      {IDC_QUIET_STANDARD,
       {IDC_PPR_ON, IDC_PPR_OFF, IDC_QUIET_STANDARD, IDC_SONVERA_PERFECT, IDC_SONVERA_MASTER,
        IDC_SONVERA_STANDARD}},
      {IDC_SONVERA_MASTER,
       {IDC_PPR_ON, IDC_PPR_OFF, IDC_QUIET_PERSISTENT, IDC_QUIET, IDC_QUIET_PERFORMANCE,
        IDC_QUIET_STANDARD, IDC_SONVERA_MASTER}},
  };
  for (const RadioCase& c : cases) {
    SCOPED_TRACE(c.clicked);
    // SetCheck leaves the siblings alone, so all nine can be checked at once. A click that clears
    // too much or too little then shows: IDC_PPR_ON may clear IDC_PPR_OFF only and leaves eight
    // checked.
    for (int id : kRadios) ui_.SetCheck(id, kBstChecked);
    ui_.SetCheck(IDC_PPR_SAVE, kBstChecked);
    ui_.SetCheck(IDC_QUIET_SAVE, kBstChecked);
    // The same dialog serves all cases; without this the count of one command below would fail
    // from the second case on.
    dialog_.seen.clear();

    ui_.Click(c.clicked);

    for (int id : kRadios) {
      EXPECT_EQ(ui_.Check(id), c.checkedAfter.count(id) ? kBstChecked : kBstUnchecked) << id;
    }
    // Check boxes inside a radio group are not radio buttons.
    EXPECT_EQ(ui_.Check(IDC_PPR_SAVE), kBstChecked);
    EXPECT_EQ(ui_.Check(IDC_QUIET_SAVE), kBstChecked);
    const auto commands = dialog_.Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, CommandParam(c.clicked, kBnClicked));
    // The state has changed before the handler hears of it.
    EXPECT_EQ(commands[0].checkAtNotify, kBstChecked);
  }
}

// A click on a radio that is already on changes no state, yet the handler must hear of it both
// times.
TEST_F(HeadlessTest, ClickOnACheckedRadioStillNotifies) {
  ui_.Click(IDC_QUIET);
  ui_.Click(IDC_QUIET);
  EXPECT_EQ(ui_.Check(IDC_QUIET), kBstChecked);
  const auto commands = dialog_.Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1].wParam, CommandParam(IDC_QUIET, kBnClicked));
}

// Setting a check from code is not user input: no notification, and two radios of one group can
// stay checked together. Code that selects a radio this way has to clear the others itself.
TEST_F(HeadlessTest, SetCheckSendsNothingAndLeavesTheGroupAlone) {
  ui_.SetCheck(IDC_QUIET, kBstChecked);
  ui_.SetCheck(IDC_QUIET_PERFORMANCE, kBstChecked);
  ui_.SetCheck(IDC_PPR_SAVE, kBstChecked);
  EXPECT_EQ(ui_.Check(IDC_QUIET), kBstChecked);
  EXPECT_EQ(ui_.Check(IDC_QUIET_PERFORMANCE), kBstChecked);
  EXPECT_EQ(ui_.GetCheck(IDC_PPR_SAVE), kBstChecked);
  ui_.SetCheck(IDC_QUIET, kBstUnchecked);
  EXPECT_EQ(ui_.Check(IDC_QUIET), kBstUnchecked);
  EXPECT_TRUE(dialog_.seen.empty());
}

TEST_F(HeadlessTest, CheckBoxTogglesThenNotifies) {
  ui_.Click(IDC_QUIET_SAVE);
  EXPECT_EQ(ui_.Check(IDC_QUIET_SAVE), kBstChecked);
  ui_.Click(IDC_QUIET_SAVE);
  EXPECT_EQ(ui_.Check(IDC_QUIET_SAVE), kBstUnchecked);
  const auto commands = dialog_.Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].wParam, CommandParam(IDC_QUIET_SAVE, kBnClicked));
  // The box flips before the notification, so a handler that reads the state gets the new one:
  // checked on the first click, unchecked on the second.
  EXPECT_EQ(commands[0].checkAtNotify, kBstChecked);
  EXPECT_EQ(commands[1].checkAtNotify, kBstUnchecked);
}

TEST_F(HeadlessTest, DisabledControlsIgnoreClicks) {
  const int ids[] = {IDC_APPLY, IDC_QUIET, IDC_QUIET_SAVE, kIdCancel};
  // A check on a sibling of IDC_QUIET: had the disabled radio acted on its click, this one would
  // have been cleared.
  ui_.SetCheck(IDC_QUIET_PERFORMANCE, kBstChecked);
  for (int id : ids) {
    ui_.EnableControl(id, false);
    EXPECT_FALSE(ui_.Enabled(id));
    EXPECT_FALSE(ui_.IsControlEnabled(id));
    ui_.Click(id);
  }
  ui_.EnableControl(IDC_DRIVE_LIST, false);
  // Code may still fill a disabled combo. The row must exist, so that the pick below fails because
  // of the disabled state and not for want of a row.
  ui_.ComboAppend(IDC_DRIVE_LIST, "D:");
  ui_.PickRow(IDC_DRIVE_LIST, 0);
  // An empty record means that neither the four clicks nor the pick sent a notification, kIdCancel
  // included.
  EXPECT_TRUE(dialog_.seen.empty());
  EXPECT_EQ(ui_.Check(IDC_QUIET), kBstUnchecked);
  EXPECT_EQ(ui_.Check(IDC_QUIET_PERFORMANCE), kBstChecked);
  EXPECT_EQ(ui_.Check(IDC_QUIET_SAVE), kBstUnchecked);
  EXPECT_EQ(ui_.CurSel(IDC_DRIVE_LIST), -1);
  EXPECT_FALSE(ui_.Ended());
  // Enabled again, it takes input.
  ui_.EnableControl(IDC_APPLY, true);
  ui_.Click(IDC_APPLY);
  EXPECT_EQ(dialog_.Commands().size(), 1u);
}

TEST_F(HeadlessTest, StaticsAndGroupBoxesSendNothing) {
  ui_.Click(IDC_QUIET_DESC);
  ui_.Click(IDC_STATUS_LOG);
  ui_.Click(-1);  // the first control without a number: a group box
  EXPECT_TRUE(dialog_.seen.empty());
}

TEST_F(HeadlessTest, CloseEndsTheDialogUnlessHandled) {
  // A button other than Cancel does not end the dialog; claiming it here keeps default handling
  // out of the picture.
  dialog_.handled.insert(IDC_APPLY);
  ui_.Click(IDC_APPLY);
  EXPECT_FALSE(ui_.Ended());

  // A dialog that claims the Cancel command stays open, which lets a handler veto the close.
  dialog_.handled.insert(kIdCancel);
  ui_.Click(kIdCancel);
  EXPECT_FALSE(ui_.Ended());

  // Nothing is claimed any more, so the same click now reaches the default handling and ends the
  // dialog with the id of the button as its result.
  dialog_.handled.clear();
  ui_.Click(kIdCancel);
  EXPECT_TRUE(ui_.Ended());
  EXPECT_EQ(ui_.EndResult(), kIdCancel);
}

TEST_F(HeadlessTest, EscapeAndTitleBarCloseSendCancel) {
  ui_.PressEscape();
  ASSERT_EQ(dialog_.Commands().size(), 1u);
  // Escape arrives as the same command a click on the Cancel button sends, so a handler can't tell
  // the two apart.
  EXPECT_EQ(dialog_.Commands()[0].wParam, CommandParam(kIdCancel, kBnClicked));
  EXPECT_TRUE(ui_.Ended());
  EXPECT_EQ(ui_.EndResult(), kIdCancel);

  // A second dialog is needed, as the first has already ended and could not show what the title
  // bar does.
  RecordingDialog other;
  HeadlessDialog otherUi(other);
  otherUi.SysCommand(0xF060);  // SC_CLOSE
  // The dialog sees the system command first; it ends only because OnMessage returned false for
  // it.
  EXPECT_EQ(other.Count(msg::kSysCommand), 1);
  EXPECT_TRUE(otherUi.Ended());
  EXPECT_EQ(otherUi.EndResult(), kIdCancel);
}

TEST_F(HeadlessTest, SystemMenuCommandReachesTheDialog) {
  ui_.AddSystemMenuItem(IDM_VERSION_INFO, "Version");
  ui_.SysCommand(IDM_VERSION_INFO);
  EXPECT_EQ(dialog_.Count(msg::kSysCommand), 1);
  // OnMessage claims this id, so nothing further happens to the dialog.
  EXPECT_FALSE(ui_.Ended());
  const std::vector<std::pair<unsigned, std::string>> menu = {{IDM_VERSION_INFO, "Version"}};
  EXPECT_EQ(ui_.SystemMenuItems(), menu);
}

TEST_F(HeadlessTest, ComboRowsKeepInsertionOrder) {
  // Out of alphabetical order on purpose: row numbers stand for positions in the caller's own
  // list, and a sorted combo would break that link.
  ui_.ComboAppend(IDC_DRIVE_LIST, "Z: drive");
  ui_.ComboAppend(IDC_DRIVE_LIST, "D: drive");
  ui_.ComboAppend(IDC_DRIVE_LIST, "M: drive");
  EXPECT_EQ(ui_.Rows(IDC_DRIVE_LIST),
            std::vector<std::string>({"Z: drive", "D: drive", "M: drive"}));
  // Appending selects nothing, so the text stays empty until a row is set or picked.
  EXPECT_EQ(ui_.GetText(IDC_DRIVE_LIST), "");

  // Selecting from code changes row and text silently; only PickRow, which plays the user, sends
  // the selection change.
  ui_.ComboSetCurSel(IDC_DRIVE_LIST, 1);
  EXPECT_EQ(ui_.ComboGetCurSel(IDC_DRIVE_LIST), 1);
  EXPECT_EQ(ui_.GetText(IDC_DRIVE_LIST), "D: drive");
  EXPECT_TRUE(dialog_.seen.empty());

  ui_.PickRow(IDC_DRIVE_LIST, 2);
  EXPECT_EQ(ui_.CurSel(IDC_DRIVE_LIST), 2);
  EXPECT_EQ(ui_.Text(IDC_DRIVE_LIST), "M: drive");
  ASSERT_EQ(dialog_.Commands().size(), 1u);
  EXPECT_EQ(dialog_.Commands()[0].wParam, CommandParam(IDC_DRIVE_LIST, kCbnSelChange));
  // Picking never reorders.
  EXPECT_EQ(ui_.Rows(IDC_DRIVE_LIST),
            std::vector<std::string>({"Z: drive", "D: drive", "M: drive"}));

  // The two ways to name a bad row differ: a pick of row 3 is ignored and row 2 stays selected,
  // while setting row 7 from code clears the selection to -1.
  ui_.PickRow(IDC_DRIVE_LIST, 3);  // no such row
  EXPECT_EQ(ui_.CurSel(IDC_DRIVE_LIST), 2);
  ui_.ComboSetCurSel(IDC_DRIVE_LIST, 7);
  EXPECT_EQ(ui_.CurSel(IDC_DRIVE_LIST), -1);

  ui_.ComboReset(IDC_DRIVE_LIST);
  EXPECT_TRUE(ui_.Rows(IDC_DRIVE_LIST).empty());
  EXPECT_EQ(ui_.CurSel(IDC_DRIVE_LIST), -1);
  // Still the one command from the valid pick: the bad pick, the bad selection and the reset sent
  // nothing.
  EXPECT_EQ(dialog_.Commands().size(), 1u);
}

TEST_F(HeadlessTest, LogAppendsAtTheEnd) {
  ui_.SetText(IDC_STATUS_LOG, "first");
  ui_.AppendToLog(IDC_STATUS_LOG, " second");
  ui_.AppendToLog(IDC_STATUS_LOG, "\r\n");
  ui_.AppendToLog(IDC_STATUS_LOG, "");
  ui_.AppendToLog(IDC_STATUS_LOG, "third");
  EXPECT_EQ(ui_.Text(IDC_STATUS_LOG), "first second\r\nthird");
  // Counts calls, not text: the empty append is the fourth, while SetText is not counted.
  EXPECT_EQ(ui_.LogAppendCount(), 4);
  ui_.SetText(IDC_STATUS_LOG, "");
  EXPECT_EQ(ui_.GetText(IDC_STATUS_LOG), "");
}

TEST_F(HeadlessTest, MessageBoxesAreRecordedWithoutBlocking) {
  // Two calls in a row with nobody to dismiss the first: a box that waited for an answer would
  // hang the test here.
  ui_.ShowMessage("device open failed");
  ui_.ShowMessage("second");
  EXPECT_EQ(ui_.MessageBoxes(), std::vector<std::string>({"device open failed", "second"}));
}

TEST_F(HeadlessTest, PostedMessagesWaitForTheLoopAndKeepTheirOrder) {
  constexpr int kPerThread = 200;
  // Posts from a second thread while this one posts too, as command workers would do; a queue
  // without a lock could lose entries.
  std::thread worker([this] {
    for (int i = 0; i < kPerThread; ++i) ui_.PostToDialog(msg::kApp + 1);
  });
  for (int i = 0; i < kPerThread; ++i) ui_.PostToDialog(kWmAppPing);
  // All posts must be in before the counts are read, otherwise the total of 400 would depend on
  // timing.
  worker.join();
  // Posting only queues. The dialog gets a message when this thread handles the queue.
  EXPECT_TRUE(dialog_.seen.empty());
  EXPECT_EQ(ui_.PostedCount(), 2u * kPerThread);

  EXPECT_TRUE(ui_.HandleOnePosted());
  EXPECT_EQ(ui_.PostedCount(), 2u * kPerThread - 1);
  // One of the 400 was taken just above, so the call reports the remaining 399. How the two
  // threads interleave is not fixed, so only totals are checked here.
  EXPECT_EQ(ui_.HandleAllPosted(), 2 * kPerThread - 1);
  EXPECT_EQ(ui_.PostedCount(), 0u);
  EXPECT_FALSE(ui_.HandleOnePosted());
  EXPECT_EQ(dialog_.Count(msg::kApp + 1), kPerThread);
  EXPECT_EQ(dialog_.Count(kWmAppPing), kPerThread);
}

// One thread posts all three, which makes the order certain and therefore testable.
TEST_F(HeadlessTest, PostedMessagesArriveOldestFirst) {
  ui_.PostToDialog(msg::kApp + 1);
  ui_.PostToDialog(msg::kApp + 2);
  ui_.PostToDialog(msg::kApp + 3);
  ui_.HandleAllPosted();
  ASSERT_EQ(dialog_.seen.size(), 3u);
  EXPECT_EQ(dialog_.seen[0].message, msg::kApp + 1);
  EXPECT_EQ(dialog_.seen[2].message, msg::kApp + 3);
}

TEST_F(HeadlessTest, TimerTicksOnlyWhileRunning) {
  // Without a running timer a tick is dropped. Ticks are given by hand, so the counts do not
  // depend on the clock.
  ui_.TimerTick();
  EXPECT_EQ(dialog_.Count(msg::kTimer), 0);

  dialog_.startTimer = true;
  ui_.Init();
  EXPECT_TRUE(ui_.TimerRunning());
  // Zero is a valid timer id here and does not mean "no timer"; TimerRunning tells that.
  EXPECT_EQ(ui_.TimerId(), 0u);
  EXPECT_EQ(ui_.TimerPeriodMs(), 2u);
  ui_.TimerTick();
  ui_.TimerTick();
  EXPECT_EQ(dialog_.Count(msg::kTimer), 2);
  EXPECT_EQ(dialog_.seen.back().wParam, 0u);

  ui_.StopTimer(5);  // another timer: this one runs on
  EXPECT_TRUE(ui_.TimerRunning());
  ui_.StopTimer(0);
  EXPECT_FALSE(ui_.TimerRunning());
  ui_.TimerTick();
  // The tick after the stop is not delivered: the count stays at the two from before.
  EXPECT_EQ(dialog_.Count(msg::kTimer), 2);
}

TEST_F(HeadlessTest, IconsHelpAndDragIcon) {
  EXPECT_FALSE(ui_.IconsSet());
  ui_.SetAppIcons();
  EXPECT_TRUE(ui_.IconsSet());
  EXPECT_NE(ui_.AppIconHandle(), 0);
  // The handle comes back through OnMessage, which claims the query and puts the icon into
  // `result`.
  EXPECT_EQ(ui_.QueryDragIcon(), ui_.AppIconHandle());
  // True because OnMessage claims the help message.
  EXPECT_TRUE(ui_.Help());
  EXPECT_FALSE(ui_.IsMinimized());
  ui_.SetMinimized(true);
  EXPECT_TRUE(ui_.IsMinimized());
  ui_.PaintMinimizedIcon();
  EXPECT_EQ(ui_.MinimizedPaints(), 1);
}

TEST_F(HeadlessTest, TextColourAsksTheDialogForStaticsOnly) {
  // The colour is the one StaticTextColour fills in; when that returns false, as for
  // IDC_SONVERA_DESC, the answer is an empty optional and not black.
  EXPECT_EQ(ui_.TextColour(IDC_QUIET_DESC), std::optional<std::uint32_t>(kBlue));
  EXPECT_FALSE(ui_.TextColour(IDC_SONVERA_DESC).has_value());
  EXPECT_FALSE(ui_.TextColour(IDC_APPLY).has_value());
}

TEST_F(HeadlessTest, DestroySendsDestroyOnceAndDetaches) {
  // Left in the queue on purpose, to see what becomes of it once the window is gone.
  ui_.PostToDialog(kWmAppPing);
  ui_.Destroy();
  // A second call must do nothing, since a test may destroy the window itself before the
  // destructor does.
  ui_.Destroy();
  EXPECT_EQ(dialog_.Count(msg::kDestroy), 1);
  EXPECT_FALSE(dialog_.HasWindow());
  EXPECT_TRUE(ui_.Destroyed());
  // A gone window takes no input and drops its queue.
  ui_.Click(IDC_APPLY);
  ui_.PressEscape();
  // True says that an entry was taken off the queue, not that the dialog got it: the count below
  // stays 0.
  EXPECT_TRUE(ui_.HandleOnePosted());
  EXPECT_EQ(dialog_.Count(kWmAppPing), 0);
  EXPECT_TRUE(dialog_.Commands().empty());
}

TEST(HeadlessDialogLifetime, DestructorDestroysTheWindow) {
  RecordingDialog dialog;
  {
    HeadlessDialog ui(dialog);
    EXPECT_TRUE(dialog.HasWindow());
  }
  EXPECT_EQ(dialog.Count(msg::kDestroy), 1);
  EXPECT_FALSE(dialog.HasWindow());
}

TEST(HeadlessDialogLanguage, BuildsTheTemplateOfTheCurrentLanguage) {
  SetUiLanguage(UiLanguage::Japanese);
  RecordingDialog dialog;
  HeadlessDialog ui(dialog);
  // The language is global state read when the window is built. Setting it back at once keeps
  // later tests in English, even if a check below fails, and shows that an existing window keeps
  // its own template.
  SetUiLanguage(UiLanguage::English);
  ASSERT_NE(ui.Template(), nullptr);
  EXPECT_EQ(ui.Template()->language, UiLanguage::Japanese);
  // "設定する" and "閉じる" in code page 932.
  EXPECT_EQ(ui.Text(IDC_APPLY), "\x90\xdd\x92\xe8\x82\xb7\x82\xe9");
  EXPECT_EQ(ui.Text(kIdCancel), "\x95\xc2\x82\xb6\x82\xe9");
}

TEST(HeadlessDialogLanguage, UnknownTemplateHasNoControls) {
  // An id without a template still gives a usable object: the template pointer is null and clicks
  // find no control.
  RecordingDialog dialog(999);
  HeadlessDialog ui(dialog);
  EXPECT_EQ(ui.Template(), nullptr);
  EXPECT_FALSE(ui.HasControl(IDC_APPLY));
  ui.Click(IDC_APPLY);
  EXPECT_TRUE(dialog.Commands().empty());
}

TEST(HeadlessModal, DoModalRunsInitRecordsTheRunAndEnds) {
  // The list of runs is shared by all dialogs of the process, so runs left by other tests must go
  // before it is compared, and these are cleared again at the end.
  HeadlessDialog::ClearModalRuns();
  RecordingDialog version(IDD_VERSION_DIALOG);
  // Nobody clicks anything: a modal run that is not ended in the init step finishes by itself with
  // kIdOk.
  EXPECT_EQ(version.DoModal(), kIdOk);
  EXPECT_EQ(version.inits, 1);
  EXPECT_TRUE(version.hadWindowAtInit);
  // DoModal makes its own window and takes it down before returning, hence one destroy message and
  // no window afterwards.
  EXPECT_EQ(version.Count(msg::kDestroy), 1);
  EXPECT_FALSE(version.HasWindow());

  RecordingDialog settings(IDD_SETTINGS_DIALOG);
  // Ending the dialog inside its init step overrides the default result, which is how a test
  // chooses what DoModal returns.
  settings.endInInit = kIdCancel;
  EXPECT_EQ(settings.DoModal(&version), kIdCancel);
  // Runs are kept by template id, oldest first, whatever their result was.
  EXPECT_EQ(HeadlessDialog::ModalRuns(),
            std::vector<int>({IDD_VERSION_DIALOG, IDD_SETTINGS_DIALOG}));
  HeadlessDialog::ClearModalRuns();
  EXPECT_TRUE(HeadlessDialog::ModalRuns().empty());
}

TEST(HeadlessModal, VersionTemplateHasItsOkButton) {
  RecordingDialog version(IDD_VERSION_DIALOG);
  // Built directly and not through DoModal, so only the click can end it; the default handling
  // then gives the id of the button as the result.
  HeadlessDialog ui(version);
  EXPECT_TRUE(ui.HasControl(kIdOk));
  EXPECT_EQ(ui.Text(kIdOk), "OK");
  ui.Click(kIdOk);
  EXPECT_TRUE(ui.Ended());
  EXPECT_EQ(ui.EndResult(), kIdOk);
}

}  // namespace
