/*
 * Checks the Bulk-Only helpers against literal bytes and numbers, with no USB pipe or drive behind
 * them. Wrappers are built from Cbw values, serialized and then checked or parsed. FinishCommand
 * is given hand-made DriveReply values and its verdict compared field by field. The SenseLatch
 * tests depend on call order, because Take empties the latch it reads. Tables name their rows, and
 * the name is printed when a row fails.
 */
#include "tests/usb/bot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/model/drive_model.h"

namespace usb {
namespace {

// The CDB may have at most 16 bytes, as the copy into the fixed array is unchecked. A shorter one
// leaves zeros behind it, and the LUN stays 0.
Cbw Command(std::uint32_t length, bool dataIn, std::vector<std::uint8_t> cdb) {
  Cbw cbw;
  cbw.tag = 0x12345678;
  cbw.length = length;
  cbw.dataIn = dataIn;
  cbw.cdbLength = static_cast<std::uint8_t>(cdb.size());
  std::copy(cdb.begin(), cdb.end(), cbw.cdb.begin());
  return cbw;
}

TEST(Cbw, RoundTripsThroughItsBytes) {
  const Cbw sent = Command(256, true, {0x3C, 0x01, 0xF4, 0, 0, 0, 0, 0x01, 0, 0, 0, 0});
  const std::vector<std::uint8_t> bytes = MakeCbw(sent);
  // An assertion rather than an expectation: the parser below reads at fixed offsets and must not
  // run on a shorter vector.
  ASSERT_EQ(bytes.size(), kCbwSize);
  EXPECT_EQ(CheckCbw(bytes.data(), bytes.size()), CbwCheck::Good);
  const Cbw parsed = ParseCbw(bytes.data());
  EXPECT_EQ(parsed.tag, sent.tag);
  EXPECT_EQ(parsed.length, 256u);
  EXPECT_TRUE(parsed.dataIn);
  EXPECT_EQ(parsed.cdbLength, 12);
  // Compares all 16 bytes, so the four zeros after the 12-byte CDB must survive as well.
  EXPECT_EQ(parsed.cdb, sent.cdb);
}

// What the device must refuse: a CBW that is not valid (stall both pipes
// until the host's reset) or not meaningful.
TEST(Cbw, RefusesWhatIsNotAValidOrMeaningfulCbw) {
  // The base that every row alters in one respect. It passes CheckCbw as it stands, so a refusal
  // comes from the row's own change.
  const std::vector<std::uint8_t> good = MakeCbw(Command(0, false, {0x00, 0, 0, 0, 0, 0}));
  struct Case {
    std::string name;
    std::size_t byte;
    std::uint8_t value;
    std::size_t size;
    CbwCheck want;
  };
  // 0x55 is what byte 0 already holds, so the two size rows change nothing but the length. 0x26 is
  // 0x20 plus the valid length 6: a check that masked the upper bits away first would accept it.
  const Case cases[] = {
      {"signature", 0, 0x56, kCbwSize, CbwCheck::Invalid},
      {"one byte short", 0, 0x55, kCbwSize - 1, CbwCheck::Invalid},
      {"one byte long", 0, 0x55, kCbwSize + 1, CbwCheck::Invalid},
      {"reserved flag bit", 12, 0x01, kCbwSize, CbwCheck::NotMeaningful},
      {"a LUN the device lacks", 13, 0x01, kCbwSize, CbwCheck::NotMeaningful},
      {"CDB length 0", 14, 0x00, kCbwSize, CbwCheck::NotMeaningful},
      {"CDB length 17", 14, 0x11, kCbwSize, CbwCheck::NotMeaningful},
      {"reserved length bits", 14, 0x26, kCbwSize, CbwCheck::NotMeaningful},
      {"CDB length 16", 14, 0x10, kCbwSize, CbwCheck::Good},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = good;
    // One spare byte backs the 32-byte row, so CheckCbw is never told of more bytes than exist.
    bytes.resize(kCbwSize + 1, 0);
    bytes[c.byte] = c.value;
    EXPECT_EQ(CheckCbw(bytes.data(), c.size), c.want) << c.name;
  }
}

// The tag's four bytes all differ, so a wrong byte order shows. The residue 248 is 0xF8 in its
// lowest byte, and the last byte is the status, 1 for Failed.
TEST(Csw, CarriesTagResidueAndStatusLittleEndian) {
  const auto csw = MakeCsw(0x01020304, 248, CswStatus::Failed);
  const std::vector<std::uint8_t> want = {0x55, 0x53, 0x42, 0x53, 0x04, 0x03, 0x02,
                                          0x01, 0xF8, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(std::vector<std::uint8_t>(csw.begin(), csw.end()), want);
}

// The data phase and status of each kind of answer, against what the host
// expected, on a high-speed pipe (512-byte packets).
TEST(FinishCommand, DataPhaseResidueHaltAndStatus) {
  const std::vector<std::uint8_t> bytes256(256, 0xAB);
  const std::vector<std::uint8_t> bytes512(512, 0xCD);
  const std::vector<std::uint8_t> bytes8(8, 0x11);
  struct Case {
    std::string name;
    Cbw cbw;
    DriveReply reply;
    // Number of bytes sent to the host; the rows compare the size, not the contents.
    std::size_t in;
    bool haltIn;
    bool haltOut;
    std::uint32_t residue;
    CswStatus status;
  };
  DriveReply good256;
  good256.in = bytes256;
  DriveReply short8;
  short8.in = bytes8;
  DriveReply good512;
  good512.in = bytes512;
  DriveReply failed;
  failed.good = false;
  DriveReply wrote;
  wrote.outTaken = 256;
  // Keeps outTaken at 256: the data arrived whole, so the residue is 0 although the command
  // failed.
  DriveReply wroteFailed = wrote;
  wroteFailed.good = false;
  DriveReply stalledIn;
  // `good` stays true here, so the Failed status these rows expect can come only from `stalled`.
  stalledIn.stalled = true;
  stalledIn.in = bytes8;
  DriveReply stalledOut;
  stalledOut.stalled = true;
  DriveReply none;
  // Two rows show the packet rule: 8 of 256 bytes end in a short packet, so no halt, residue 248;
  // 512 of 1024 fill one packet exactly, so bulk-in halts, residue 512. Sending nothing counts as
  // a boundary too, as in the row with 34 bytes asked.
  const Case cases[] = {
      {"all the data the host asked for", Command(256, true, {0x3C}), good256, 256, false, false, 0,
       CswStatus::Passed},
      {"less data, a short packet ends it", Command(256, true, {0x3C}), short8, 8, false, false,
       248, CswStatus::Passed},
      {"less data ending on a packet boundary halts bulk-in", Command(1024, true, {0x3C}), good512,
       512, true, false, 512, CswStatus::Passed},
      {"more data than the host asked for is cut", Command(100, true, {0x12}), good256, 100, false,
       false, 0, CswStatus::Passed},
      {"a failed data-in command sends nothing and halts bulk-in", Command(34, true, {0x51}),
       failed, 0, true, false, 34, CswStatus::Failed},
      {"a failed command without data", Command(0, false, {0x00}), failed, 0, false, false, 0,
       CswStatus::Failed},
      {"a command without data", Command(0, false, {0x00}), none, 0, false, false, 0,
       CswStatus::Passed},
      {"data out taken whole", Command(256, false, {0x3B}), wrote, 0, false, false, 0,
       CswStatus::Passed},
      {"data out taken, the command failed", Command(256, false, {0x3B}), wroteFailed, 0, false,
       false, 0, CswStatus::Failed},
      {"a stalled data-in phase after 8 bytes", Command(256, true, {0x3C}), stalledIn, 8, true,
       false, 248, CswStatus::Failed},
      {"a stalled data-out phase", Command(256, false, {0x3B}), stalledOut, 0, false, true, 256,
       CswStatus::Failed},
  };
  for (const Case& c : cases) {
    const Finish finish = FinishCommand(c.cbw, c.reply, 512);
    EXPECT_EQ(finish.in.size(), c.in) << c.name;
    EXPECT_EQ(finish.haltIn, c.haltIn) << c.name;
    EXPECT_EQ(finish.haltOut, c.haltOut) << c.name;
    EXPECT_EQ(finish.residue, c.residue) << c.name;
    EXPECT_EQ(finish.status, c.status) << c.name;
  }
}

// The same 64 bytes of 96 leave a residue of 32 both times. With 64-byte packets they end on a
// boundary and halt; with 512-byte packets they are a short packet and do not.
TEST(FinishCommand, ShortDataOnAFullSpeedPacketBoundaryHalts) {
  DriveReply reply;
  reply.in.assign(64, 0);
  EXPECT_TRUE(FinishCommand(Command(96, true, {0x12}), reply, 64).haltIn);
  EXPECT_FALSE(FinishCommand(Command(96, true, {0x12}), reply, 512).haltIn);
}

TEST(SenseLatch, HoldsTheSenseOfAFailedCommandForOneRequestSense) {
  SenseLatch latch;
  latch.Fail(model::FixedSense({0x06, 0x29, 0x00}));
  ASSERT_TRUE(latch.Holding());
  const std::vector<std::uint8_t> sense = latch.Take(18);
  ASSERT_EQ(sense.size(), 18u);
  EXPECT_EQ(sense[0], 0x70);
  EXPECT_EQ(sense[2], 0x06);
  EXPECT_EQ(sense[12], 0x29);
  EXPECT_EQ(sense[13], 0x00);
  // Asked again: nothing is held any more.
  const std::vector<std::uint8_t> again = latch.Take(18);
  // The second reply is still a full sense block, only with key and code zero, so these indexes
  // exist.
  EXPECT_EQ(again[2], 0x00);
  EXPECT_EQ(again[12], 0x00);
}

TEST(SenseLatch, GivesAtMostTheAllocationLengthAndClears) {
  SenseLatch latch;
  latch.Fail(model::FixedSense({0x02, 0x3A, 0x01}));
  // Only 8 of the 18 bytes go out, and the other 10 are dropped, not kept for a later request.
  EXPECT_EQ(latch.Take(8).size(), 8u);
  EXPECT_FALSE(latch.Holding());
  // Needed again because the Take above emptied the latch; otherwise Clear would have nothing to
  // remove.
  latch.Fail(model::FixedSense({0x02, 0x3A, 0x01}));
  latch.Clear();
  // 252 exceeds the sense data, so the reply stops at 18 bytes without padding.
  EXPECT_EQ(latch.Take(252).size(), 18u);
}

}  // namespace
}  // namespace usb
