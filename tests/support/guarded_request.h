// A pass-through request block whose data area is followed by guard bytes, for
// checking that a device writes nothing past the requested length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "tests/model/drive_model.h"
#include "transport/pass_through.h"

namespace testenv {

inline constexpr std::uint8_t kGuardByte = 0xA5;

struct GuardedRequest {
  GuardedRequest(std::uint8_t cdbLength, std::uint8_t dataIn, std::uint32_t length,
                 std::initializer_list<std::uint8_t> cdb, std::uint32_t timeoutSeconds = 10,
                 std::size_t guard = 64)
      : area(length + guard, kGuardByte) {
    block.sptd.Length = sizeof(ScsiPassThroughDirect);
    block.sptd.CdbLength = cdbLength;
    block.sptd.SenseInfoLength = kSenseInfoLength;
    block.sptd.DataIn = dataIn;
    block.sptd.DataTransferLength = length;
    block.sptd.TimeOutValue = timeoutSeconds;
    block.sptd.DataBuffer = area.data();
    block.sptd.SenseInfoOffset = offsetof(PassThroughBlock, sense);
    std::size_t i = 0;
    for (std::uint8_t byte : cdb) block.sptd.Cdb[i++] = byte;
  }
  // The whole block as bytes, to compare before and after a call.
  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> bytes(sizeof(block));
    std::memcpy(bytes.data(), &block, sizeof(block));
    return bytes;
  }
  model::Sense SenseData() const {
    return {block.sense[kSenseKeyByte], block.sense[kSenseAscByte], block.sense[kSenseAscqByte]};
  }
  // Nothing written from `from` on; by default, past the transfer length.
  bool GuardIntact() const { return GuardIntact(block.sptd.DataTransferLength); }
  bool GuardIntact(std::size_t from) const {
    for (std::size_t i = from; i < area.size(); ++i) {
      if (area[i] != kGuardByte) return false;
    }
    return true;
  }
  PassThroughBlock block{};
  std::vector<std::uint8_t> area;
};

}  // namespace testenv
