// Drives that come and go while the dialog is open: the device-change
// broadcasts and their quiet time, rows added and removed, the selected drive
// kept, the removal of the drive in use, and the drive letters compared after
// an operation that kept the dialog from hearing a broadcast.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "tests/support/device_probe.h"
#include "tests/support/env.h"

namespace {

using testenv::IsPollerRead;
using testenv::kPanelOffList;
using testenv::Report;

constexpr std::uint16_t kDbtfMedia = 0x0001;            // DBTF_MEDIA
constexpr std::uint32_t kDbtDevTypDeviceInterface = 5;  // DBT_DEVTYP_DEVICEINTERFACE
constexpr std::uintptr_t kDbtConfigChanged = 0x0018;    // DBT_CONFIGCHANGED
constexpr unsigned kRescanTimer = CBaseDlg::kRescanTimer;

// Polls `done` until it holds; a bound only keeps a broken build from hanging.
template <class Predicate>
bool WaitUntil(Predicate done) {
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

std::string MakerRow(char letter, const std::string& product) {
  std::string row = std::string{letter, ':', ' '} + "VANTORA " + product;
  return row + std::string(16 - product.size(), ' ') + "1.05M1 240115";
}

class DriveChangesTest : public testenv::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    SetDeviceService(&probe);
  }
  void TearDown() override {
    if (window) window->whileMessageBox = nullptr;
    Close();
    EXPECT_LE(probe.MaxInFlight(), 1) << "two requests reached the drive at once";
    EXPECT_EQ(probe.ClosesInFlight(), 0) << "a drive was closed during a request";
    DialogTest::TearDown();
  }

  void AddMaker(char letter, const std::string& product) {
    model.AddDrive(letter, model::DeviceKind::MakerDrive);
    model.SetInquiry(letter, "VANTORA", product, "1.05", "M1 240115");
  }

  // WM_DEVICECHANGE as the system sends it when a volume comes or goes.
  std::intptr_t Volume(std::uintptr_t event, char letter, std::uint16_t flags = 0) {
    DeviceBroadcastVolume volume{{static_cast<std::uint32_t>(sizeof(volume)), kDbtDevTypVolume, 0},
                                 std::uint32_t{1} << (letter - 'A'),
                                 flags};
    return window->DeviceChange(event, &volume);
  }

  // The quiet time has passed.
  void Quiet() { window->TimerTick(kRescanTimer); }

  // Identity reads (READ BUFFER of buffer 0xF1): one per device a discovery examines.
  std::size_t IdentityReads(char letter = 0) const {
    std::size_t n = 0;
    for (const auto& r : model.Requests()) {
      n += r.cdb[0] == 0x3C && r.cdb[2] == 0xF1 && (letter == 0 || r.letter == letter);
    }
    return n;
  }

  // The drive the dialog works with, as the model knows its handle.
  std::optional<char> DriveInUse() const { return model.LetterOf(DriveHandle); }

  probe::DeviceProbe probe{model};
};

