// The main dialog from its start to its end: the start with and without a
// drive, refused starts, the system menu, help, the status timer and the end
// sequence.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/messages.h"
#include "tests/support/device_probe.h"
#include "tests/support/env.h"

namespace {

using testenv::IsPollerRead;
using testenv::kPanelOffList;

using model::EventKind;

const std::string kMakerRow = "E: VANTORA BD-RE  VBR-1200 1.05M1 240115";

// Each test drives the whole dialog through Start, window and Close, while the probe sits between
// the program and the model drives. The probe's hooks let a test step in at a given open or close,
// and TearDown applies the same leak and overlap checks to every test.
class LifecycleTest : public testenv::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    SetDeviceService(&probe);
    areasAtStart = native_hooks::LiveDataAreas();
    threadsAtStart = native_hooks::OpenThreadHandles();
  }

  // The hooks go first because some capture locals of the test body by reference, and those are
  // gone by now; Close could still reach them through a drive close. The counts are read after
  // Close, when the end sequence has run. The platform and failure settings are reset last, so
  // that they do not carry over into the next test.
  void TearDown() override {
    probe.onOpen = nullptr;
    probe.onClose = nullptr;
    Close();
    EXPECT_LE(probe.MaxInFlight(), 1) << "two requests reached the drive at once";
    EXPECT_EQ(probe.ClosesInFlight(), 0);
    EXPECT_EQ(native_hooks::LiveDataAreas(), areasAtStart);
    native_hooks::SetPlatformId(kPlatformWin32Nt);
    native_hooks::FailAllocations(0);
    native_hooks::FailLockCreation(0);
    DialogTest::TearDown();
  }

  // Only Close (and the system menu) stays usable.
  void ExpectOnlyCloseUsable() {
    // The drive list needs its own check because kPanelOffList does not hold it: a start whose
    // first drive cannot be opened turns that whole list off and leaves the drive list on.
    for (int id : kPanelOffList) EXPECT_FALSE(window->Enabled(id)) << "control " << id;
    EXPECT_FALSE(window->Enabled(IDC_DRIVE_LIST));
    EXPECT_TRUE(window->Enabled(kIdCancel));
  }

  // Requests that did not come from the poller.
  std::size_t CommandCount() const {
    std::size_t n = 0;
    // The poller reads on its own thread, so a plain request count could change between two
    // samples with no command sent.
    for (const auto& r : model.Requests()) n += IsPollerRead(r) ? 0 : 1;
    return n;
  }

  std::size_t IdentityReadsTo(char letter) const {
    std::size_t n = 0;
    // Byte 0 alone would not do: 0x3C is READ BUFFER, which the poller uses as well, so byte 2 has
    // to tell the identity read apart. The combined comparison is a bool that adds 0 or 1.
    for (const auto& r : model.RequestsTo(letter)) n += r.cdb[0] == 0x3C && r.cdb[2] == 0xF1;
    return n;
  }

  probe::DeviceProbe probe{model};
  int areasAtStart = 0;
  int threadsAtStart = 0;
};

TEST_F(LifecycleTest, StartsWithTheFirstDriveShownAndPolled) {
  model.AddDrive('C', model::DeviceKind::HardDisk);
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  // Dropping the mutex from before makes the start create its own; the pointer is cleared as well
  // so that the start does not see a deleted object.
  delete DriveMutex;
  DriveMutex = nullptr;
  Start();

  // The start made the drive mutex, and its owner can take it again.
  ASSERT_NE(DriveMutex, nullptr);
  // Locking twice on one thread would hang on a lock that is not recursive. Both unlocks are
  // needed, as the poller is already running and its reads take the same mutex.
  DriveMutex->Lock();
  DriveMutex->Lock();
  DriveMutex->Unlock();
  DriveMutex->Unlock();

  EXPECT_EQ(dialog->DriveCount, 1u);
  EXPECT_EQ(window->Rows(IDC_DRIVE_LIST), std::vector<std::string>{kMakerRow});
  EXPECT_EQ(window->CurSel(IDC_DRIVE_LIST), 0);
  EXPECT_EQ(window->Text(IDC_DRIVE_LIST), kMakerRow);
  EXPECT_TRUE(window->Enabled(IDC_DRIVE_LIST));
  EXPECT_EQ(SelectedDrive, 0);
  EXPECT_EQ(model.LetterOf(DriveHandle), std::optional<char>('E'));
  EXPECT_NE(dialog->PollerThread, 0);
  EXPECT_TRUE(window->TimerRunning());
  EXPECT_EQ(window->TimerId(), 0u);
  EXPECT_EQ(window->TimerPeriodMs(), 2u);
  EXPECT_TRUE(window->IconsSet());
  EXPECT_TRUE(window->MessageBoxes().empty());
  EXPECT_EQ(native_hooks::LiveDataAreas(), areasAtStart + 2);

  // The panel and the report show the drive.
  EXPECT_TRUE(window->Enabled(IDC_CHECK_SETTING));
  EXPECT_EQ(window->Check(IDC_PPR_OFF), kBstChecked);
  EXPECT_EQ(window->Check(IDC_QUIET), kBstChecked);
  EXPECT_EQ(window->Text(IDC_QUIET_DESC), LoadText(IDS_DESC_QUIET));
  EXPECT_EQ(Log(), testenv::Report("OFF", "Quiet Mode", "Standard Mode"));
  // The completion messages close the last worker's handle.
  EXPECT_EQ(dialog->WorkerThreadHandle, 0);
}

