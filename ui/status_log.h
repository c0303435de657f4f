// The ring of status texts waiting for the dialog's timer to show them.
#pragma once

#include <cstdint>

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
int HasPendingStatus();
const char* PeekStatus();
void PopStatus();
void ResetStatusLog();
