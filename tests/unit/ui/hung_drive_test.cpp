// A drive whose pass-through call never returns (a hung driver or bridge):
// the dialog keeps answering, sends nothing else while the call is stuck,
// closes within its bound, and works again once the call has returned.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "platform/messages.h"
#include "tests/support/device_probe.h"
#include "tests/support/env.h"

namespace {

class HungDriveTest : public testenv::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    SetDeviceService(&probe);
    threadsAtStart = native_hooks::OpenThreadHandles();
    areasAtStart = native_hooks::LiveDataAreas();
    cancelsAtStart = native_hooks::CancelledIoCalls();
    model.AddDrive('E', model::DeviceKind::MakerDrive);
  }
  void TearDown() override {
    model.ReleaseHeld();
    AwaitLateWorker();
    DialogTest::TearDown();
  }

  // Runs `step` on another thread; false when it has not ended after a while
  // far beyond every bound of the program (it would hang for good otherwise).
  static bool EndsInTime(const std::function<void()>& step) {
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> done = ended->get_future();
    // Detached, not std::async: that future's end would wait for a hung step
    // and hang the test instead of failing it.
    std::thread([step, ended] {
      step();
      ended->set_value();
    }).detach();
    return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }

  std::size_t RequestsAfterTheHang() const {
    const auto requests = model.Requests();
    std::size_t after = 0;
    bool hung = false;
    for (const auto& r : requests) {
      if (hung) ++after;
      hung = hung || r.outcome == model::Outcome::Pending;
    }
    return after;
  }

  probe::DeviceProbe probe{model};
  int threadsAtStart = 0;
  int areasAtStart = 0;
  int cancelsAtStart = 0;
};

TEST_F(HungDriveTest, TheDialogAnswersSendsNothingMoreAndClosesWithinItsBound) {
  // Waits of a twentieth: a command's wait is 250 ms, a late worker's bound 750 ms.
  native_hooks::SetTimeScale(0.05);
  Start();
  ASSERT_NE(dialog->PollerThread, 0);
  Log();
  // The quiet-drive command hangs in the middle of Apply.
  model.HangRequests('E', 0xBB);
  ASSERT_TRUE(EndsInTime([this] { window->Click(IDC_APPLY); }));
  EXPECT_FALSE(dialog->ApplySucceeded);
  EXPECT_EQ(model.HeldRequests(), 1);
  EXPECT_GT(native_hooks::CancelledIoCalls(), cancelsAtStart);

  // Every later operation ends on its error path at once, the poller skips
  // its reads, and nothing reaches the drive.
  ASSERT_TRUE(EndsInTime([this] { window->Click(IDC_CHECK_SETTING); }));
  EXPECT_EQ(Log(), "Current drive setting\r\nunexpected error");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a few poller turns
  EXPECT_EQ(RequestsAfterTheHang(), 0u);
  EXPECT_EQ(probe.MaxInFlight(), 1);

  // Closing does not wait for the stuck call beyond its bound.
  ASSERT_TRUE(EndsInTime([this] { Close(); }));
  EXPECT_EQ(model.HeldRequests(), 1);

  // The call returns: its worker ends, and what it held is released.
  model.ReleaseHeld();
  AwaitLateWorker();
  EXPECT_EQ(native_hooks::OpenThreadHandles(), threadsAtStart);
  EXPECT_EQ(native_hooks::LiveDataAreas(), areasAtStart);
  EXPECT_TRUE(model.OpenHandles().empty());
  EXPECT_EQ(RequestsAfterTheHang(), 0u);

  // The drive works again.
  model.ClearFaults('E');
  model.ClearRequests();
  Start();
  EXPECT_EQ(Log(), testenv::Report("OFF", "Quiet Mode", "Standard Mode"));
  EXPECT_TRUE(window->Enabled(IDC_APPLY));
}