// A drive that refuses the user is there: the user is told about the rights,
// in either language, after the usual line.
TEST_F(LifecycleTest, ADriveThatRefusesTheUserNamesTheMissingRights) {
  // A null text means the expected line comes from LoadText. The English row pins the wording
  // itself, while the Japanese row checks that the lines shown are the ones loaded for that
  // language.
  const struct {
    UiLanguage language;
    const char* notFound;
    const char* noRights;
  } cases[] = {
      {UiLanguage::English, "Target is not found",
       "A drive could not be opened because this program lacks\r\nthe rights to do so. Start it "
       "as an administrator\r\n(right-click it and choose Run as administrator)."},
      // 対応ドライブが接続されていません / 権限が不足しているため、...
      {UiLanguage::Japanese, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SetUiLanguage(c.language);
    model.AddDrive('E', model::DeviceKind::MakerDrive);
    // Sticky, because the start runs discovery twice when it finds no drive; a single failure
    // would let the second run open E.
    model.FailOpen('E', model::kSticky, kErrorAccessDenied);
    native_hooks::SetTimeScale(0.01);
    Start();
    ExpectOnlyCloseUsable();
    const std::string notFound = c.notFound ? c.notFound : LoadText(IDS_TARGET_NOT_FOUND);
    const std::string noRights = c.noRights ? c.noRights : LoadText(IDS_NO_RIGHTS);
    EXPECT_EQ(Log(), notFound + "\r\n" + noRights);
    EXPECT_TRUE(model.Requests().empty());
    Close();
    model.RemoveDrive('E');
  }
  SetUiLanguage(UiLanguage::English);
}

// Only a CD/DVD/BD drive that refuses the user tells of missing rights: a
// refused hard disk (as Wine's own letters refuse everyone) is no reason.
TEST_F(LifecycleTest, ARefusedHardDiskIsNoReasonForTheRightsHint) {
  model.AddDrive('C', model::DeviceKind::HardDisk);
  model.FailOpen('C', model::kSticky, kErrorAccessDenied);
  native_hooks::SetTimeScale(0.01);
  Start();
  ExpectOnlyCloseUsable();
  EXPECT_EQ(Log(), "Target is not found");
}

// Opens that fail for any other reason stay silent, as before.
TEST_F(LifecycleTest, OtherFailedOpensStillShowOnlyTargetNotFound) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  model.FailOpen('E', model::kSticky, kErrorSharingViolation);
  native_hooks::SetTimeScale(0.01);
  Start();
  EXPECT_EQ(Log(), "Target is not found");
}

TEST_F(LifecycleTest, WithoutADriveAtEitherDiscoveryOnlyCloseIsLeft) {
  native_hooks::SetTimeScale(0.01);  // no drive, so no command waits on a scaled clock
  Start();

  EXPECT_EQ(dialog->DriveCount, 0u);
  EXPECT_TRUE(window->Rows(IDC_DRIVE_LIST).empty());
  EXPECT_EQ(dialog->PollerThread, 0);
  EXPECT_TRUE(window->TimerRunning());
  ExpectOnlyCloseUsable();
  EXPECT_EQ(Log(), "Target is not found");
  // Two discoveries, each trying every letter once.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    std::size_t tries = 0;
    // With no drive in the model, an event for a letter stands for one failed open, so the count
    // is the number of discoveries that tried it: 24 letters from C to Z, two tries each.
    for (const auto& e : model.Events()) tries += e.letter == letter;
    EXPECT_EQ(tries, 2u) << letter;
  }
  EXPECT_TRUE(model.Requests().empty());

  int closes = 0;
  probe.onClose = [&](DeviceHandle) { ++closes; };
  window->PressEscape();
  EXPECT_TRUE(window->Ended());
  window->Destroy();
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(dialog->PollerThread, 0);
  EXPECT_EQ(native_hooks::LiveDataAreas(), areasAtStart);
  EXPECT_EQ(native_hooks::OpenThreadHandles(), threadsAtStart);
}

