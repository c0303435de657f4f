#include "discovery/discovery.h"
#include "settings/settings.h"
#include "transport/drive_command.h"

PollerStateRecord PollerState{};

namespace {
constexpr std::uint32_t kPollerPeriodMs = 1000;
}  // namespace

namespace core {

void StatusPoller(void* /*unused*/) {
  for (;;) {
    {
      ScopedLock lock(*DriveMutex);
      // A late worker still owns the drive: this turn's read is skipped rather
      // than waited for, so the poller can always be stopped.
      if (!LateWorkerRunning()) {
        // Its result is never read: every reader of InBuffer runs a command of
        // its own under DriveMutex. The time-out is whatever the last command left.
        IssueReadBuffer(kSettingsBufferId, 0, 0, kSettingsImageSize);
      }
    }
    // About a second until the next read; a stop request ends the wait.
    PollerState.wake.Wait(kPollerPeriodMs);
    if (PollerState.stopRequested.load() == 1) {
      PollerState.stopRequested.store(0);
      return;
    }
  }
}

}  // namespace core
