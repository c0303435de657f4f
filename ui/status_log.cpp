#include "ui/status_log.h"

#include <cstring>
#include <string>

#include "platform/strings.h"

StatusLogRecord StatusLog{};

namespace {
StatusAppendedHook g_appendedHook = nullptr;
void* g_appendedContext = nullptr;
}  // namespace

void SetStatusAppendedHook(StatusAppendedHook hook, void* context) {
  g_appendedHook = hook;
  g_appendedContext = context;
}

void AppendStatus(std::uint32_t id) { AppendStatusText(LoadText(id).c_str()); }

void AppendStatusText(const char* text) {
  // A full ring keeps what it holds: an entry not yet shown is never
  // overwritten, so the newest one is dropped instead.
  if (StatusLog.pendingCount >= kStatusSlots) return;
  // A text too long for a slot is dropped rather than cut, so that a cut
  // multi-byte character never reaches the log box.
  const std::size_t length = std::strlen(text);
  if (length >= static_cast<std::size_t>(kStatusSlotBytes)) return;
  std::memcpy(StatusLog.slots[StatusLog.writeIndex], text, length + 1);
  ++StatusLog.pendingCount;
  StatusLog.writeIndex = (StatusLog.writeIndex + 1) % kStatusSlots;
  if (g_appendedHook != nullptr) g_appendedHook(g_appendedContext);
}

int HasPendingStatus() { return StatusLog.pendingCount != 0 ? 1 : 0; }

const char* PeekStatus() { return StatusLog.slots[StatusLog.readIndex]; }

void PopStatus() {
  --StatusLog.pendingCount;
  StatusLog.readIndex = (StatusLog.readIndex + 1) % kStatusSlots;
}

void ResetStatusLog() {
  StatusLog.writeIndex = 0;
  StatusLog.readIndex = 0;
  StatusLog.pendingCount = 0;
}
