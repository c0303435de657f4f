// Window message numbers the logic handles; the values are Windows' own.
#pragma once

#include <cstdint>

namespace msg {
inline constexpr std::uint32_t kDestroy = 0x0002;         // WM_DESTROY
inline constexpr std::uint32_t kPaint = 0x000F;           // WM_PAINT
inline constexpr std::uint32_t kQueryDragIcon = 0x0037;   // WM_QUERYDRAGICON
inline constexpr std::uint32_t kHelp = 0x0053;            // WM_HELP
inline constexpr std::uint32_t kInitDialog = 0x0110;      // WM_INITDIALOG
inline constexpr std::uint32_t kCommand = 0x0111;         // WM_COMMAND
inline constexpr std::uint32_t kSysCommand = 0x0112;      // WM_SYSCOMMAND
inline constexpr std::uint32_t kTimer = 0x0113;           // WM_TIMER
inline constexpr std::uint32_t kCtlColorStatic = 0x0138;  // WM_CTLCOLORSTATIC
inline constexpr std::uint32_t kDeviceChange = 0x0219;    // WM_DEVICECHANGE
inline constexpr std::uint32_t kApp = 0x8000;             // WM_APP
}  // namespace msg

// Notification codes carried in the high word of WM_COMMAND's wParam.
inline constexpr std::uint16_t kBnClicked = 0;     // BN_CLICKED
inline constexpr std::uint16_t kCbnSelChange = 1;  // CBN_SELCHANGE

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

inline constexpr int kBstUnchecked = 0;
inline constexpr int kBstChecked = 1;

// WM_DEVICECHANGE: the event in wParam; with an arrival or a removal, lParam
// points at a broadcast record that starts with this header (DEV_BROADCAST_HDR).
inline constexpr std::uintptr_t kDbtDevNodesChanged = 0x0007;       // DBT_DEVNODES_CHANGED
inline constexpr std::uintptr_t kDbtDeviceArrival = 0x8000;         // DBT_DEVICEARRIVAL
inline constexpr std::uintptr_t kDbtDeviceRemoveComplete = 0x8004;  // DBT_DEVICEREMOVECOMPLETE
inline constexpr std::uint32_t kDbtDevTypVolume = 2;                // DBT_DEVTYP_VOLUME
struct DeviceBroadcastHeader {
  std::uint32_t size;
  std::uint32_t deviceType;
  std::uint32_t reserved;
};
// A volume's record (DEV_BROADCAST_VOLUME): the letters in unitMask, bit n for 'A' + n.
struct DeviceBroadcastVolume {
  DeviceBroadcastHeader header;
  std::uint32_t unitMask;
  std::uint16_t flags;
};
