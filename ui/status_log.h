// The ring of status texts waiting for the dialog's timer to show them.
#pragma once

#include <cstdint>

#include "settings/status_sink.h"

inline constexpr int kStatusSlots = 30;
inline constexpr int kStatusSlotBytes = 200;

struct StatusLogRecord {
  char slots[kStatusSlots][kStatusSlotBytes];
  std::int32_t writeIndex;
  std::int32_t readIndex;
  std::int32_t pendingCount;
};

extern StatusLogRecord StatusLog;

// Loads string `id` in the user's language and queues it as the newest entry.
void AppendStatus(std::uint32_t id);
// Queues `text` as it is; what AppendStatus does after loading the string.
void AppendStatusText(const char* text);
// Called after every entry appended, so that the dialog's timer needs to run
// only while entries wait (nullptr: nobody is told).
using StatusAppendedHook = void (*)(void* context);
void SetStatusAppendedHook(StatusAppendedHook hook, void* context);
int HasPendingStatus();
const char* PeekStatus();
void PopStatus();
void ResetStatusLog();

// The status log as the drive operations report to it.
class StatusLogSink final : public StatusSink {
 public:
  void Append(std::uint32_t id) override { AppendStatus(id); }
  void Reset() override { ResetStatusLog(); }
};