TEST_F(LifecycleTest, ADriveFoundOnlyByTheSecondDiscoveryIsUsedAsUsual) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  // The first identity read fails; the drive answers the one of the second run.
  model.FailCommand('E', model::kOpReadBuffer, model::kStatusCheckCondition, {0x02, 0x04, 0x01});
  // The fault is not sticky, so it is used up by the first identity read. The small scale cuts the
  // pause before the second discovery.
  native_hooks::SetTimeScale(0.01);
  // The pause lies between the two discoveries; commands after it run on real time.
  probe.onOpen = [](char letter, int nth) {
    // The first discovery makes the first open of E and the second discovery the second, which
    // comes after the pause. From there the scale must be 1.0, or the waits of the commands would
    // shrink to a hundredth too and could run out.
    if (letter == 'E' && nth == 2) native_hooks::SetTimeScale(1.0);
  };
  Start();

  EXPECT_EQ(IdentityReadsTo('E'), 2u);
  EXPECT_EQ(dialog->DriveCount, 1u);
  EXPECT_EQ(window->Rows(IDC_DRIVE_LIST), std::vector<std::string>{kMakerRow});
  EXPECT_EQ(DriveList[0].letter, 'E');
  EXPECT_NE(dialog->PollerThread, 0);
  EXPECT_TRUE(window->Enabled(IDC_DRIVE_LIST));
  EXPECT_TRUE(window->Enabled(IDC_APPLY));
  EXPECT_EQ(Log(), testenv::Report("OFF", "Quiet Mode", "Standard Mode"));
}

TEST_F(LifecycleTest, AnUnknownPlatformIsReportedOnlyWhenNoDriveIsFound) {
  // The platform text has no line end, so the next message follows it directly. With a drive
  // found, the same unknown platform 3 leaves no trace in the log.
  const struct {
    std::uint32_t platform;
    bool drive;
    std::string log;
  } cases[] = {
      {0, false, "cannot get OS typeTarget is not found"},
      {3, false, "cannot get OS typeTarget is not found"},
      {3, true, testenv::Report("OFF", "Quiet Mode", "Standard Mode")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "platform " << c.platform << " drive " << c.drive);
    // E stays in the model once added, so the row with a drive has to remain the last one.
    if (c.drive) model.AddDrive('E', model::DeviceKind::MakerDrive);
    native_hooks::SetPlatformId(c.platform);
    native_hooks::SetTimeScale(c.drive ? 1.0 : 0.01);
    Start();
    EXPECT_TRUE(window->MessageBoxes().empty());
    EXPECT_EQ(Log(), c.log);
    Close();
  }
}

