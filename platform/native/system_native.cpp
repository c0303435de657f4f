/*
 * Serves data areas from malloc and counts those alive, with switches that make allocations fail
 * and change the reported platform.
 */
#include <atomic>
#include <cstdlib>

#include "platform/native/test_hooks.h"
#include "platform/system.h"

namespace {
std::atomic<int> g_failAllocations{0};
std::atomic<int> g_liveAreas{0};
std::atomic<std::uint32_t> g_platformId{kPlatformWin32Nt};
}  // namespace

namespace native_hooks {
void FailAllocations(int count) { g_failAllocations = count; }
int LiveDataAreas() { return g_liveAreas.load(); }
void SetPlatformId(std::uint32_t id) { g_platformId = id; }
}  // namespace native_hooks

std::uint8_t* AllocDataArea(std::size_t size) {
  if (g_failAllocations > 0) {
    --g_failAllocations;
    return nullptr;
  }
  // Garbage, like GMEM_FIXED memory: callers clear what they rely on.
  auto* area = static_cast<std::uint8_t*>(std::malloc(size));
  // Only successful allocations count, and FreeDataArea skips null, so the count returns to zero
  // once every area has been freed through it.
  if (area != nullptr) ++g_liveAreas;
  return area;
}

void FreeDataArea(std::uint8_t* area) {
  if (area == nullptr) return;
  std::free(area);
  --g_liveAreas;
}

std::uint32_t PlatformId() { return g_platformId.load(); }
