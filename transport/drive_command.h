// The shared command record, the data areas, the request builders and the
// command worker.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/threads.h"
#include "transport/pass_through.h"

class CBaseDlg;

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
  CBaseDlg* notifyDialog;
  std::int32_t mediaBusy;
  std::uint32_t bufferOffset;
  std::uint32_t transferLength;
  std::uint8_t bufferId;
  std::uint8_t bufferMode;
  std::uint32_t timeoutSeconds;
  std::uint8_t rawCdb[12];
  std::int32_t rawDirection;
  std::int32_t status;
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

// Thread procedure of one command; reads everything from DriveCommandBlock.
void DriveCommandWorker(void* unused);
// Runs DriveCommandBlock's command on a worker and waits at most kWorkerWaitMs.
void RunDriveCommand(CBaseDlg& dialog);
// Waits until no worker from an earlier, timed-out command is still sending.
// Every caller that is about to send a request or close the drive runs it first.
void AwaitLateWorker();
// Handler of WM_DRIVE_COMMAND_DONE.
void OnDriveCommandDone(CBaseDlg& dialog);

// Guards DriveCommandBlock, PassThroughRequest, the data areas and the drive.
// Made at the main dialog's start; nullptr until then.
extern RecursiveLock* DriveMutex;
