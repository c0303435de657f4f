/*
 * Hands out fixed global memory blocks as plain byte pointers, takes them back, and asks Windows
 * for its platform number; the functions share no state of their own.
 */
#include <windows.h>

#include "platform/system.h"

std::uint8_t* AllocDataArea(std::size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_FIXED, size);
  if (memory == nullptr) return nullptr;
  auto* area = static_cast<std::uint8_t*>(GlobalLock(memory));
  // The caller would see only nullptr, so the unlocked block is freed here.
  if (area == nullptr) GlobalFree(memory);
  return area;
}

void FreeDataArea(std::uint8_t* area) {
  if (area == nullptr) return;
  // A fixed block's pointer is its handle.
  HGLOBAL memory = GlobalHandle(area);
  if (memory == nullptr) return;
  GlobalUnlock(memory);
  GlobalFree(memory);
}

std::uint32_t PlatformId() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof(info);
  static_assert(sizeof(OSVERSIONINFOA) == 148);
  const BOOL ok = GetVersionExA(&info);
  return ok ? static_cast<std::uint32_t>(info.dwPlatformId) : 0;
}