// Every broadcast that tells of a drive, whatever a volume's flags say, leads
// to one rescan after the quiet time; others only make the dialog look at the
// drive letters.
TEST_F(DriveChangesTest, ADriveArrivingWhereThereWasNoneIsShownAsAtTheStart) {
  const struct Case {
    const char* what;
    std::uintptr_t event;
    std::uint32_t deviceType;  // 0: no record
    std::uint16_t flags;
  } cases[] = {
      {"volume arrival", kDbtDeviceArrival, kDbtDevTypVolume, 0},
      {"volume arrival marked as a disc's (Wine's mount manager)", kDbtDeviceArrival,
       kDbtDevTypVolume, kDbtfMedia},
      {"device tree changed", kDbtDevNodesChanged, 0, 0},
      {"another device's arrival, with the letters changed", kDbtDeviceArrival,
       kDbtDevTypDeviceInterface, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    native_hooks::SetTimeScale(0.01);
    Start();
    ASSERT_EQ(dialog->DriveCount, 0u);
    EXPECT_FALSE(window->Enabled(IDC_DRIVE_LIST));
    EXPECT_FALSE(window->TimerRunning(kRescanTimer)) << "nothing waits while nothing happens";

    AddMaker('F', "BD-RE VBR-1200");
    DeviceBroadcastVolume record{{static_cast<std::uint32_t>(sizeof(record)), c.deviceType, 0},
                                 std::uint32_t{1} << ('F' - 'A'),
                                 c.flags};
    EXPECT_EQ(window->DeviceChange(c.event, c.deviceType != 0 ? &record : nullptr), 1);
    ASSERT_TRUE(window->TimerRunning(kRescanTimer));
    EXPECT_EQ(window->TimerPeriodMs(kRescanTimer), 500u);
    EXPECT_TRUE(window->Rows(IDC_DRIVE_LIST).empty()) << "nothing before the quiet time";
    Quiet();
    EXPECT_FALSE(window->TimerRunning(kRescanTimer));

    EXPECT_EQ(dialog->DriveCount, 1u);
    EXPECT_EQ(window->Rows(IDC_DRIVE_LIST),
              std::vector<std::string>{MakerRow('F', "BD-RE VBR-1200")});
    EXPECT_EQ(window->CurSel(IDC_DRIVE_LIST), 0);
    EXPECT_TRUE(window->Enabled(IDC_DRIVE_LIST));
    for (int id : kPanelOffList) EXPECT_TRUE(window->Enabled(id)) << "control " << id;
    EXPECT_EQ(DriveInUse(), std::optional<char>('F'));
    EXPECT_NE(dialog->PollerThread, 0);
    EXPECT_EQ(Log(), Report("OFF", "Quiet Mode", "Standard Mode"));
    EXPECT_TRUE(window->MessageBoxes().empty());
    Close();
    model.RemoveDrive('F');
  }
}

TEST_F(DriveChangesTest, ABroadcastOfNothingThatChangedLeadsToNoRescan) {
  AddMaker('E', "BD-RE VBR-1200");
  Start();
  const std::size_t reads = IdentityReads();
  DeviceBroadcastHeader other{static_cast<std::uint32_t>(sizeof(other)), kDbtDevTypDeviceInterface,
                              0};
  EXPECT_EQ(window->DeviceChange(kDbtDeviceArrival, &other), 1);
  EXPECT_EQ(window->DeviceChange(kDbtConfigChanged, nullptr), 1);
  EXPECT_FALSE(window->TimerRunning(kRescanTimer));
  Quiet();
  EXPECT_EQ(IdentityReads(), reads);
}

TEST_F(DriveChangesTest, ABurstOfBroadcastsIsOneRescanAfterTheLastOne) {
  AddMaker('E', "BD-RE VBR-1200");
  Start();
  AddMaker('G', "BD-RE VBR-2400");
  Volume(kDbtDeviceArrival, 'G');
  window->DeviceChange(kDbtDevNodesChanged, nullptr);
  Volume(kDbtDeviceArrival, 'G', kDbtfMedia);
  window->DeviceChange(kDbtDevNodesChanged, nullptr);
  // Each one started the quiet time again.
  EXPECT_EQ(window->TimerStarts(kRescanTimer), 4);
  EXPECT_EQ(IdentityReads('G'), 0u);
  Quiet();
  Quiet();  // the timer stopped with the first tick: no second rescan
  EXPECT_EQ(IdentityReads('G'), 1u);
  EXPECT_EQ(window->Rows(IDC_DRIVE_LIST).size(), 2u);
}

// The selected drive stays selected, with its panel, the user's choice not
// yet applied and its report, while another drive comes or goes; its handle
// stays open, so what was read of it still decides what Apply writes.
TEST_F(DriveChangesTest, TheSelectedDriveKeepsItsPanelAndChoiceWhileOthersComeAndGo) {
  AddMaker('E', "BD-RE VBR-1200");
  AddMaker('H', "BD-RE VBR-2400");
  Start();
  window->PickRow(IDC_DRIVE_LIST, 1);
  ASSERT_EQ(DriveInUse(), std::optional<char>('H'));
  const DeviceHandle handle = DriveHandle;
  window->Click(IDC_QUIET_PERFORMANCE);
  const std::string log = Log();

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> rows;
    int selected;
  };
  const Step steps[] = {
      {"G arrives between them",
       [&] {
         AddMaker('G', "BD-RE VBR-3600");
         Volume(kDbtDeviceArrival, 'G');
       },
       {MakerRow('E', "BD-RE VBR-1200"), MakerRow('G', "BD-RE VBR-3600"),
        MakerRow('H', "BD-RE VBR-2400")},
       2},
      {"E before it goes",
       [&] {
         model.RemoveDrive('E');
         Volume(kDbtDeviceRemoveComplete, 'E');
       },
       {MakerRow('G', "BD-RE VBR-3600"), MakerRow('H', "BD-RE VBR-2400")},
       1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    Quiet();
    EXPECT_EQ(window->Rows(IDC_DRIVE_LIST), step.rows);
    EXPECT_EQ(window->CurSel(IDC_DRIVE_LIST), step.selected);
    EXPECT_EQ(SelectedDrive, step.selected);
    EXPECT_EQ(DriveList[step.selected].letter, 'H');
    EXPECT_EQ(DriveHandle, handle);
    EXPECT_NE(dialog->PollerThread, 0);
    EXPECT_EQ(window->Check(IDC_QUIET_PERFORMANCE), kBstChecked);
    EXPECT_EQ(window->Check(IDC_QUIET), kBstUnchecked);
    EXPECT_EQ(Log(), log);
    EXPECT_TRUE(window->MessageBoxes().empty());
  }
  // The poller reads the same drive again.
  model.ClearRequests();
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& r : model.Requests()) {
      if (IsPollerRead(r)) return true;
    }
    return false;
  }));
  for (const auto& r : model.Requests()) EXPECT_EQ(r.letter, 'H');

  // The choice made before goes to that drive.
  model.ClearRequests();
  window->Click(IDC_APPLY);
  EXPECT_EQ(Log(), "complete");
  EXPECT_EQ(model.Image('H')[2], 1) << "Performance Mode";
  for (const auto& r : Writes()) EXPECT_EQ(r.letter, 'H');
}

