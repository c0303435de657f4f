// The command worker with its bounded wait, the late workers, and the drive
// handle they may still hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/threads.h"
#include "transport/command_record.h"
#include "transport/pass_through.h"
#include "transport/requests.h"

// Thread procedure of one command; `copy` is the staging copy RunDriveCommand
// filled from DriveCommandBlock.
void DriveCommandWorker(void* copy);
// Runs DriveCommandBlock's command on a worker and waits at most kWorkerWaitMs
// (for each of its requests when the host WaitsForEachRequest).
// While a worker of an earlier command still runs past its bound on the same
// DriveHandle (see WaitForLateWorker), the command fails at once without
// reaching the drive; other handles are not held up by it.
void RunDriveCommand(CommandHost& host);

// A worker thread that serves one caller's commands one after another, where
// RunDriveCommand starts a thread per command: for a caller that sends a
// command every second for as long as a drive is open (the status poller),
// since starting and ending a thread costs a good deal under Windows and Wine.
// Bounded like any worker: one that keeps a command past kWorkerWaitMs is given
// up as a late worker and ends after that command; the next command starts a
// fresh one. Its owner's thread alone uses it.
class StandingWorker {
 public:
  StandingWorker() = default;
  // Ends the thread, which is idle between commands (a given-up one is no
  // longer this worker's).
  ~StandingWorker();
  StandingWorker(const StandingWorker&) = delete;
  StandingWorker& operator=(const StandingWorker&) = delete;

  struct Thread;  // what the thread shares with its owner

 private:
  friend void RunDriveCommand(CommandHost& host, StandingWorker& worker);
  Thread* thread_ = nullptr;
};
// RunDriveCommand on `worker`'s thread, started first if it has none; the
// whole command within kWorkerWaitMs.
void RunDriveCommand(CommandHost& host, StandingWorker& worker);
// False when the last RunDriveCommand could not run, or was given up before
// its worker ended: what its records hold is not the drive's answer.
bool LastCommandInTime();
// Handler of WM_DRIVE_COMMAND_DONE.
void OnDriveCommandDone(CommandHost& host);
// Records the host that finished workers tell; a host going away clears
// itself, after which no worker calls it.
void SetCommandHost(CommandHost* host);
void ClearCommandHost(const CommandHost* host);

// A worker that outlived RunDriveCommand's wait keeps its drive handle until it
// ends: nothing else may be sent on that handle meanwhile.
// Waits for every late worker while its current request is within its
// time-out plus kLateWorkerGraceMs, or `limitMs` at most. True when no worker
// is left running. A worker a wait gave up on has its blocked call cancelled
// where the platform can, and until it ends nobody waits for it again.
bool WaitForLateWorker(std::uint32_t limitMs = kWaitForever);
// True while a late worker still runs on `handle`; never waits.
bool LateWorkerRunning(DeviceHandle handle);
// Waits without limit until no late worker is left (tests and teardown of
// objects a worker may still use).
void AwaitLateWorker();
// Closes `handle` once a late worker on it (which may be sending on it) has
// ended: now, after waiting for it as RunDriveCommand does, or when a worker
// that was given up on ends.
void CloseWhenLateWorkerEnds(DeviceHandle handle);
// Closes *handle if open and sets it to kInvalidDeviceHandle. Returns 1.
int CloseDrive(DeviceHandle* handle);
// CloseDrive of a handle opened only to examine a device (discovery's): the
// drive in use, kept aside meanwhile, stays in use, and what was read of it
// still counts.
void CloseExaminedDrive(DeviceHandle* handle);
// Changes whenever DriveHandle is closed: what was read of the drive before
// belongs to a drive no longer in use.
std::uint64_t DriveHandleGeneration();

// The workers' private copy of a command's records and data areas. Made with
// the data areas at the main dialog's start (false when memory is short), and
// on first use by any other caller or after a late worker took the last one
// with it; freed with the data areas. A late worker's copy is freed when it
// ends.
bool AllocWorkerStaging();
void FreeWorkerStaging();

// OutBuffer, then InBuffer, then the workers' copies of them; false (with
// nothing left allocated) when memory is short.
bool AllocCommandAreas();
// Frees them again; the copies wait for a worker that still runs.
void FreeCommandAreas();
// Makes DriveMutex, once for the process; false when the platform cannot.
bool MakeDriveMutex();

// Guards DriveCommandBlock, PassThroughRequest, the data areas and the drive.
// Made at the main dialog's start; nullptr until then.
extern RecursiveLock* DriveMutex;
