// The status poller and the change of drive: what the poller sends, how a stop
// lands wherever the poller is, and that a new drive is opened only once the
// poller of the old one has ended.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/device_probe.h"
#include "tests/support/env.h"

namespace {

using testenv::IsPollerRead;

using model::EventKind;
using model::Outcome;
using model::RecordedRequest;

const std::array<std::uint8_t, 16> kPollerCdb = {0x3C, 0x00, 0xF4, 0, 0, 0, 0, 0x01, 0, 0, 0, 0};

// Polls `done` until it holds; a bound only keeps a broken build from hanging.
template <class Predicate>
bool WaitUntil(Predicate done) {
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

void SleepRealMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Indices into Requests() of the poller's reads, optionally of one drive only.
std::vector<std::size_t> PollerReads(const model::DriveModel& model, char letter = 0,
                                     bool completedOnly = false) {
  std::vector<std::size_t> found;
  const auto requests = model.Requests();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const RecordedRequest& r = requests[i];
    if (!IsPollerRead(r)) continue;
    if (letter != 0 && r.letter != letter) continue;
    if (completedOnly && r.outcome == Outcome::Pending) continue;
    found.push_back(i);
  }
  return found;
}

// Position in Events() of the first event of `kind` on `letter` at or after `from`.
std::optional<std::size_t> FindEvent(const std::vector<model::Event>& events, EventKind kind,
                                     char letter, std::size_t from = 0) {
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].kind == kind && events[i].letter == letter) return i;
  }
  return std::nullopt;
}

// The dialog with its window and data areas, the drive on E open, no start:
// the poller is started and stopped by hand.
class PollerTest : public testenv::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    SetDeviceService(&probe);
    model.AddDrive('E', model::DeviceKind::MakerDrive);
    AttachWithoutStart();
    DriveCommandBlock.timeoutSeconds = 10;
    DriveHandle = OpenDrive('E');
    ASSERT_NE(DriveHandle, kInvalidDeviceHandle);
    threadsAtStart = native_hooks::OpenThreadHandles();
  }

  void TearDown() override {
    if (dialog) dialog->StopStatusPoller();
    CloseDrive(&DriveHandle);
    EXPECT_LE(probe.MaxInFlight(), 1) << "two requests reached the drive at once";
    EXPECT_EQ(probe.ClosesInFlight(), 0) << "a drive was closed during a request";
    DialogTest::TearDown();
  }

  // Waits for `count` finished poller reads in all.
  void AwaitPollerReads(std::size_t count, char letter = 'E') {
    ASSERT_TRUE(WaitUntil([&] { return PollerReads(model, letter, true).size() >= count; }))
        << "the poller did not read " << count << " times";
  }

  probe::DeviceProbe probe{model};
  int threadsAtStart = 0;
};

TEST_F(PollerTest, ReadsTheSettingsBufferInModeZeroOnItsOwnThread) {
  dialog->StartStatusPoller();
  ASSERT_NE(dialog->PollerThread, 0);
  AwaitPollerReads(1);
  dialog->StopStatusPoller();

  const auto requests = model.Requests();
  ASSERT_FALSE(requests.empty());
  for (const RecordedRequest& r : requests) {
    SCOPED_TRACE("poller request");
    EXPECT_EQ(r.cdb, kPollerCdb);
    EXPECT_EQ(r.cdbLength, 12);
    EXPECT_EQ(r.dataIn, kScsiDataIn);
    EXPECT_EQ(r.dataTransferLength, 256u);
    EXPECT_EQ(r.timeOutValue, 10u);
    EXPECT_EQ(r.letter, 'E');
    EXPECT_EQ(r.outcome, Outcome::Good);
    EXPECT_NE(r.thread, std::this_thread::get_id());
    EXPECT_EQ(r.thread, requests.front().thread);
  }
  // Sent directly, not by a command worker: nothing to complete.
  EXPECT_EQ(window->PostedCount(), 0u);
  EXPECT_EQ(dialog->PollerThread, 0);
  EXPECT_EQ(PollerState.stopRequested.load(), 0);
  EXPECT_EQ(native_hooks::OpenThreadHandles(), threadsAtStart);
}