// The drive in use goes: a line says which, above the report of the drive
// that took its place (or the one before it when it was the last), in the
// user's language.
TEST_F(DriveChangesTest, TheSelectedDriveGoneIsNamedAboveTheNextDrivesReport) {
  const struct {
    UiLanguage language;
    int picked;
    char gone;
    char next;
    int nextRow;
  } cases[] = {
      {UiLanguage::English, 1, 'G', 'H', 1},
      {UiLanguage::English, 2, 'H', 'G', 1},
      {UiLanguage::Japanese, 0, 'E', 'G', 0},
  };
  for (const auto& c : cases) {
    SetUiLanguage(c.language);
    AddMaker('E', "BD-RE VBR-1200");
    AddMaker('G', "BD-RE VBR-2400");
    AddMaker('H', "BD-RE VBR-3600");
    model.SetImageByte('H', 17, 1);  // Peak Power Reducer ON: a report of its own
    Start();
    if (c.picked != 0) window->PickRow(IDC_DRIVE_LIST, c.picked);
    const std::string goneRow = window->Text(IDC_DRIVE_LIST);
    ASSERT_EQ(goneRow[0], c.gone);

    model.RemoveDrive(c.gone);
    Volume(kDbtDeviceRemoveComplete, c.gone);
    Quiet();

    EXPECT_EQ(window->Rows(IDC_DRIVE_LIST).size(), 2u);
    EXPECT_EQ(window->CurSel(IDC_DRIVE_LIST), c.nextRow);
    EXPECT_EQ(window->Text(IDC_DRIVE_LIST)[0], c.next);
    EXPECT_EQ(DriveInUse(), std::optional<char>(c.next));
    EXPECT_NE(dialog->PollerThread, 0);
    const std::string log = Log();
    const std::string notice = LoadText(IDS_DRIVE_REMOVED) + goneRow + "\r\n";
    EXPECT_EQ(log.substr(0, notice.size()), notice);
    // What follows is the next drive's own report, as Check setting gives it.
    const std::string nextReport = log.substr(notice.size());
    window->Click(IDC_CHECK_SETTING);
    EXPECT_EQ(nextReport, Log());
    EXPECT_TRUE(window->MessageBoxes().empty());
    Close();
    for (char letter : {'E', 'G', 'H'}) {
      if (model.HasDrive(letter)) model.RemoveDrive(letter);
    }
  }
}