TEST_F(LifecycleTest, RefusedStartsShowAMessageAndTouchNoDrive) {
  // A usable drive is present, so an empty event list shows that the start stopped before
  // discovery rather than finding nothing.
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  const struct {
    const char* name;
    void (*arrange)();
    std::string message;
  } cases[] = {
      {"Windows 95, 98 or Me", [] { native_hooks::SetPlatformId(kPlatformWin32Windows); },
       "Not support this OS"},
      {"drive mutex not made",
       [] {
         // An existing mutex would leave nothing to create, so it is removed before the one
         // creation that follows is made to fail.
         delete DriveMutex;
         DriveMutex = nullptr;
         native_hooks::FailLockCreation(1);
       },
       "create mutex failed"},
      {"first data area not allocated", [] { native_hooks::FailAllocations(1); },
       LoadText(IDS_OUT_OF_MEMORY)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    Start();
    EXPECT_EQ(window->MessageBoxes(), std::vector<std::string>{c.message});
    EXPECT_TRUE(model.Events().empty()) << "a drive was opened";
    EXPECT_FALSE(window->TimerRunning());
    EXPECT_EQ(HasPendingStatus(), 0);
    EXPECT_EQ(dialog->PollerThread, 0);
    EXPECT_TRUE(window->Rows(IDC_DRIVE_LIST).empty());
    ExpectOnlyCloseUsable();
    window->Click(IDC_CHECK_SETTING);
    window->PickRow(IDC_DRIVE_LIST, 0);
    EXPECT_TRUE(model.Events().empty());
    Close();
    EXPECT_EQ(native_hooks::LiveDataAreas(), areasAtStart);
    native_hooks::SetPlatformId(kPlatformWin32Nt);
    // The second case leaves DriveMutex null. The next one gets a mutex again, so that the failing
    // allocation is all that sets it apart from a usual start.
    if (DriveMutex == nullptr) DriveMutex = new RecursiveLock;
  }
}

TEST_F(LifecycleTest, AFailedAllocationFreesTheOtherAreaAndSendsNothing) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  // With one failure the other area may already exist and has to be freed by the start itself;
  // with two there is neither.
  for (int failures : {1, 2}) {
    SCOPED_TRACE(failures);
    native_hooks::FailAllocations(failures);
    Start();
    ASSERT_FALSE(LoadText(IDS_OUT_OF_MEMORY).empty());
    EXPECT_EQ(window->MessageBoxes(), std::vector<std::string>{LoadText(IDS_OUT_OF_MEMORY)});
    EXPECT_EQ(native_hooks::LiveDataAreas(), areasAtStart);
    EXPECT_EQ(InBuffer, nullptr);
    EXPECT_EQ(OutBuffer, nullptr);
    EXPECT_TRUE(model.Requests().empty());
    EXPECT_TRUE(model.Events().empty());
    ExpectOnlyCloseUsable();
    Close();
    native_hooks::FailAllocations(0);
  }
}

TEST_F(LifecycleTest, AFirstDriveThatCannotBeOpenedLeavesThePanelOffAndNoPoller) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  // Discovery opens E once; the start's own open is the second.
  probe.onOpen = [this](char letter, int nth) {
    // The probe calls the hook before the open goes through, so a failure set here hits that very
    // open. Without kSticky it hits that one alone.
    if (letter == 'E' && nth == 2) model.FailOpen('E');
  };
  Start();

  EXPECT_EQ(dialog->DriveCount, 1u);
  EXPECT_EQ(window->Rows(IDC_DRIVE_LIST), std::vector<std::string>{kMakerRow});
  EXPECT_EQ(DriveHandle, kInvalidDeviceHandle);
  EXPECT_EQ(dialog->PollerThread, 0);
  EXPECT_TRUE(window->MessageBoxes().empty());
  for (int id : kPanelOffList) EXPECT_FALSE(window->Enabled(id)) << "control " << id;
  EXPECT_TRUE(window->Enabled(IDC_DRIVE_LIST));
  const std::string log = Log();
  // Searching backwards from position 0 can match at the start only, which makes this a prefix
  // test.
  EXPECT_EQ(log.rfind("Current drive setting", 0), 0u) << log;
  EXPECT_EQ(log.find("device open failed"), std::string::npos) << log;

  const int closesBefore = model.CloseCount();
  window->Destroy();
  EXPECT_EQ(model.CloseCount(), closesBefore);
  EXPECT_EQ(dialog->PollerThread, 0);
  EXPECT_EQ(native_hooks::OpenThreadHandles(), threadsAtStart);
}

TEST_F(LifecycleTest, TheSystemMenuOpensTheVersionDialog) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  Start();
  using Item = std::pair<unsigned, std::string>;
  EXPECT_EQ(window->SystemMenuItems(),
            std::vector<Item>{Item(IDM_VERSION_INFO, LoadText(IDS_VERSION_MENU))});
  EXPECT_EQ(window->SystemMenuItems().at(0).second, "Vantora BD Drive Utility Version(&A)...");

  // Windows uses the low four bits of a system command itself, so the cases follow the value
  // masked with 0xFFF0, which drops the high word too: 17, 31 and 0x10010 give 16, while 15 gives
  // 0 and 32 and 0xF010 stay as they are.
  const struct {
    std::uintptr_t command;
    bool opens;
  } cases[] = {{16, true},  {17, true},  {31, true},     {0x10010, true},
               {15, false}, {32, false}, {0xF010, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    HeadlessDialog::ClearModalRuns();
    window->SysCommand(c.command);
    EXPECT_EQ(HeadlessDialog::ModalRuns(),
              c.opens ? std::vector<int>{IDD_VERSION_DIALOG} : std::vector<int>{});
    EXPECT_FALSE(window->Ended());
  }
}