// A thread per read costs much under Windows and Wine: a poller reads through
// one worker thread for its whole life.
TEST_F(PollerTest, EveryReadOfAPollerGoesThroughOneWorkerThread) {
  native_hooks::SetTimeScale(0.01);
  const int startsBefore = native_hooks::ThreadStarts();
  dialog->StartStatusPoller();
  AwaitPollerReads(6);
  dialog->StopStatusPoller();
  EXPECT_EQ(native_hooks::ThreadStarts() - startsBefore, 2) << "the poller and its worker";
  const auto reads = PollerReads(model);
  const auto requests = model.Requests();
  for (std::size_t i : reads) EXPECT_EQ(requests[i].thread, requests[reads.front()].thread);
  EXPECT_EQ(native_hooks::OpenThreadHandles(), threadsAtStart);
}

TEST_F(PollerTest, StopWhileSleepingAndALaterPollerRunsUntilItsOwnStop) {
  native_hooks::SetTimeScale(0.1);
  dialog->StartStatusPoller();
  AwaitPollerReads(1);
  dialog->StopStatusPoller();
  EXPECT_EQ(dialog->PollerThread, 0);
  EXPECT_EQ(PollerState.stopRequested.load(), 0);

  const std::size_t afterStop = model.Requests().size();
  SleepRealMs(150);  // more than one scaled cycle
  EXPECT_EQ(model.Requests().size(), afterStop) << "the poller went on after its stop";

  // A stop request left behind would end the next poller after one read.
  dialog->StartStatusPoller();
  AwaitPollerReads(afterStop + 3);
  dialog->StopStatusPoller();
  EXPECT_EQ(PollerState.stopRequested.load(), 0);
  EXPECT_EQ(native_hooks::OpenThreadHandles(), threadsAtStart);
}

TEST_F(PollerTest, StopWhileThePollerWaitsForTheDriveMutex) {
  std::atomic<bool> held{false};
  std::atomic<std::size_t> readsWhileHeld{99};
  // Another thread holds the mutex; the thread that stops the poller never does.
  std::thread holder([&] {
    DriveMutex->Lock();
    held = true;
    WaitUntil([] { return PollerState.stopRequested.load() == 1; });
    SleepRealMs(20);
    readsWhileHeld = PollerReads(model).size();
    DriveMutex->Unlock();
  });
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  dialog->StartStatusPoller();
  SleepRealMs(50);
  EXPECT_TRUE(PollerReads(model).empty());

  dialog->StopStatusPoller();
  holder.join();

  EXPECT_EQ(readsWhileHeld.load(), 0u);
  // The read it was waiting for still runs; the stop lands right after it.
  EXPECT_EQ(PollerReads(model, 'E', true).size(), 1u);
  EXPECT_EQ(model.Requests().size(), 1u);
  EXPECT_EQ(dialog->PollerThread, 0);
  EXPECT_EQ(PollerState.stopRequested.load(), 0);
}

TEST_F(PollerTest, StopDuringARead) {
  model.AnswerLate('E', model::kOpReadBuffer, 300);
  dialog->StartStatusPoller();
  ASSERT_TRUE(WaitUntil([&] { return PollerReads(model).size() == 1; }));
  ASSERT_EQ(model.Requests().at(0).outcome, Outcome::Pending) << "the read was already over";

  dialog->StopStatusPoller();

  // The stop waited for the read, and no other read followed.
  const auto requests = model.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].outcome, Outcome::Good);
  EXPECT_EQ(dialog->PollerThread, 0);
  EXPECT_EQ(PollerState.stopRequested.load(), 0);
}

TEST_F(PollerTest, StopWithoutAPollerReturnsAtOnce) {
  ASSERT_EQ(dialog->PollerThread, 0);
  dialog->StopStatusPoller();
  EXPECT_EQ(PollerState.stopRequested.load(), 0);
  EXPECT_EQ(dialog->PollerThread, 0);
  EXPECT_TRUE(model.Requests().empty());
}

