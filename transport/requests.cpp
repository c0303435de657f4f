/*
 * Turns each kind of drive command into a 12-byte CDB and hands it to SendPassThrough, whose 1 or
 * 0 it returns. The arguments beside the CDB are its length, the data direction (1 in, 0 out, 2
 * none) and the byte count. Where a CDB carries a length of its own, it has to agree with that
 * count: one tells the drive, the other sizes the transfer. Replies are left in the calling
 * thread's input area.
 */
#include "transport/requests.h"

#include "transport/pass_through.h"

int IssueTestUnitReady() {
  // SendPassThrough copies 12 bytes whatever the CDB length, so this 6-byte command needs a full
  // array too.
  const std::uint8_t cdb[12] = {};
  return SendPassThrough(6, 2, 0, cdb);
}

int IssueFullInquiry() {
  const std::uint8_t cdb[12] = {0x12, 0, 0, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0};
  return SendPassThrough(12, 1, 254, cdb);
}

namespace {
// Offset and length go in as 24 bits, high byte first: a length of 0x012345 becomes 01 23 45 in
// bytes 6 to 8, and higher bits are dropped.
void FillBufferCdb(std::uint8_t (&cdb)[12], std::uint8_t opcode, std::uint8_t id, std::uint8_t mode,
                   std::uint32_t offset, std::uint32_t length) {
  cdb[0] = opcode;
  cdb[1] = mode;
  cdb[2] = id;
  cdb[3] = static_cast<std::uint8_t>(offset >> 16);
  cdb[4] = static_cast<std::uint8_t>(offset >> 8);
  cdb[5] = static_cast<std::uint8_t>(offset);
  cdb[6] = static_cast<std::uint8_t>(length >> 16);
  cdb[7] = static_cast<std::uint8_t>(length >> 8);
  cdb[8] = static_cast<std::uint8_t>(length);
}
}  // namespace

int IssueReadBuffer(std::uint8_t id, std::uint8_t mode, std::uint32_t offset,
                    std::uint32_t length) {
  std::uint8_t cdb[12] = {};
  FillBufferCdb(cdb, 0x3C, id, mode, offset, length);
  return SendPassThrough(12, 1, length, cdb);
}

int IssueWriteBuffer(std::uint8_t id, std::uint8_t mode, std::uint32_t offset,
                     std::uint32_t length) {
  std::uint8_t cdb[12] = {};
  FillBufferCdb(cdb, 0x3B, id, mode, offset, length);
  return SendPassThrough(12, 0, length, cdb);
}

int IssueReadIdentity() {
  const std::uint8_t cdb[12] = {0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0, 0x30, 0, 0, 0};
  return SendPassThrough(12, 1, 48, cdb);
}

int IssueReadDiscInformation() {
  const std::uint8_t cdb[12] = {0x51, 0, 0, 0, 0, 0, 0, 0, 0x22, 0, 0, 0};
  return SendPassThrough(10, 1, 34, cdb);
}

int IssueReadTrackInformation(std::uint8_t type, std::uint32_t number, std::uint32_t length) {
  // The length field has 16 bits, so 100 becomes 00 64 and `length` must stay below 65536 to match
  // the count passed on.
  const std::uint8_t cdb[12] = {0x52,
                                type,
                                static_cast<std::uint8_t>(number >> 24),
                                static_cast<std::uint8_t>(number >> 16),
                                static_cast<std::uint8_t>(number >> 8),
                                static_cast<std::uint8_t>(number),
                                0,
                                static_cast<std::uint8_t>(length >> 8),
                                static_cast<std::uint8_t>(length),
                                0,
                                0,
                                0};
  return SendPassThrough(12, 1, length, cdb);
}

int IssueReadToc() {
  const std::uint8_t cdb[12] = {0x43, 0, 0, 0, 0, 0, 0x01, 0, 0x30, 0, 0, 0};
  return SendPassThrough(10, 1, 48, cdb);
}

int IssueGetEventStatus() {
  // Eight bytes are enough to include byte 5 of the reply, which ProbeMediaBusy tests.
  const std::uint8_t cdb[12] = {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 0x08, 0, 0, 0};
  return SendPassThrough(10, 1, 8, cdb);
}

int IssueRawCdb(const std::uint8_t cdb[12], std::uint32_t length, std::int32_t direction) {
  return SendPassThrough(12, direction, length, cdb);
}
