#include "discovery/discovery.h"
#include "settings/settings.h"
#include "transport/drive_command.h"

PollerStateRecord PollerState{};

namespace {
constexpr std::uint32_t kPollerPeriodMs = 1000;

// The poller's side of its commands: it closes its workers' handles itself,
// and their ends tell the dialog nothing.
class PollerHost final : public CommandHost {};
}  // namespace

namespace core {

void StatusPoller(void* /*unused*/) {
  PollerHost host;
  // One worker thread for every read of this poller, not a thread per read.
  StandingWorker worker;
  // The drive this poller reads. A poller given up on may come back from a
  // late turn after its drive was closed, or another opened: it ends unread.
  const std::uint64_t drive = DriveHandleGeneration();
  for (;;) {
    {
      ScopedLock lock(*DriveMutex);
      if (DriveHandleGeneration() != drive) break;
      // A late worker still owns the drive: this turn's read is skipped rather
      // than waited for, so the poller can always be stopped.
      if (!LateWorkerRunning(DriveHandle)) {
        // Through a bounded worker like every other command, so that a read the
        // drive never answers holds DriveMutex no longer than the worker's wait. Its
        // result is never read: every reader of InBuffer runs a command of its
        // own under DriveMutex. The time-out is whatever the last command left.
        DriveCommandBlock.code = CMD_READ_BUFFER;
        DriveCommandBlock.bufferId = kSettingsBufferId;
        DriveCommandBlock.bufferMode = 0;
        DriveCommandBlock.bufferOffset = 0;
        DriveCommandBlock.transferLength = kSettingsImageSize;
        RunDriveCommand(host, worker);
      }
    }
    OnDriveCommandDone(host);
    // About a second until the next read; a stop request ends the wait.
    PollerState.wake.Wait(kPollerPeriodMs);
    if (PollerState.stopRequested.load() == 1) break;
  }
  PollerState.stopRequested.store(0);
}

}  // namespace core
