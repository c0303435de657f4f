/*
 * Converts command and status wrappers between bytes and structs, and decides how a command ends.
 * Received bytes must pass CheckCbw before ParseCbw, which checks nothing itself. The parsed Cbw
 * and the drive's reply then go to FinishCommand, whose residue and status fill the CSW. Only
 * SenseLatch keeps state between calls.
 */
#include "tests/usb/bot.h"

#include <algorithm>

#include "tests/model/drive_model.h"

namespace usb {

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  // Each byte is widened before its shift: as a plain int, 0x80 or more shifted by 24 would reach
  // the sign bit.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

void PutLe32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

CbwCheck CheckCbw(const std::uint8_t* data, std::size_t size) {
  // The size is tested first, so Le32 does not read a buffer that is too short.
  if (size != kCbwSize || Le32(data) != kCbwSignature) return CbwCheck::Invalid;
  const std::uint8_t flags = data[12];
  const std::uint8_t lun = data[13];
  const std::uint8_t cdbLength = data[14];
  // One LUN (Get Max LUN says 0); reserved bits zero.
  if ((flags & 0x7F) != 0 || lun != 0 || (cdbLength & 0xE0) != 0 || cdbLength == 0 ||
      cdbLength > 16) {
    return CbwCheck::NotMeaningful;
  }
  return CbwCheck::Good;
}

Cbw ParseCbw(const std::uint8_t* data) {
  Cbw cbw;
  cbw.tag = Le32(data + 4);
  cbw.length = Le32(data + 8);
  cbw.dataIn = (data[12] & 0x80) != 0;
  cbw.lun = data[13] & 0x0F;
  cbw.cdbLength = data[14] & 0x1F;
  // Copies all 16 bytes whatever cdbLength says, so those beyond it are as the host sent them, not
  // necessarily zero.
  std::copy_n(data + 15, cbw.cdb.size(), cbw.cdb.begin());
  return cbw;
}

std::vector<std::uint8_t> MakeCbw(const Cbw& cbw) {
  std::vector<std::uint8_t> data(kCbwSize, 0);
  PutLe32(data.data(), kCbwSignature);
  PutLe32(data.data() + 4, cbw.tag);
  PutLe32(data.data() + 8, cbw.length);
  data[12] = cbw.dataIn ? 0x80 : 0x00;
  data[13] = cbw.lun;
  data[14] = cbw.cdbLength;
  std::copy(cbw.cdb.begin(), cbw.cdb.end(), data.begin() + 15);
  return data;
}

std::array<std::uint8_t, kCswSize> MakeCsw(std::uint32_t tag, std::uint32_t residue,
                                           CswStatus status) {
  std::array<std::uint8_t, kCswSize> csw{};
  PutLe32(csw.data(), kCswSignature);
  PutLe32(csw.data() + 4, tag);
  PutLe32(csw.data() + 8, residue);
  csw[12] = static_cast<std::uint8_t>(status);
  return csw;
}

Finish FinishCommand(const Cbw& cbw, const DriveReply& reply, std::size_t maxPacket) {
  Finish finish;
  finish.status = reply.good && !reply.stalled ? CswStatus::Passed : CswStatus::Failed;
  // With no data expected, the residue stays 0 and neither pipe halts, even for a stalled reply.
  if (cbw.length == 0) return finish;
  if (cbw.dataIn) {
    // A failed command sends no data; a stalled one what it had before it
    // gave up.
    const std::size_t available = reply.good || reply.stalled ? reply.in.size() : 0;
    // n cannot exceed cbw.length, so the residue below cannot wrap: 256 bytes available for 100
    // asked give n = 100, residue 0.
    const std::size_t n = std::min<std::size_t>(available, cbw.length);
    finish.in.assign(reply.in.begin(), reply.in.begin() + static_cast<std::ptrdiff_t>(n));
    finish.residue = cbw.length - static_cast<std::uint32_t>(n);
    // A short packet ends the transfer for the host; data that ends on a
    // packet boundary leaves it waiting for more, so the pipe is halted.
    finish.haltIn =
        reply.stalled || (finish.residue != 0 && (maxPacket == 0 || n % maxPacket == 0));
    return finish;
  }
  const std::uint32_t taken = std::min(reply.outTaken, cbw.length);
  finish.residue = cbw.length - taken;
  // Any shortfall halts bulk-out, on a packet boundary or not.
  finish.haltOut = finish.residue != 0;
  return finish;
}

std::vector<std::uint8_t> SenseLatch::Take(std::size_t allocation) {
  // Copied out before the reset, which destroys the held value.
  const std::array<std::uint8_t, 18> sense = sense_.value_or(model::FixedSense({0, 0, 0}));
  sense_.reset();
  const std::size_t n = std::min(allocation, sense.size());
  return {sense.begin(), sense.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace usb
