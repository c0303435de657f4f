// The command worker: completion messages, thread handles, the bounded wait
// and what a worker that outlives it may and may not do.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/support/device_probe.h"
#include "tests/support/env.h"

namespace {

class WorkerTest : public testenv::TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    model.AddDrive('E', model::DeviceKind::MakerDrive);
    handlesBefore = native_hooks::OpenThreadHandles();
    dialog = std::make_unique<CBaseDlg>();
    window = std::make_unique<HeadlessDialog>(*dialog);
    Open('E');
  }
  void TearDown() override {
    AwaitLateWorker();
    window->HandleAllPosted();
    OnDriveCommandDone(*dialog);
    EXPECT_EQ(native_hooks::OpenThreadHandles(), handlesBefore);
    // The window's end frees the data areas it would have made.
    std::uint8_t* in = InBuffer;
    std::uint8_t* out = OutBuffer;
    InBuffer = nullptr;
    OutBuffer = nullptr;
    window.reset();
    dialog.reset();
    InBuffer = in;
    OutBuffer = out;
    TransportTest::TearDown();
  }

  void ReadImage() {
    DriveCommandBlock.code = CMD_READ_BUFFER;
    DriveCommandBlock.timeoutSeconds = 10;
    DriveCommandBlock.bufferId = 0xF4;
    DriveCommandBlock.bufferMode = 1;
    DriveCommandBlock.bufferOffset = 0;
    DriveCommandBlock.transferLength = 256;
    RunDriveCommand(*dialog);
  }

  // The settings read, as the status poller sends it, on `worker`.
  void ReadImageOn(CommandHost& host, StandingWorker& worker) {
    DriveCommandBlock.code = CMD_READ_BUFFER;
    DriveCommandBlock.timeoutSeconds = 10;
    DriveCommandBlock.bufferId = 0xF4;
    DriveCommandBlock.bufferMode = 0;
    DriveCommandBlock.bufferOffset = 0;
    DriveCommandBlock.transferLength = 256;
    RunDriveCommand(host, worker);
  }

  int handlesBefore = 0;
  std::unique_ptr<CBaseDlg> dialog;
  std::unique_ptr<HeadlessDialog> window;
};

struct CodeCase {
  std::uint32_t code;
  bool posts;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << "code " << c.code; }

class CompletionTest : public WorkerTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(CompletionTest, PostsUnlessDiscoveryCommand) {
  const CodeCase& c = GetParam();
  model.SetDisc('E', model::DiscState::TrayOpen);
  DriveCommandBlock.code = c.code;
  DriveCommandBlock.timeoutSeconds = 10;
  DriveCommandBlock.bufferId = 0xF4;
  DriveCommandBlock.bufferMode = 1;
  DriveCommandBlock.transferLength = 256;
  RunDriveCommand(*dialog);
  EXPECT_EQ(window->PostedCount(), c.posts ? 1u : 0u);
  EXPECT_NE(dialog->WorkerThreadHandle, 0);
  window->HandleAllPosted();
  EXPECT_EQ(dialog->WorkerThreadHandle == 0, c.posts);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCode, CompletionTest,
    ::testing::Values(CodeCase{CMD_WRITE_BUFFER, true}, CodeCase{CMD_READ_BUFFER, true},
                      CodeCase{CMD_INQUIRY_FULL, false}, CodeCase{CMD_READ_IDENTITY, false},
                      CodeCase{CMD_RAW_CDB, true}, CodeCase{CMD_PROBE_MEDIA, true}));

TEST_F(WorkerTest, ProbeOnAnEmptyDriveEndsNotBusyWithOneMessage) {
  model.SetDisc('E', model::DiscState::NoDiscTrayClosed);
  DriveCommandBlock.code = CMD_PROBE_MEDIA;
  DriveCommandBlock.timeoutSeconds = 10;
  RunDriveCommand(*dialog);
  EXPECT_EQ(DriveCommandBlock.mediaBusy, 0);
  EXPECT_EQ(window->PostedCount(), 1u);
}

