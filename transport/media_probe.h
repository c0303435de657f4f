// Whether a disc is in the drive, from the answers of a fixed series of commands.
#pragma once

// Runs the fixed MMC series and sets mediaBusy: 0 only when the drive says no
// medium is present.
void ProbeMediaBusy();
// One TEST UNIT READY; sets mediaBusy 0 only when the drive says no medium is
// present.
void WatchMediaBusy();