TEST_F(DriveChangesTest, TheLastDriveGoneLeavesTheStateOfNoDriveAndOneArrivingEndsIt) {
  AddMaker('E', "BD-RE VBR-1200");
  Start();
  const DeviceHandle handle = DriveHandle;
  model.RemoveDrive('E');
  Volume(kDbtDeviceRemoveComplete, 'E');
  Quiet();

  EXPECT_EQ(dialog->DriveCount, 0u);
  EXPECT_TRUE(window->Rows(IDC_DRIVE_LIST).empty());
  EXPECT_EQ(Log(), "This drive has been disconnected:\r\n" + MakerRow('E', "BD-RE VBR-1200") +
                       "\r\nTarget is not found");
  for (int id : kPanelOffList) EXPECT_FALSE(window->Enabled(id)) << "control " << id;
  EXPECT_FALSE(window->Enabled(IDC_DRIVE_LIST));
  EXPECT_EQ(dialog->PollerThread, 0);
  EXPECT_EQ(DriveHandle, kInvalidDeviceHandle);
  EXPECT_EQ(model.OpenHandles(), std::vector<DeviceHandle>{}) << "handle " << handle << " left";

  AddMaker('E', "BD-RE VBR-1200");
  Volume(kDbtDeviceArrival, 'E');
  Quiet();
  EXPECT_TRUE(window->Enabled(IDC_DRIVE_LIST));
  EXPECT_TRUE(window->Enabled(IDC_APPLY));
  EXPECT_EQ(Log(), Report("OFF", "Quiet Mode", "Standard Mode"));
}