TEST_F(WorkerTest, FiveCommandsLeaveFiveMessagesAndOnlyTheLastHandleOpen) {
  for (int i = 0; i < 5; ++i) ReadImage();
  EXPECT_EQ(window->PostedCount(), 5u);
  EXPECT_EQ(native_hooks::OpenThreadHandles(), handlesBefore + 1);
  ASSERT_TRUE(window->HandleOnePosted());
  EXPECT_EQ(dialog->WorkerThreadHandle, 0);
  EXPECT_EQ(native_hooks::OpenThreadHandles(), handlesBefore);
  EXPECT_EQ(window->HandleAllPosted(), 4);
  EXPECT_EQ(native_hooks::OpenThreadHandles(), handlesBefore);
}

TEST_F(WorkerTest, ThousandsOfCommandsLeakNoThreadHandle) {
  for (int i = 0; i < 1500; ++i) {
    DriveCommandBlock.code = (i % 3 == 0) ? CMD_INQUIRY_FULL : CMD_READ_BUFFER;
    DriveCommandBlock.timeoutSeconds = 10;
    DriveCommandBlock.transferLength = 256;
    RunDriveCommand(*dialog);
    if (i % 100 == 0) window->HandleAllPosted();
  }
  EXPECT_LE(native_hooks::OpenThreadHandles(), handlesBefore + 1);
}

TEST_F(WorkerTest, WorkerThatCannotStartFailsTheCommandAtOnce) {
  DriveCommandBlock.status = CMD_STATUS_GOOD;
  native_hooks::FailThreadStarts(1);
  ReadImage();
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_ERROR);
  EXPECT_TRUE(model.Requests().empty());
  ReadImage();
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_GOOD);
}

TEST_F(WorkerTest, NoCommandRunsWithoutTheDataAreas) {
  std::uint8_t* in = InBuffer;
  InBuffer = nullptr;
  DriveCommandBlock.status = CMD_STATUS_GOOD;
  ReadImage();
  InBuffer = in;
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_ERROR);
  EXPECT_TRUE(model.Requests().empty());
}

TEST_F(WorkerTest, ReplyLandsInInBufferAndNothingPastItsLength) {
  model.GarbageReply('E', 0x3C);
  std::memset(InBuffer, 0xA5, 1024);
  ReadImage();
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_GOOD);
  for (std::size_t i = 256; i < 1024; ++i) ASSERT_EQ(InBuffer[i], 0xA5) << i;
}

// A worker that outlives the wait: its command reads as failed, and what it
// writes after the caller has moved on never shows up as a result.
TEST_F(WorkerTest, LateWorkerResultNeverReachesTheCaller) {
  native_hooks::SetTimeScale(0.05);  // the wait is 250 ms
  model.AnswerLate('E', 0x3C, 10000);
  std::memset(InBuffer, 0xA5, 256);
  DriveCommandBlock.status = CMD_STATUS_GOOD;
  ReadImage();
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_ERROR);
  EXPECT_EQ(dialog->WorkerThreadHandle, 0);
  AwaitLateWorker();
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_ERROR);
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(InBuffer[i], 0xA5) << i;
  ASSERT_EQ(model.Requests().size(), 1u);
  EXPECT_EQ(model.Requests()[0].outcome, model::Outcome::Good);
}

TEST_F(WorkerTest, NextRequestOfAnyCallerWaitsForTheLateWorker) {
  probe::DeviceProbe guard(model);
  SetDeviceService(&guard);
  native_hooks::SetTimeScale(0.05);
  model.NeverAnswer('E', 0x3C);
  ReadImage();
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_ERROR);
  // The poller's direct read from its own thread, then another command.
  std::thread poller([] {
    ScopedLock lock(*DriveMutex);
    AwaitLateWorker();
    IssueReadBuffer(0xF4, 0, 0, 256);
  });
  poller.join();
  ReadImage();
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_GOOD);
  EXPECT_EQ(guard.MaxInFlight(), 1);
  EXPECT_EQ(model.Requests().size(), 3u);
  SetDeviceService(&model);
}

