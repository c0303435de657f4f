// The drive's settings image and the forms of the three setting writes.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of the 256-byte settings image (READ BUFFER, buffer 0xF4).
inline constexpr std::size_t kImageQuietMode = 2;
inline constexpr std::size_t kImageReadErrorOn = 4;
inline constexpr std::size_t kImageReadErrorLevel = 5;
inline constexpr std::size_t kImageReadErrorOffered = 9;
inline constexpr std::size_t kImagePprOffered = 16;
inline constexpr std::size_t kImagePprOn = 17;
inline constexpr std::uint32_t kSettingsImageSize = 256;

inline constexpr std::uint8_t kSettingsBufferId = 0xF4;
inline constexpr std::uint8_t kSettingRequestBufferId = 0xFA;
inline constexpr std::uint8_t kQuietFallbackBufferId = 0xED;
inline constexpr std::uint32_t kQuietFallbackOffset = 0x166;
inline constexpr std::uint32_t kDialogCommandTimeout = 10;

// QuietModeCode: the 2-bit number of a quiet-drive mode.
inline constexpr std::uint8_t kQuietStandard = 0;
inline constexpr std::uint8_t kQuietPerformance = 1;
inline constexpr std::uint8_t kQuietQuiet = 2;
inline constexpr std::uint8_t kQuietPersistent = 3;

enum ReadErrorMode : int { kReadErrorStandard = 0, kReadErrorMaster = 1, kReadErrorPerfect = 2 };

// Write-and-check attempts per setting: the first one and five more.
inline constexpr int SettingAttempts = 6;

// The 12-byte quiet-drive command: SET CD SPEED with vendor bits.
void QuietModeCdb(std::uint8_t mode, bool save, std::uint8_t (&cdb)[12]);
// Second byte of the quiet-mode fallback write.
std::uint8_t QuietFallbackCode(std::uint8_t mode);
// Bytes 0..5 of the read-error form of a SettingRequest.
void ReadErrorRequest(int mode, std::uint8_t (&form)[6]);