TEST_F(PollerTest, ReadsWithTheTimeOutTheLastCommandLeft) {
  CloseDrive(&DriveHandle);
  model.RemoveDrive('E');
  // Discovery sets 1 s before every letter and 2 s before an INQUIRY, so what
  // it leaves depends on whether the last letter, Z, was a listed drive.
  const struct {
    char letter;
    std::uint32_t timeout;
  } cases[] = {{'E', 1}, {'Z', 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    model.AddDrive(c.letter, model::DeviceKind::MakerDrive);
    ASSERT_EQ(dialog->DiscoverDrives(), 1u);
    DriveHandle = OpenDrive(DriveList[0].letter);
    const std::size_t before = model.Requests().size();
    dialog->StartStatusPoller();
    AwaitPollerReads(1, c.letter);
    dialog->StopStatusPoller();
    const auto requests = model.Requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_TRUE(IsPollerRead(requests[before]));
    EXPECT_EQ(requests[before].timeOutValue, c.timeout);
    CloseDrive(&DriveHandle);
    model.RemoveDrive(c.letter);
  }

  // After a command of the dialog's own: its 10 s.
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  DriveHandle = OpenDrive('E');
  {
    ScopedLock lock(*DriveMutex);
    ASSERT_TRUE(dialog->ReadSettingsImage());
  }
  const std::size_t before = model.Requests().size();
  dialog->StartStatusPoller();
  AwaitPollerReads(1);
  dialog->StopStatusPoller();
  const auto requests = model.Requests();
  ASSERT_GT(requests.size(), before);
  EXPECT_TRUE(IsPollerRead(requests[before]));
  EXPECT_EQ(requests[before].timeOutValue, 10u);
}

TEST_F(PollerTest, NeverOverlapsTheDialogsCommands) {
  native_hooks::SetTimeScale(0.1);
  // Every read lasts a while, so that two unguarded requests would meet.
  model.AnswerLate('E', model::kOpReadBuffer, 200, model::kSticky);
  dialog->StartStatusPoller();
  int dialogReads = 0;
  for (int i = 0; i < 1000 && PollerReads(model, 'E', true).size() < 3; ++i) {
    ScopedLock lock(*DriveMutex);
    EXPECT_TRUE(dialog->ReadSettingsImage());
    ++dialogReads;
    window->HandleAllPosted();
  }
  dialog->StopStatusPoller();
  EXPECT_GE(PollerReads(model, 'E', true).size(), 3u);
  EXPECT_GT(dialogReads, 0);
  EXPECT_EQ(probe.MaxInFlight(), 1);
}

// The full dialog with the maker's drives on E and H.
class PollerSelectionTest : public testenv::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    SetDeviceService(&probe);
    model.AddDrive('E', model::DeviceKind::MakerDrive);
    model.AddDrive('H', model::DeviceKind::MakerDrive);
  }

  void TearDown() override {
    probe.onOpen = nullptr;
    probe.onClose = nullptr;
    Close();
    EXPECT_LE(probe.MaxInFlight(), 1) << "two requests reached the drive at once";
    EXPECT_EQ(probe.ClosesInFlight(), 0) << "a drive was closed during a request";
    EXPECT_TRUE(model.OpenHandles().empty());
    DialogTest::TearDown();
  }

  void StartWithPoller() {
    Start();
    ASSERT_EQ(window->Rows(IDC_DRIVE_LIST).size(), 2u);
    ASSERT_NE(dialog->PollerThread, 0);
    ASSERT_TRUE(WaitUntil([&] { return !PollerReads(model, 'E', true).empty(); }));
  }

  // Requests to `letter` sent after the pick, none of them from E's poller.
  void ExpectNothingReachedEAfterItsClose(std::size_t from) {
    const auto events = model.Events();
    const auto closeE = FindEvent(events, EventKind::Close, 'E', from);
    ASSERT_TRUE(closeE.has_value()) << "E was not closed";
    for (std::size_t i = *closeE; i < events.size(); ++i) {
      EXPECT_FALSE(events[i].kind == EventKind::Request && events[i].letter == 'E')
          << "request to E after its close";
    }
  }

  probe::DeviceProbe probe{model};
};

