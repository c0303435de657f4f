// The shared command record, the data areas and the open drive: what every
// piece of the transport reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/device.h"
#include "platform/threads.h"

// The side that runs drive commands: the slot of the last worker's thread
// handle, and whom a finished worker tells (the main dialog posts itself
// WM_DRIVE_COMMAND_DONE; the command line needs no message).
class CommandHost {
 public:
  virtual ~CommandHost() = default;
  // Called on the worker's thread as it ends, for every code that reports.
  virtual void CommandDone() {}
  // False: a command is given up once it has run kWorkerWaitMs, however many
  // requests it sends (a window must not wait longer). True: a command of
  // several requests (the media probe) is waited for while each of its
  // requests is answered within kWorkerWaitMs of its start.
  virtual bool WaitsForEachRequest() const { return false; }
  ThreadHandle WorkerThreadHandle = 0;
};

inline constexpr std::uint32_t CMD_WRITE_BUFFER = 59;
inline constexpr std::uint32_t CMD_READ_BUFFER = 60;
inline constexpr std::uint32_t CMD_INQUIRY_FULL = 274;
inline constexpr std::uint32_t CMD_READ_IDENTITY = 316;
inline constexpr std::uint32_t CMD_RAW_CDB = 1292;
inline constexpr std::uint32_t CMD_PROBE_MEDIA = 1293;
// One TEST UNIT READY in place of the probe's series: the cheap look a wait
// for a disc to leave takes between full probes.
inline constexpr std::uint32_t CMD_WATCH_MEDIA = 1294;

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

// The one open drive; kInvalidDeviceHandle when none is open.
extern DeviceHandle DriveHandle;
// Shared by every request made while DriveMutex is held.
extern PassThroughBlock PassThroughRequest;

// How long a late worker is waited for: its current request's time-out plus this.
inline constexpr std::uint32_t kLateWorkerGraceMs = 5000;