TEST_F(LifecycleTest, HelpIsAnsweredAndDoesNothing) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  Start();
  const std::string log = Log();
  const std::size_t commands = CommandCount();

  EXPECT_TRUE(window->Help());
  EXPECT_EQ(Log(), log);
  EXPECT_EQ(CommandCount(), commands);
  EXPECT_TRUE(HeadlessDialog::ModalRuns().empty());
  EXPECT_TRUE(window->MessageBoxes().empty());
  EXPECT_FALSE(window->Ended());
}

TEST_F(LifecycleTest, TheTimerMovesOneStatusLinePerTickInOrder) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  Start();
  std::string expected = Log();
  const int appends = window->LogAppendCount();

  std::vector<std::string> lines;
  // All strings exist before the first pointer is handed on, and they stay unchanged until the
  // last tick, so the pointers hold even if the queue keeps them instead of copies.
  lines.reserve(10);
  for (int i = 0; i < 10; ++i) lines.push_back("line " + std::to_string(i) + "\r\n");
  for (const std::string& line : lines) AppendStatusText(line.c_str());

  for (std::size_t i = 0; i < lines.size(); ++i) {
    window->TimerTick();
    expected += lines[i];
    EXPECT_EQ(window->Text(IDC_STATUS_LOG), expected) << "tick " << i;
    EXPECT_EQ(window->LogAppendCount(), appends + static_cast<int>(i) + 1);
  }
  EXPECT_EQ(HasPendingStatus(), 0);
  window->TimerTick();
  EXPECT_EQ(window->Text(IDC_STATUS_LOG), expected);
}

TEST_F(LifecycleTest, EscapeEndsTheDialogAndTheEndReleasesEverything) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  model.AddDrive('H', model::DeviceKind::MakerDrive);
  Start();
  ASSERT_NE(dialog->PollerThread, 0);
  window->Click(IDC_CHECK_SETTING);  // more workers, their completions left unhandled
  // These posted completions would normally close the workers' handles. The end has to close them
  // itself, which the thread-handle count below checks.
  ASSERT_GT(window->PostedCount(), 0u);
  ASSERT_EQ(native_hooks::LiveDataAreas(), areasAtStart + 2);

  window->PressEscape();
  EXPECT_TRUE(window->Ended());
  EXPECT_EQ(window->EndResult(), kIdCancel);

  std::vector<ThreadHandle> pollerAtClose;
  // Notes the poller handle at each drive close. The expected list with a single 0 says two
  // things: there was exactly one close, and the poller had been stopped before it.
  probe.onClose = [&](DeviceHandle) { pollerAtClose.push_back(dialog->PollerThread); };
  window->Destroy();
  EXPECT_EQ(pollerAtClose, std::vector<ThreadHandle>{0});
  EXPECT_EQ(dialog->PollerThread, 0);
  EXPECT_EQ(PollerState.stopRequested.load(), 0);
  EXPECT_EQ(DriveHandle, kInvalidDeviceHandle);
  EXPECT_TRUE(model.OpenHandles().empty());
  EXPECT_FALSE(window->TimerRunning());
  EXPECT_EQ(native_hooks::LiveDataAreas(), areasAtStart);
  EXPECT_EQ(InBuffer, nullptr);
  EXPECT_EQ(OutBuffer, nullptr);
  EXPECT_EQ(native_hooks::OpenThreadHandles(), threadsAtStart);

  // Nothing reaches the drive once it is closed.
  const auto events = model.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, EventKind::Close);
}

TEST_F(LifecycleTest, JapaneseReportHeading) {
  SetUiLanguage(UiLanguage::Japanese);
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  Start();
  // 【現在のドライブの設定】 in code page 932.
  const std::string heading =
      "\x81\x79\x8c\xbb\x8d\xdd\x82\xcc\x83\x68\x83\x89\x83\x43\x83\x75\x82\xcc\x90\xdd\x92\xe8"
      "\x81\x7a";
  const std::string log = Log();
  // The heading is 12 characters of two bytes each, so heading.size() is 24 and the line end is
  // expected at offset 24.
  EXPECT_EQ(log.substr(0, heading.size()), heading);
  EXPECT_EQ(log.substr(heading.size(), 2), "\r\n");
}

}  // namespace