TEST_F(PollerSelectionTest, PickingAnotherDriveStopsThePollerBeforeTheOldDriveCloses) {
  StartWithPoller();
  const auto ePollerReads = PollerReads(model, 'E');
  const std::thread::id oldPoller = model.Requests().at(ePollerReads.front()).thread;

  std::vector<ThreadHandle> pollerAtClose;
  std::vector<ThreadHandle> pollerAtOpen;
  probe.onClose = [&](DeviceHandle) { pollerAtClose.push_back(dialog->PollerThread); };
  probe.onOpen = [&](char, int) { pollerAtOpen.push_back(dialog->PollerThread); };
  const std::size_t eventsBefore = model.Events().size();
  const std::size_t requestsToHBefore = model.RequestsTo('H').size();

  window->PickRow(IDC_DRIVE_LIST, 1);
  probe.onOpen = nullptr;
  probe.onClose = nullptr;

  // One close and one open, each while no poller ran.
  EXPECT_EQ(pollerAtClose, std::vector<ThreadHandle>{0});
  EXPECT_EQ(pollerAtOpen, std::vector<ThreadHandle>{0});
  const auto events = model.Events();
  const auto closeE = FindEvent(events, EventKind::Close, 'E', eventsBefore);
  const auto openH = FindEvent(events, EventKind::Open, 'H', eventsBefore);
  ASSERT_TRUE(closeE && openH);
  EXPECT_LT(*closeE, *openH);
  ExpectNothingReachedEAfterItsClose(eventsBefore);
  for (std::size_t i = *closeE; i < events.size(); ++i) {
    if (events[i].kind != EventKind::Request) continue;
    const RecordedRequest r = model.Requests().at(events[i].request);
    EXPECT_FALSE(r.thread == oldPoller && r.letter == 'E') << "E's poller sent after the close";
  }

  EXPECT_EQ(SelectedDrive, 1);
  EXPECT_EQ(model.LetterOf(DriveHandle), std::optional<char>('H'));
  EXPECT_NE(dialog->PollerThread, 0);
  EXPECT_EQ(PollerState.stopRequested.load(), 0);
  EXPECT_TRUE(window->MessageBoxes().empty());

  // Panel read and report first; the new poller starts after them, with the
  // time-out those commands left.
  ASSERT_TRUE(WaitUntil([&] { return !PollerReads(model, 'H', true).empty(); }));
  const auto toH = model.RequestsTo('H');
  ASSERT_GE(toH.size(), requestsToHBefore + 3);
  for (std::size_t i : {requestsToHBefore, requestsToHBefore + 1}) {
    EXPECT_EQ(toH[i].cdb[0], 0x3C);
    EXPECT_EQ(toH[i].cdb[1], 0x01) << "settings read in mode 1";
  }
  const RecordedRequest& firstPoll = toH[requestsToHBefore + 2];
  EXPECT_TRUE(IsPollerRead(firstPoll));
  EXPECT_EQ(firstPoll.timeOutValue, 10u);
  EXPECT_NE(firstPoll.thread, std::this_thread::get_id());
  EXPECT_EQ(Log(), testenv::Report("OFF", "Quiet Mode", "Standard Mode"));
}