// A worker given up on holds only its own handle: another drive's commands go
// on at once with a copy of their own, and what the stuck worker writes when
// its call returns lands in its own copy, never in the other drive's results.
TEST_F(WorkerTest, AGivenUpWorkerHoldsOnlyItsOwnHandle) {
  probe::DeviceProbe guard(model);
  SetDeviceService(&guard);
  native_hooks::SetTimeScale(0.05);
  model.AddDrive('F', model::DeviceKind::MakerDrive);
  model.SetImageByte('F', 9, 0x5A);
  model.HangRequests('E', 0x3C);
  ReadImage();
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_ERROR);
  EXPECT_TRUE(LateWorkerRunning(DriveHandle));
  // The same handle: waited for within its bound, then given up on.
  ReadImage();
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_ERROR);
  const DeviceHandle hung = DriveHandle;
  CloseDrive(&DriveHandle);

  Open('F');
  EXPECT_FALSE(LateWorkerRunning(DriveHandle));
  for (int i = 0; i < 3; ++i) {
    std::memset(InBuffer, 0, 256);
    ReadImage();
    ASSERT_EQ(DriveCommandBlock.status, CMD_STATUS_GOOD) << i;
    EXPECT_EQ(InBuffer[9], 0x5A);
  }
  std::memset(InBuffer, 0xA5, 256);
  model.ReleaseHeld();
  AwaitLateWorker();
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(InBuffer[i], 0xA5) << i;
  EXPECT_EQ(model.RequestsTo('E').size(), 1u);
  EXPECT_EQ(model.RequestsTo('F').size(), 3u);
  // The hung handle was closed once its worker had ended.
  const auto open = model.OpenHandles();
  EXPECT_EQ(std::count(open.begin(), open.end(), hung), 0);
  EXPECT_EQ(guard.ClosesInFlight(), 0);
  SetDeviceService(&model);
}

TEST_F(WorkerTest, DriveIsNotClosedUnderALateWorker) {
  probe::DeviceProbe guard(model);
  SetDeviceService(&guard);
  native_hooks::SetTimeScale(0.05);
  model.AnswerLate('E', 0x3C, 8000);
  ReadImage();
  CloseDrive(&DriveHandle);
  EXPECT_EQ(guard.ClosesInFlight(), 0);
  SetDeviceService(&model);
}

TEST_F(WorkerTest, ProbeReadsBusyWhileItOutlivesTheWait) {
  native_hooks::SetTimeScale(0.05);
  model.SetDisc('E', model::DiscState::NoDiscTrayClosed);
  model.AnswerLate('E', 0x51, 10000, model::kSticky);
  DriveCommandBlock.mediaBusy = 0;
  DriveCommandBlock.code = CMD_PROBE_MEDIA;
  DriveCommandBlock.timeoutSeconds = 10;
  RunDriveCommand(*dialog);
  EXPECT_EQ(DriveCommandBlock.mediaBusy, 1);
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_ERROR);
  model.ClearFaults('E');
}

// A probe whose requests each come in time but whose series does not: the
// dialog gives it up (a disc, as far as Apply knows); a host that waits for
// each request gets the drive's answer. A request past the wait is given up
// by both, and the records say the answer did not come.
TEST_F(WorkerTest, AHostThatWaitsForEachRequestGetsASlowProbesAnswer) {
  class EachRequest final : public CommandHost {
   public:
    bool WaitsForEachRequest() const override { return true; }
  } each;
  struct Case {
    const char* name;
    CommandHost* host;
    std::uint32_t delayMs;
    bool inTime;
    std::int32_t mediaBusy;
  };
  const Case cases[] = {{"dialog", dialog.get(), 2400, false, 1},
                        {"each request", &each, 2400, true, 0},
                        {"each request, one too slow", &each, 8000, false, 1}};
  native_hooks::SetTimeScale(0.05);  // the wait is 250 ms
  model.SetDisc('E', model::DiscState::NoDiscTrayClosed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int op : {0x00, 0x43, 0x4A, 0x51, 0x52}) {
      model.AnswerLate('E', op, c.delayMs, model::kSticky);
    }
    DriveCommandBlock.mediaBusy = 0;
    DriveCommandBlock.code = CMD_PROBE_MEDIA;
    DriveCommandBlock.timeoutSeconds = 10;
    RunDriveCommand(*c.host);
    EXPECT_EQ(LastCommandInTime(), c.inTime);
    EXPECT_EQ(DriveCommandBlock.mediaBusy, c.mediaBusy);
    model.ClearFaults('E');
    AwaitLateWorker();
    OnDriveCommandDone(*c.host);
  }
}