// A broadcast that came while the dialog's thread was busy is lost; the
// letters looked at when the operation ends find the drive all the same.
TEST_F(DriveChangesTest, ADriveThatCameUnheardIsFoundWhenAnOperationEnds) {
  const struct {
    const char* what;
    int button;
  } cases[] = {{"Check setting", IDC_CHECK_SETTING},
               {"Apply", IDC_APPLY},
               {"Restore Factory Default", IDC_RESTORE_DEFAULTS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AddMaker('E', "BD-RE VBR-1200");
    Start();
    model.ClearRequests();
    AddMaker('G', "BD-RE VBR-2400");
    EXPECT_FALSE(window->TimerRunning(kRescanTimer));
    window->Click(c.button);
    ASSERT_TRUE(window->TimerRunning(kRescanTimer));
    EXPECT_EQ(IdentityReads('G'), 0u) << "no rescan inside the operation";
    Quiet();
    EXPECT_EQ(window->Rows(IDC_DRIVE_LIST).size(), 2u);
    EXPECT_EQ(DriveInUse(), std::optional<char>('E'));
    Close();
    model.RemoveDrive('E');
    model.RemoveDrive('G');
  }
}

// The drive goes in the middle of an Apply: the Apply ends with its usual
// failure, without a hang and without a rescan inside it; the rescan follows.
TEST_F(DriveChangesTest, TheDriveGoneDuringApplyEndsItAndIsThenRemoved) {
  AddMaker('E', "BD-RE VBR-1200");
  AddMaker('G', "BD-RE VBR-2400");
  Start();
  window->Click(IDC_QUIET_PERFORMANCE);
  // The quiet-drive write answers late; the drive goes while it is held.
  model.AnswerLate('E', 0xBB, 300);
  std::atomic<bool> removed{false};
  std::thread unplug([&] {
    WaitUntil([&] { return !RequestsWith(0xBB).empty(); });
    model.RemoveDrive('E');
    removed = true;
  });
  const auto start = std::chrono::steady_clock::now();
  window->Click(IDC_APPLY);
  unplug.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_TRUE(removed);
  EXPECT_FALSE(dialog->ApplySucceeded);
  EXPECT_EQ(IdentityReads('G'), 1u) << "only the start's discovery";
  const std::string failed = Log();
  EXPECT_NE(failed.find("Cannot setting Sonvera."), std::string::npos) << failed;

  ASSERT_TRUE(window->TimerRunning(kRescanTimer));
  Quiet();
  EXPECT_EQ(window->Rows(IDC_DRIVE_LIST),
            std::vector<std::string>{MakerRow('G', "BD-RE VBR-2400")});
  EXPECT_EQ(DriveInUse(), std::optional<char>('G'));
  EXPECT_EQ(Log().substr(0, 34), "This drive has been disconnected:\r");
}

// A handler waiting in a message box lets broadcasts and timers through: the
// rescan waits for the handler's end, then comes after the quiet time.
TEST_F(DriveChangesTest, ARescanDueInsideAnOperationWaitsForItsEnd) {
  AddMaker('E', "BD-RE VBR-1200");
  AddMaker('G', "BD-RE VBR-2400");
  Start();
  model.FailOpen('G', 1);  // picking G ends in a message box; later opens work
  bool ranInside = false;
  window->whileMessageBox = [&] {
    AddMaker('H', "BD-RE VBR-3600");
    Volume(kDbtDeviceArrival, 'H');
    Quiet();
    ranInside = IdentityReads('H') != 0;
  };
  window->PickRow(IDC_DRIVE_LIST, 1);
  window->whileMessageBox = nullptr;
  ASSERT_EQ(window->MessageBoxes().size(), 1u);
  EXPECT_FALSE(ranInside);
  ASSERT_TRUE(window->TimerRunning(kRescanTimer));
  Quiet();
  EXPECT_EQ(IdentityReads('H'), 1u);
  EXPECT_EQ(window->Rows(IDC_DRIVE_LIST).size(), 3u);
  EXPECT_EQ(window->CurSel(IDC_DRIVE_LIST), 1) << "G stays selected";
  EXPECT_EQ(window->MessageBoxes().size(), 1u);
}

// A disc goes into the selected drive and, busy taking it in, the drive
// misses its identity read once. Its letter is still listed, so it is still
// there: it stays the drive in use with its row, selection and choice, and its
// identity is read once more at the next tick of the quiet time.
TEST_F(DriveChangesTest, AMissedIdentityReadOfTheSelectedDriveKeepsItAndTriesAgain) {
  const auto identityFault = [](model::FaultKind kind, std::uint32_t delayMs) {
    model::Fault fault;
    fault.kind = kind;
    fault.opcode = 0x3C;
    fault.buffer = 0xF1;
    fault.sense = {0x02, 0x04, 0x01};  // becoming ready
    fault.delayMs = delayMs;
    return fault;
  };
  const struct {
    const char* what;
    model::Fault fault;
    bool second;  // G beside it
  } cases[] = {
      {"not ready, G beside it", identityFault(model::FaultKind::Fail, 0), true},
      {"no answer within its time-out", identityFault(model::FaultKind::NeverAnswer, 0), true},
      {"not ready, alone", identityFault(model::FaultKind::Fail, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    native_hooks::SetTimeScale(0.01);
    AddMaker('E', "BD-RE VBR-1200");
    if (c.second) AddMaker('G', "BD-RE VBR-2400");
    Start();
    const DeviceHandle handle = DriveHandle;
    window->Click(IDC_QUIET_PERFORMANCE);
    const std::string log = Log();
    const std::vector<std::string> rows = window->Rows(IDC_DRIVE_LIST);
    const std::size_t reads = IdentityReads('E');
    const auto expectKept = [&] {
      EXPECT_EQ(window->Rows(IDC_DRIVE_LIST), rows);
      EXPECT_EQ(window->CurSel(IDC_DRIVE_LIST), 0);
      EXPECT_EQ(SelectedDrive, 0);
      EXPECT_EQ(DriveList[0].letter, 'E');
      EXPECT_EQ(DriveHandle, handle);
      EXPECT_NE(dialog->PollerThread, 0);
      EXPECT_EQ(window->Check(IDC_QUIET_PERFORMANCE), kBstChecked);
      EXPECT_TRUE(window->Enabled(IDC_DRIVE_LIST));
      for (int id : kPanelOffList) EXPECT_TRUE(window->Enabled(id)) << "control " << id;
      EXPECT_EQ(Log(), log);
      EXPECT_TRUE(window->MessageBoxes().empty());
    };

    model.SetDisc('E', model::DiscState::DiscPresent);
    model.AddFault('E', c.fault);
    Volume(kDbtDeviceArrival, 'E', kDbtfMedia);
    Quiet();
    EXPECT_EQ(IdentityReads('E'), reads + 1);
    expectKept();

    // The one more try, once the late answer is in.
    ASSERT_TRUE(window->TimerRunning(kRescanTimer));
    AwaitLateWorker();
    Quiet();
    EXPECT_EQ(IdentityReads('E'), reads + 2);
    expectKept();
    EXPECT_FALSE(window->TimerRunning(kRescanTimer)) << "one more try, not a poll";

    // The disc comes out; the choice made before goes to E.
    model.SetDisc('E', model::DiscState::NoDiscTrayClosed);
    Volume(kDbtDeviceRemoveComplete, 'E', kDbtfMedia);
    Quiet();
    expectKept();
    model.ClearRequests();
    window->Click(IDC_APPLY);
    EXPECT_EQ(Log(), "complete");
    EXPECT_EQ(model.Image('E')[2], 1) << "Performance Mode";
    EXPECT_FALSE(Writes().empty());
    for (const auto& r : Writes()) EXPECT_EQ(r.letter, 'E');
    Close();
    model.RemoveDrive('E');
    if (c.second) model.RemoveDrive('G');
  }
}

// The try again misses too: the drive is taken for gone, as when its letter goes.
TEST_F(DriveChangesTest, TheSelectedDriveMissingItsIdentityTwiceIsGone) {
  AddMaker('E', "BD-RE VBR-1200");
  AddMaker('G', "BD-RE VBR-2400");
  Start();
  const std::string goneRow = window->Text(IDC_DRIVE_LIST);
  model::Fault fault;
  fault.opcode = 0x3C;
  fault.buffer = 0xF1;
  fault.count = 2;
  fault.sense = {0x02, 0x04, 0x01};
  model.AddFault('E', fault);
  Volume(kDbtDeviceArrival, 'E', kDbtfMedia);
  Quiet();
  EXPECT_EQ(window->Rows(IDC_DRIVE_LIST).size(), 2u);
  EXPECT_EQ(DriveInUse(), std::optional<char>('E'));
  Quiet();
  EXPECT_EQ(IdentityReads('E'), 3u);
  EXPECT_EQ(window->Rows(IDC_DRIVE_LIST),
            std::vector<std::string>{MakerRow('G', "BD-RE VBR-2400")});
  EXPECT_EQ(DriveInUse(), std::optional<char>('G'));
  const std::string notice = LoadText(IDS_DRIVE_REMOVED) + goneRow + "\r\n";
  EXPECT_EQ(Log().substr(0, notice.size()), notice);
  EXPECT_FALSE(window->TimerRunning(kRescanTimer));
}

// The selected drive is pulled out and another comes on its letter within one
// quiet time: the drive in use is gone, and the one now on the letter is
// opened as a new selection, its own report below the line of the one gone.
TEST_F(DriveChangesTest, AnotherDriveOnTheSelectedLetterIsOpenedAsANewSelection) {
  const struct {
    const char* what;
    const char* product;
    const char* vendorSpecific;
  } cases[] = {
      {"another model", "BD-RE VBR-3600", "M1 240115"},
      {"the same row, another serial number", "BD-RE VBR-1200", "M1 240115SN0002"},
      {"the same drive plugged in again", "BD-RE VBR-1200", "M1 240115"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AddMaker('E', "BD-RE VBR-1200");
    AddMaker('G', "BD-RE VBR-2400");
    Start();
    const DeviceHandle old = DriveHandle;
    const std::string goneRow = window->Text(IDC_DRIVE_LIST);
    window->Click(IDC_QUIET_PERFORMANCE);
    Log();

    model.RemoveDrive('E');
    Volume(kDbtDeviceRemoveComplete, 'E');
    model.AddDrive('E', model::DeviceKind::MakerDrive);
    model.SetInquiry('E', "VANTORA", c.product, "1.05", c.vendorSpecific);
    model.SetImageByte('E', 17, 1);  // Peak Power Reducer ON: a report of its own
    Volume(kDbtDeviceArrival, 'E');
    Quiet();

    EXPECT_EQ(
        window->Rows(IDC_DRIVE_LIST),
        (std::vector<std::string>{MakerRow('E', c.product), MakerRow('G', "BD-RE VBR-2400")}));
    EXPECT_EQ(window->CurSel(IDC_DRIVE_LIST), 0);
    EXPECT_NE(DriveHandle, old);
    EXPECT_EQ(DriveInUse(), std::optional<char>('E'));
    const std::vector<DeviceHandle> open = model.OpenHandles();
    EXPECT_EQ(std::count(open.begin(), open.end(), old), 0) << "the dead handle stays open";
    EXPECT_NE(dialog->PollerThread, 0);
    EXPECT_EQ(window->Check(IDC_QUIET_PERFORMANCE), kBstUnchecked) << "the old drive's choice";
    const std::string log = Log();
    const std::string notice = LoadText(IDS_DRIVE_REMOVED) + goneRow + "\r\n";
    EXPECT_EQ(log.substr(0, notice.size()), notice);
    EXPECT_NE(log.find("Peak Power Reducer : ON"), std::string::npos) << log;
    window->Click(IDC_CHECK_SETTING);
    EXPECT_EQ(log.substr(notice.size()), Log());
    EXPECT_TRUE(window->MessageBoxes().empty());

    // The new drive answers.
    model.ClearRequests();
    window->Click(IDC_APPLY);
    EXPECT_EQ(Log(), "complete");
    EXPECT_FALSE(Writes().empty());
    for (const auto& r : model.Requests()) EXPECT_EQ(r.handle, DriveHandle);
    Close();
    model.RemoveDrive('E');
    model.RemoveDrive('G');
  }
}

TEST_F(DriveChangesTest, ARefusedStartLooksForNoDrive) {
  native_hooks::FailAllocations(1);
  AddMaker('E', "BD-RE VBR-1200");
  Start();
  ASSERT_FALSE(dialog->Started());
  EXPECT_EQ(Volume(kDbtDeviceArrival, 'E'), 1);
  EXPECT_FALSE(window->TimerRunning(kRescanTimer));
  EXPECT_EQ(IdentityReads(), 0u);
  native_hooks::FailAllocations(0);
}

}  // namespace
