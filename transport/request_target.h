// Where a request's results go. Direct callers (discovery's worker-less paths,
// the status poller) write the shared records; a command worker writes a
// private staging copy that RunDriveCommand publishes only when the worker
// ended in time, so a late worker can never pass its results off as those of a
// caller that has moved on.
#pragma once

#include <cstdint>

#include "transport/drive_command.h"

struct RequestTarget {
  PassThroughBlock* request;
  std::uint8_t* inBuffer;
  std::uint8_t* outBuffer;
  DriveCommandRecord* command;  // status, mediaBusy, timeoutSeconds
  DeviceHandle* handle;
};

// The target of the calling thread: the worker's staging copy inside a worker,
// the shared records everywhere else.
RequestTarget CurrentTarget();