// The poller's own read never returns: it holds DriveMutex no longer than a
// worker's wait, so Check setting, a drive change and closing all end, and
// the other drive works.
TEST_F(HungDriveTest, APollerReadThatNeverReturnsBlocksNothing) {
  native_hooks::SetTimeScale(0.05);
  model.AddDrive('F', model::DeviceKind::MakerDrive);
  Start();
  ASSERT_NE(dialog->PollerThread, 0);
  Log();
  model.HangRequests('E', 0x3C);
  ASSERT_TRUE(EndsInTime([this] {
    while (model.HeldRequests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }));
  // On a fast clock the poller may read once more before the hang takes: the
  // held request is the last one either way.
  EXPECT_TRUE(testenv::IsPollerRead(model.Requests().back()));
  const std::size_t beforeE = model.RequestsTo('E').size() - 1;

  ASSERT_TRUE(EndsInTime([this] { window->Click(IDC_CHECK_SETTING); }));
  EXPECT_EQ(Log(), "Current drive setting\r\nunexpected error");
  ASSERT_TRUE(EndsInTime([this] { window->PickRow(IDC_DRIVE_LIST, 1); }));
  EXPECT_EQ(Log(), testenv::Report("OFF", "Quiet Mode", "Standard Mode"));
  EXPECT_NE(dialog->PollerThread, 0);
  ASSERT_TRUE(EndsInTime([this] { Close(); }));
  // Nothing but the hung read reached E after the hang.
  EXPECT_EQ(model.RequestsTo('E').size(), beforeE + 1);
  EXPECT_EQ(model.HeldRequests(), 1);
}

// Closing gives up on a poller that is still in its read (a busy machine can
// start the read late): the drive is closed only once that read is out of it,
// and the poller's copies are not freed under it.
TEST_F(HungDriveTest, ClosingPastAPollerStillInItsReadClosesTheDriveAfterTheRead) {
  native_hooks::SetTimeScale(0.05);
  Start();
  ASSERT_NE(dialog->PollerThread, 0);
  Log();
  // The poller's next read hangs, and its worker gets the full 5 s wait...
  native_hooks::SetTimeScale(1.0);
  model.HangRequests('E', 0x3C);
  ASSERT_TRUE(EndsInTime([this] {
    while (model.HeldRequests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }));
  // ...while closing waits for the poller a twentieth of its bound.
  native_hooks::SetTimeScale(0.05);
  ASSERT_TRUE(EndsInTime([this] { Close(); }));
  EXPECT_EQ(probe.ClosesInFlight(), 0);
  EXPECT_EQ(model.HeldRequests(), 1);

  model.ReleaseHeld();
  AwaitLateWorker();
  EXPECT_EQ(probe.ClosesInFlight(), 0);
  EXPECT_TRUE(model.OpenHandles().empty());
}

// Discovery meets a drive whose identity read never returns: it gives up on
// that drive alone and finds the maker's drive after it.
TEST_F(HungDriveTest, DiscoveryGoesOnPastAHungDrive) {
  native_hooks::SetTimeScale(0.05);
  model.AddDrive('D', model::DeviceKind::OtherOptical);
  model.HangRequests('D', 0x3C, model::kSticky);
  ASSERT_TRUE(EndsInTime([this] { Start(); }));
  EXPECT_EQ(Log(), testenv::Report("OFF", "Quiet Mode", "Standard Mode"));
  EXPECT_EQ(dialog->DriveCount, 1u);
  EXPECT_EQ(window->Rows(IDC_DRIVE_LIST).size(), 1u);
  EXPECT_TRUE(window->Enabled(IDC_APPLY));
  // D got its identity read and nothing after it.
  ASSERT_EQ(model.RequestsTo('D').size(), 1u);
  EXPECT_EQ(model.HeldRequests(), 1);

  // Discovery again, as it records what it met; it runs while no poller does.
  dialog->StopStatusPoller();
  CloseDrive(&DriveHandle);
  core::Discovery found;
  ASSERT_TRUE(EndsInTime([&] { found = core::DiscoverDrives(*dialog, CandidateDrives()); }));
  ASSERT_EQ(found.silent.size(), 1u);
  EXPECT_EQ(found.silent[0].name, "D:");
  ASSERT_EQ(found.drives.size(), 1u);
  EXPECT_EQ(found.drives[0].drive.name, "E:");
  EXPECT_EQ(model.RequestsTo('D').size(), 2u);
}

// Another drive's driver hangs on its identity read: given up once, it is not
// examined again until it is plugged in again, so a disc in or out of the
// selected drive neither holds the dialog's thread for a worker's wait nor
// leaves one more stuck worker behind.
TEST_F(HungDriveTest, AHungDriveGivenUpIsLeftAloneUntilPluggedInAgain) {
  native_hooks::SetTimeScale(0.05);
  model.AddDrive('D', model::DeviceKind::OtherOptical);
  model.HangRequests('D', 0x3C, model::kSticky);
  ASSERT_TRUE(EndsInTime([this] { Start(); }));
  ASSERT_EQ(model.RequestsTo('D').size(), 1u);
  const auto volume = [this](std::uintptr_t event, char letter, std::uint16_t flags) {
    DeviceBroadcastVolume record{{static_cast<std::uint32_t>(sizeof(record)), kDbtDevTypVolume, 0},
                                 std::uint32_t{1} << (letter - 'A'),
                                 flags};
    window->DeviceChange(event, &record);
  };
  const auto rescan = [this] {
    ASSERT_TRUE(EndsInTime([this] { window->TimerTick(CBaseDlg::kRescanTimer); }));
  };
  const auto discInAndOut = [&] {
    for (const model::DiscState disc :
         {model::DiscState::DiscPresent, model::DiscState::NoDiscTrayClosed}) {
      model.SetDisc('E', disc);
      volume(disc == model::DiscState::DiscPresent ? kDbtDeviceArrival : kDbtDeviceRemoveComplete,
             'E', 0x0001);  // DBTF_MEDIA
      rescan();
    }
  };
  discInAndOut();
  // Counted between rescans: the last command's worker may or may not have
  // had its handle closed yet, so one handle either way is no leak; a thread
  // left behind by each rescan would add six.
  const int threads = native_hooks::OpenThreadHandles();
  discInAndOut();
  discInAndOut();
  discInAndOut();
  EXPECT_EQ(model.RequestsTo('D').size(), 1u);
  EXPECT_LE(native_hooks::OpenThreadHandles(), threads + 1);
  EXPECT_EQ(window->Rows(IDC_DRIVE_LIST).size(), 1u);
  EXPECT_EQ(model.LetterOf(DriveHandle), std::optional<char>('E'));

  // Plugged in again, as an arrival naming its letter tells...
  volume(kDbtDeviceArrival, 'D', 0);
  rescan();
  EXPECT_EQ(model.RequestsTo('D').size(), 2u);
  discInAndOut();
  EXPECT_EQ(model.RequestsTo('D').size(), 2u);

  // ...or its letter leaving the list and coming back.
  model.RemoveDrive('D');
  window->DeviceChange(kDbtDevNodesChanged, nullptr);
  rescan();
  model.AddDrive('D', model::DeviceKind::OtherOptical);
  model.HangRequests('D', 0x3C, model::kSticky);
  window->DeviceChange(kDbtDevNodesChanged, nullptr);
  rescan();
  EXPECT_EQ(model.RequestsTo('D').size(), 3u);
  discInAndOut();
  EXPECT_EQ(model.RequestsTo('D').size(), 3u);
  EXPECT_EQ(window->Rows(IDC_DRIVE_LIST).size(), 1u);
  EXPECT_TRUE(window->Enabled(IDC_APPLY));
}

// The selected drive, taking in a disc, answers its identity read only after
// the worker's wait: it is kept for one more try, not given up as a hung
// device would be, and the try finds it.
TEST_F(HungDriveTest, TheSelectedDriveAnsweringPastTheWaitIsKeptAndTriedAgain) {
  native_hooks::SetTimeScale(0.05);
  Start();
  const DeviceHandle handle = DriveHandle;
  const auto identityReads = [this] {
    std::size_t n = 0;
    for (const auto& r : model.RequestsTo('E')) n += r.cdb[0] == 0x3C && r.cdb[2] == 0xF1;
    return n;
  };
  model::Fault late;
  late.kind = model::FaultKind::Late;
  late.opcode = 0x3C;
  late.buffer = 0xF1;
  late.delayMs = 8000;  // past the 5 s wait
  model.AddFault('E', late);
  model.SetDisc('E', model::DiscState::DiscPresent);
  DeviceBroadcastVolume record{{static_cast<std::uint32_t>(sizeof(record)), kDbtDevTypVolume, 0},
                               std::uint32_t{1} << ('E' - 'A'),
                               0x0001};  // DBTF_MEDIA
  window->DeviceChange(kDbtDeviceArrival, &record);
  ASSERT_TRUE(EndsInTime([this] { window->TimerTick(CBaseDlg::kRescanTimer); }));
  EXPECT_EQ(DriveHandle, handle);
  EXPECT_EQ(window->Rows(IDC_DRIVE_LIST).size(), 1u);
  EXPECT_TRUE(window->Enabled(IDC_APPLY));
  EXPECT_TRUE(window->MessageBoxes().empty());
  ASSERT_TRUE(window->TimerRunning(CBaseDlg::kRescanTimer));

  AwaitLateWorker();
  ASSERT_TRUE(EndsInTime([this] { window->TimerTick(CBaseDlg::kRescanTimer); }));
  EXPECT_EQ(identityReads(), 3u) << "the start's, the missed one and the try";
  EXPECT_EQ(DriveHandle, handle);
  EXPECT_FALSE(window->TimerRunning(CBaseDlg::kRescanTimer));
  EXPECT_EQ(Log(), testenv::Report("OFF", "Quiet Mode", "Standard Mode"));
}

// A late answer within the bound lets the sequence go on, as before.
TEST_F(HungDriveTest, ALateReadBackWithinTheBoundStillCompletesApply) {
  native_hooks::SetTimeScale(0.05);
  Start();
  Log();
  dialog->StopStatusPoller();
  // The first read-back answers 8 s late: after the 5 s wait, within 10 s + 5 s.
  model.AnswerLate('E', 0x3C, 8000);
  window->Click(IDC_APPLY);
  EXPECT_EQ(Log(), "complete");
  EXPECT_TRUE(dialog->ApplySucceeded);
  EXPECT_EQ(probe.MaxInFlight(), 1);
}

}  // namespace
