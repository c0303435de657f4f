#include "discovery/discovery.h"
#include "settings/settings.h"
#include "transport/drive_command.h"

PollerStateRecord PollerState{};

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
    for (int check = 0; check < 10; ++check) {
      if (PollerState.stopRequested.load() == 1) {
        PollerState.stopRequested.store(0);
        return;
      }
      SleepMs(100);
    }
  }
}

}  // namespace core
