// Native builds only: switches that let tests reach the platform's failure
// paths and compress time.
#pragma once

#include <cstdint>
#include <string>

namespace native_hooks {
// Real milliseconds = requested milliseconds * factor, for WaitThread and
// SleepMs (default 1.0).
void SetTimeScale(double factor);
std::uint32_t ScaleMs(std::uint32_t ms);
// The next `count` StartThread calls fail.
void FailThreadStarts(int count);
// Thread handles started and not yet closed.
int OpenThreadHandles();
// The next `count` AllocDataArea calls fail.
void FailAllocations(int count);
// Data areas allocated and not yet freed.
int LiveDataAreas();
// What PlatformId reports (default: NT).
void SetPlatformId(std::uint32_t id);
// The next `count` RecursiveLock constructions fail.
void FailLockCreation(int count);
// How often CancelThreadIo was asked to cancel a blocked call.
int CancelledIoCalls();
// Writers of the in-process table waiting now for another writer's drive.
int WaitingWriters();
// The next `count` writer locks cannot be opened, as for a user without the
// rights to the lock.
void DenyWriterLocks(int count);
// The path ProgramPath reports; empty (the default): "vdu task-definition" is
// not offered.
void SetProgramPath(const std::string& path);
}  // namespace native_hooks