TEST_F(PollerSelectionTest, PickingWhileThePollerReadsWaitsForTheRead) {
  StartWithPoller();
  native_hooks::SetTimeScale(0.1);  // a poller cycle of 100 ms
  model.AnswerLate('E', model::kOpReadBuffer, 3000);
  const std::size_t known = PollerReads(model, 'E').size();
  ASSERT_TRUE(WaitUntil([&] {
    const auto reads = PollerReads(model, 'E');
    return reads.size() > known && model.Requests()[reads.back()].outcome == Outcome::Pending;
  }));
  const std::size_t slowRead = PollerReads(model, 'E').back();
  const std::size_t eventsBefore = model.Events().size();

  window->PickRow(IDC_DRIVE_LIST, 1);

  EXPECT_EQ(model.Requests().at(slowRead).outcome, Outcome::Good);
  ExpectNothingReachedEAfterItsClose(eventsBefore);
  EXPECT_EQ(model.LetterOf(DriveHandle), std::optional<char>('H'));
  EXPECT_NE(dialog->PollerThread, 0);
  EXPECT_EQ(probe.ClosesInFlight(), 0);
}

TEST_F(PollerSelectionTest, PickingOrClosingWhileThePollerWaitsForTheDriveMutex) {
  // Whoever stops the poller must not hold the mutex the poller is waiting for.
  const struct {
    const char* name;
    bool pick;
  } cases[] = {{"pick", true}, {"close", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    native_hooks::SetTimeScale(1.0);
    StartWithPoller();
    native_hooks::SetTimeScale(0.1);  // the poller comes back for the mutex within 100 ms
    std::atomic<bool> held{false};
    std::atomic<bool> sawStop{false};
    std::thread holder([&] {
      DriveMutex->Lock();
      held = true;
      sawStop = WaitUntil([] { return PollerState.stopRequested.load() == 1; });
      DriveMutex->Unlock();
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    // Cut the poller's wait between two reads short: it goes for the mutex.
    PollerState.wake.Set();
    SleepRealMs(200);
    if (c.pick) {
      window->PickRow(IDC_DRIVE_LIST, 1);
    } else {
      window->Destroy();
    }
    holder.join();
    EXPECT_TRUE(sawStop.load()) << "the stop waited for the mutex";
    EXPECT_EQ(PollerState.stopRequested.load(), 0);
    if (c.pick) {
      EXPECT_EQ(model.LetterOf(DriveHandle), std::optional<char>('H'));
      EXPECT_NE(dialog->PollerThread, 0);
    } else {
      EXPECT_EQ(dialog->PollerThread, 0);
      EXPECT_TRUE(model.OpenHandles().empty());
    }
    Close();
  }
}

TEST_F(PollerSelectionTest, ADriveThatCannotBeOpenedGetsNoPollerUntilALaterPickSucceeds) {
  StartWithPoller();
  model.FailOpen('H');
  window->PickRow(IDC_DRIVE_LIST, 1);

  EXPECT_EQ(window->MessageBoxes(), std::vector<std::string>{"device open failed"});
  EXPECT_EQ(DriveHandle, kInvalidDeviceHandle);
  EXPECT_EQ(dialog->PollerThread, 0);
  EXPECT_EQ(SelectedDrive, 1);
  // The report ran on the closed drive: it replaced the open failure line.
  const std::string log = Log();
  EXPECT_EQ(log.rfind("Current drive setting", 0), 0u) << log;
  EXPECT_EQ(log.find("device open failed"), std::string::npos) << log;
  EXPECT_FALSE(window->Enabled(IDC_CHECK_SETTING));

  const std::size_t afterPick = model.Requests().size();
  SleepRealMs(300);
  EXPECT_EQ(model.Requests().size(), afterPick) << "something polled a closed drive";

  window->PickRow(IDC_DRIVE_LIST, 0);
  EXPECT_EQ(window->MessageBoxes().size(), 1u);
  EXPECT_EQ(model.LetterOf(DriveHandle), std::optional<char>('E'));
  ASSERT_NE(dialog->PollerThread, 0);
  EXPECT_TRUE(window->Enabled(IDC_CHECK_SETTING));
  EXPECT_TRUE(WaitUntil([&] {
    const auto reads = PollerReads(model, 'E', true);
    return !reads.empty() && reads.back() >= afterPick;
  }));
}

}  // namespace
