// The portable pass-through request record every device service takes: CDB,
// direction, data, sense and time-out in; status, sense length and the length
// of data that arrived out.
#pragma once

#include <cstddef>
#include <cstdint>

// Same layout as Windows' SCSI_PASS_THROUGH_DIRECT on the build's platform.
struct ScsiPassThroughDirect {
  std::uint16_t Length;
  std::uint8_t ScsiStatus;
  std::uint8_t PathId;
  std::uint8_t TargetId;
  std::uint8_t Lun;
  std::uint8_t CdbLength;
  std::uint8_t SenseInfoLength;
  std::uint8_t DataIn;
  std::uint32_t DataTransferLength;
  std::uint32_t TimeOutValue;
  void* DataBuffer;
  std::uint32_t SenseInfoOffset;
  std::uint8_t Cdb[16];
};

inline constexpr std::size_t kSenseAreaSize = 32;
inline constexpr std::uint8_t kSenseInfoLength = 18;

struct PassThroughBlock {
  ScsiPassThroughDirect sptd;
  std::uint32_t filler;
  std::uint8_t sense[kSenseAreaSize];
};

inline constexpr std::uint8_t kScsiDataOut = 0;          // SCSI_IOCTL_DATA_OUT
inline constexpr std::uint8_t kScsiDataIn = 1;           // SCSI_IOCTL_DATA_IN
inline constexpr std::uint8_t kScsiDataUnspecified = 2;  // SCSI_IOCTL_DATA_UNSPECIFIED

static_assert(offsetof(ScsiPassThroughDirect, DataTransferLength) == 12);
static_assert(offsetof(ScsiPassThroughDirect, TimeOutValue) == 16);
static_assert(offsetof(PassThroughBlock, sense) == sizeof(ScsiPassThroughDirect) + 4);
// The 32-bit request block, field by field.
static_assert(sizeof(void*) != 4 || sizeof(ScsiPassThroughDirect) == 44);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, ScsiStatus) == 2);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, PathId) == 3);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, TargetId) == 4);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, Lun) == 5);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, CdbLength) == 6);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, SenseInfoLength) == 7);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, DataIn) == 8);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, DataBuffer) == 20);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, SenseInfoOffset) == 24);
static_assert(sizeof(void*) != 4 || offsetof(ScsiPassThroughDirect, Cdb) == 28);
static_assert(sizeof(void*) != 4 || offsetof(PassThroughBlock, filler) == 44);
static_assert(sizeof(void*) != 4 || offsetof(PassThroughBlock, sense) == 48);
static_assert(sizeof(void*) != 4 || sizeof(PassThroughBlock) == 80);