// A standing worker: every command of its owner on one thread, started once;
// bounded like any worker, and replaced only when it is given up.
TEST_F(WorkerTest, AStandingWorkerServesEveryCommandOnOneThread) {
  CommandHost host;  // not the dialog: nothing to tell it
  const int startsBefore = native_hooks::ThreadStarts();
  {
    StandingWorker worker;
    for (int i = 0; i < 5; ++i) {
      std::memset(InBuffer, 0, 256);
      DriveCommandBlock.status = CMD_STATUS_ERROR;
      ReadImageOn(host, worker);
      ASSERT_EQ(DriveCommandBlock.status, CMD_STATUS_GOOD) << i;
      EXPECT_EQ(InBuffer[2], 2) << "the image arrived";
      EXPECT_EQ(DriveCommandBlock.dataInLength, 256u);
    }
    EXPECT_EQ(native_hooks::OpenThreadHandles(), handlesBefore + 1);
  }
  EXPECT_EQ(native_hooks::ThreadStarts() - startsBefore, 1);
  EXPECT_EQ(native_hooks::OpenThreadHandles(), handlesBefore);
  const auto requests = model.Requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.thread, requests.front().thread);
    EXPECT_NE(r.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(window->PostedCount(), 0u);
}

TEST_F(WorkerTest, AGivenUpStandingWorkerEndsAfterItsCommandAndAFreshOneTakesOver) {
  native_hooks::SetTimeScale(0.05);  // the wait is 250 ms
  CommandHost host;
  const int startsBefore = native_hooks::ThreadStarts();
  StandingWorker worker;
  model.HangRequests('E', 0x3C);
  std::memset(InBuffer, 0xA5, 256);
  ReadImageOn(host, worker);
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_ERROR);
  EXPECT_TRUE(LateWorkerRunning(DriveHandle));
  model.ReleaseHeld();
  AwaitLateWorker();
  EXPECT_FALSE(LateWorkerRunning(DriveHandle));
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(InBuffer[i], 0xA5) << i;

  ReadImageOn(host, worker);
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_GOOD);
  ReadImageOn(host, worker);
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_GOOD);
  EXPECT_EQ(native_hooks::ThreadStarts() - startsBefore, 2);
  const auto requests = model.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The fresh thread is told by the count of starts: the given-up one has
  // ended by now, and a new thread may get its id again.
  EXPECT_EQ(requests[2].thread, requests[1].thread);
  // The given-up thread's handle went with it; the fresh one is the worker's.
  EXPECT_EQ(native_hooks::OpenThreadHandles(), handlesBefore + 1);
}

TEST_F(WorkerTest, AStandingWorkerThatCannotStartFailsTheCommandAtOnce) {
  CommandHost host;
  StandingWorker worker;
  native_hooks::FailThreadStarts(1);
  DriveCommandBlock.status = CMD_STATUS_GOOD;
  ReadImageOn(host, worker);
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_ERROR);
  EXPECT_TRUE(model.Requests().empty());
  ReadImageOn(host, worker);
  EXPECT_EQ(DriveCommandBlock.status, CMD_STATUS_GOOD);
}

TEST(DriveMutexTest, OwnerTakesItAgainAndOthersWaitForTheLastRelease) {
  RecursiveLock lock;
  ASSERT_TRUE(lock.ok());
  std::atomic<bool> acquired{false};
  lock.Lock();
  lock.Lock();
  std::thread other([&] {
    lock.Lock();
    acquired = true;
    lock.Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(acquired.load());
  lock.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(acquired.load());
  lock.Unlock();
  other.join();
  EXPECT_TRUE(acquired.load());
}

}  // namespace
