// The shared command record, the data areas, the request builders and the
// command worker.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/threads.h"
#include "transport/pass_through.h"

// The side that runs drive commands: the slot of the last worker's thread
// handle, and whom a finished worker tells (the main dialog posts itself
// WM_DRIVE_COMMAND_DONE; the command line needs no message).
class CommandHost {
 public:
  virtual ~CommandHost() = default;
  // Called on the worker's thread as it ends, for every code that reports.
  virtual void CommandDone() {}
  ThreadHandle WorkerThreadHandle = 0;
};

inline constexpr std::uint32_t CMD_WRITE_BUFFER = 59;
inline constexpr std::uint32_t CMD_READ_BUFFER = 60;
inline constexpr std::uint32_t CMD_INQUIRY_FULL = 274;
inline constexpr std::uint32_t CMD_READ_IDENTITY = 316;
inline constexpr std::uint32_t CMD_RAW_CDB = 1292;
inline constexpr std::uint32_t CMD_PROBE_MEDIA = 1293;

inline constexpr std::int32_t CMD_STATUS_GOOD = 1;
inline constexpr std::int32_t CMD_STATUS_ERROR = 4;

inline constexpr std::uint32_t WM_DRIVE_COMMAND_DONE = 0x8001;  // WM_APP + 1

inline constexpr std::size_t kDataAreaSize = 2u * 1024u * 1024u;
inline constexpr std::uint32_t kWorkerWaitMs = 5000;

struct DriveCommandRecord {
  std::uint32_t code;
  CommandHost* notifyDialog;
  std::int32_t mediaBusy;
  std::uint32_t bufferOffset;
  std::uint32_t transferLength;
  std::uint8_t bufferId;
  std::uint8_t bufferMode;
  std::uint32_t timeoutSeconds;
  std::uint8_t rawCdb[12];
  std::int32_t rawDirection;
  std::int32_t status;
  // Bytes of the last data-in reply that arrived; the rest of the requested
  // length reads as zeros.
  std::uint32_t dataInLength;
};

extern DriveCommandRecord DriveCommandBlock;
// kDataAreaSize bytes each while the main dialog lives; nullptr otherwise.
extern std::uint8_t* InBuffer;
extern std::uint8_t* OutBuffer;

// Request builders: each fills a 12-byte CDB and calls SendPassThrough.
int IssueTestUnitReady();
int IssueFullInquiry();
int IssueReadBuffer(std::uint8_t id, std::uint8_t mode, std::uint32_t offset, std::uint32_t length);
int IssueWriteBuffer(std::uint8_t id, std::uint8_t mode, std::uint32_t offset,
                     std::uint32_t length);
int IssueReadIdentity();
int IssueReadDiscInformation();
int IssueReadTrackInformation(std::uint8_t type, std::uint32_t number, std::uint32_t length);
int IssueReadToc();
int IssueGetEventStatus();
int IssueRawCdb(const std::uint8_t cdb[12], std::uint32_t length, std::int32_t direction);

// Thread procedure of one command; `copy` is the staging copy RunDriveCommand
// filled from DriveCommandBlock.
void DriveCommandWorker(void* copy);
// Runs DriveCommandBlock's command on a worker and waits at most kWorkerWaitMs.
// While a worker of an earlier command still runs past its bound on the same
// DriveHandle (see WaitForLateWorker), the command fails at once without
// reaching the drive; other handles are not held up by it.
void RunDriveCommand(CommandHost& host);
// Handler of WM_DRIVE_COMMAND_DONE.
void OnDriveCommandDone(CommandHost& host);
// Records the host that finished workers tell; a host going away clears
// itself, after which no worker calls it.
void SetCommandHost(CommandHost* host);
void ClearCommandHost(const CommandHost* host);

// A worker that outlived RunDriveCommand's wait keeps its drive handle until it
// ends: nothing else may be sent on that handle meanwhile. How long a late
// worker is waited for: its current request's time-out plus this.
inline constexpr std::uint32_t kLateWorkerGraceMs = 5000;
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
