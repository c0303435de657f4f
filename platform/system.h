// Process-level services: data areas, the platform's version, the clock.
#pragma once

#include <cstddef>
#include <cstdint>

// GlobalAlloc(GMEM_FIXED) + GlobalLock. nullptr on failure.
std::uint8_t* AllocDataArea(std::size_t size);
void FreeDataArea(std::uint8_t* area);

inline constexpr std::uint32_t kPlatformWin32Windows = 1;  // VER_PLATFORM_WIN32_WINDOWS
inline constexpr std::uint32_t kPlatformWin32Nt = 2;       // VER_PLATFORM_WIN32_NT
// GetVersionExA's dwPlatformId, or 0 when the call fails.
std::uint32_t PlatformId();
