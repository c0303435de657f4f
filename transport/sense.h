// What a failed command's sense data says.
#pragma once

#include <cstdint>

inline constexpr int SENSE_CLASS_NONE = 0;
inline constexpr int SENSE_CLASS_OTHER = 1;
inline constexpr int SENSE_CLASS_NO_MEDIUM = 3;
inline constexpr int SENSE_CLASS_BECOMING_READY = 5;
inline constexpr int SENSE_CLASS_COMM_TIMEOUT = 6;
inline constexpr int SENSE_CLASS_RESET = 7;
inline constexpr int SENSE_CLASS_MEDIUM_CHANGED = 8;
inline constexpr int SENSE_CLASS_INIT_REQUIRED = 9;
inline constexpr int SENSE_CLASS_SELF_CONFIG_FAILED = 10;
inline constexpr int SENSE_CLASS_NO_MEDIUM_TRAY_CLOSED = 11;
inline constexpr int SENSE_CLASS_NO_MEDIUM_TRAY_OPEN = 12;

// Exact match on the three bytes; the key byte is compared whole.
int ClassifySense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);
