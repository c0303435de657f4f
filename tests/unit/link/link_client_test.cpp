/*
 * Checks LinkDeviceService at the level of bytes on the wire, with a FakeModel as its peer. A
 * typical test gives the fake a script, opens a handle at the fake's address, passes a guarded
 * request through, and compares the block, the data area and the lines the fake received. The
 * cases cover the exact request text, well-formed and malformed answers, silence and closed
 * connections, refused opens, and the addresses and paths the client accepts. The fake is declared
 * before the client that uses it, so it is destroyed after it.
 */
#include "platform/link/link_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/link/link_protocol.h"
#include "tests/support/guarded_request.h"
#include "tests/unit/link/fake_model.h"
#include "transport/pass_through.h"

namespace {

using link_test::FakeModel;
using link_test::Reply;

// Extra time the client waits beyond a request's own timeout. It is short so that tests with a
// silent peer end quickly.
constexpr std::uint32_t kShortExtraWaitMs = 300;
using testenv::kGuardByte;

// 64 hex digits, which is 32 sense bytes.
const std::string kZeroSense(64, '0');

// A request block whose data area is followed by guard bytes.
using Request = testenv::GuardedRequest;

Request ReadSettings() { return Request(12, 1, 256, {0x3C, 0x01, 0xF4, 0, 0, 0, 0, 0x01, 0}, 10); }

// A 6-byte command of zeros with direction 2 and no data. Passing 0 seconds leaves only the
// client's extra wait.
Request TestUnitReady(std::uint32_t timeoutSeconds = 10) {
  return Request(6, 2, 0, {0x00}, timeoutSeconds);
}

// Each pair stands for one byte, so Hex(17) gives 34 digits.
std::string Hex(std::size_t bytes, const char* pair = "5A") {
  std::string text;
  for (std::size_t i = 0; i < bytes; ++i) text += pair;
  return text;
}

// Adds the line end; tests that need a broken or missing one build the Reply themselves.
Reply Line(const std::string& text) { return Reply{text + "\n", false}; }

TEST(LinkClientWire, SendsHelloOpenEachRequestAndClose) {
  FakeModel fake([](const std::string& line) {
    // Only the read gets data back. The write and the request without data are answered with "-",
    // which stands for an empty data field.
    if (line.rfind("SPTD 12 1 256", 0) == 0) return Line("1 00 " + kZeroSense + " " + Hex(256));
    return Line("1 00 " + kZeroSense + " -");
  });
  LinkDeviceService link(fake.address(), kShortExtraWaitMs);
  const DeviceHandle handle = link.Open("\\\\.\\E:");
  ASSERT_NE(handle, kInvalidDeviceHandle);

  Request read = ReadSettings();
  ASSERT_TRUE(link.PassThrough(handle, read.block));

  Request write(12, 0, 256, {0x3B, 0x01, 0xFA, 0, 0, 0, 0, 0x01, 0}, 10);
  // Clears just the 256 bytes that are sent and leaves the guard bytes behind them.
  std::fill(write.area.begin(), write.area.begin() + 256, 0);
  write.area[0] = 0x0A;
  write.area[2] = 0x01;
  write.area[3] = 0x01;
  ASSERT_TRUE(link.PassThrough(handle, write.block));

  Request ready = TestUnitReady();
  ASSERT_TRUE(link.PassThrough(handle, ready.block));
  link.Close(handle);
  // Greeting, open, three requests and close make six lines. The wait is needed because the fake
  // records them on its own thread.
  ASSERT_TRUE(fake.WaitForLines(6));

  // Four bytes give 8 digits and 504 zeros follow: 512 digits for 256 bytes.
  std::string out = "0A000101" + std::string(504, '0');
  // A request line holds command length, direction, transfer length, timeout in seconds, the
  // command padded to 16 bytes, and the outgoing data or "-".
  const std::vector<std::string> expected = {
      "HELLO 1",
      "OPEN E",
      "SPTD 12 1 256 10 3C01F400000000010000000000000000 -",
      "SPTD 12 0 256 10 3B01FA00000000010000000000000000 " + out,
      "SPTD 6 2 0 10 00000000000000000000000000000000 -",
      "CLOSE"};
  EXPECT_EQ(fake.Lines(), expected);
}

TEST(LinkClientWire, CopiesDataStatusAndSenseAndNothingElse) {
  // Adds up to 32 bytes: 7, then 0A at index 7, 4 zeros, 3A 02 at indexes 12 and 13, and 18 zeros.
  const std::string sense =
      "70000200000000"
      "0A"
      "00000000"
      "3A02" +
      std::string(36, '0');
  FakeModel fake([&](const std::string& line) {
    if (line.rfind("SPTD 12 1 256", 0) == 0) return Line("1 00 " + kZeroSense + " 0102030405");
    // Line adds "\n" after the "\r", so the client must drop the "\r" and still see "-" as the
    // last field.
    return Line("1 02 " + sense + " -\r");
  });
  LinkDeviceService link(fake.address(), kShortExtraWaitMs);
  const DeviceHandle handle = link.Open("\\\\.\\E:");
  ASSERT_NE(handle, kInvalidDeviceHandle);

  // Five bytes in: the rest of the data area keeps what it had.
  Request read = ReadSettings();
  std::vector<std::uint8_t> before = read.Bytes();
  ASSERT_TRUE(link.PassThrough(handle, read.block));
  // The block says how much arrived, as the Windows port driver does, and is
  // otherwise as it was.
  EXPECT_EQ(read.block.sptd.DataTransferLength, 5u);
  // Undoes the one change that is allowed, so the comparison with the earlier snapshot covers all
  // the other bytes of the block.
  read.block.sptd.DataTransferLength = 256;
  EXPECT_EQ(read.Bytes(), before);
  // The sixth byte was not in the answer and keeps its fill value.
  EXPECT_EQ(std::vector<std::uint8_t>(read.area.begin(), read.area.begin() + 6),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, kGuardByte}));
  EXPECT_TRUE(read.GuardIntact());

  // CHECK CONDITION with a "\r\n" line end.
  Request ready = TestUnitReady();
  ASSERT_TRUE(link.PassThrough(handle, ready.block));
  EXPECT_EQ(ready.block.sptd.ScsiStatus, 0x02);
  EXPECT_EQ(ready.block.sense[0], 0x70);
  EXPECT_EQ(ready.block.sense[kSenseKeyByte], 0x02);
  EXPECT_EQ(ready.block.sense[7], 0x0A);
  EXPECT_EQ(ready.block.sense[kSenseAscByte], 0x3A);
  EXPECT_EQ(ready.block.sense[kSenseAscqByte], 0x02);
  EXPECT_EQ(ready.block.sptd.DataTransferLength, 0u);
  link.Close(handle);
}

TEST(LinkClientWire, FailedCallChangesNothingAndKeepsTheHandle) {
  // The leading 0 says that the call failed. Status 02 and the sense bytes of 11 are there to show
  // that neither is copied into the block.
  FakeModel fake([](const std::string& /*line*/) { return Line("0 02 " + Hex(32, "11") + " -"); });
  LinkDeviceService link(fake.address(), kShortExtraWaitMs);
  const DeviceHandle handle = link.Open("\\\\.\\F:");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  // The second round uses the same handle, and so shows that a well-formed failure did not end the
  // connection.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Request read = ReadSettings();
    const std::vector<std::uint8_t> block = read.Bytes();
    const std::vector<std::uint8_t> area = read.area;
    EXPECT_FALSE(link.PassThrough(handle, read.block));
    EXPECT_EQ(read.Bytes(), block);
    EXPECT_EQ(read.area, area);
  }
  link.Close(handle);
  // Two requests between greeting, open and close make five lines; index 3 is the second request.
  ASSERT_TRUE(fake.WaitForLines(5));
  EXPECT_EQ(fake.Lines()[3].substr(0, 4), "SPTD");  // the second request went out
}

struct MalformedCase {
  const char* name;
  std::string answer;
  // Lets GoogleTest print the case name rather than the raw answer, which may be 200000 characters
  // long.
  friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
};

class LinkClientMalformed : public testing::TestWithParam<MalformedCase> {};

// Runs once for each answer listed below. Unlike a well-formed failure, an answer that cannot be
// parsed leaves no known place in the stream to go on from, so the handle must not be used again.
TEST_P(LinkClientMalformed, FailsLeavesTheBlockAloneAndKillsTheHandle) {
  const std::string answer = GetParam().answer;
  FakeModel fake([&](const std::string& /*line*/) { return Reply{answer, false}; });
  LinkDeviceService link(fake.address(), kShortExtraWaitMs);
  const DeviceHandle handle = link.Open("\\\\.\\E:");
  ASSERT_NE(handle, kInvalidDeviceHandle);

  // Sixteen bytes are requested, so the case with 17 is one too many. The timeout of 0 lets the
  // cases that never complete a line end after the extra wait of 300 ms.
  Request read(12, 1, 16, {0x3C, 0x01, 0xF4, 0, 0, 0, 0, 0, 0x10}, 0);
  const std::vector<std::uint8_t> block = read.Bytes();
  const std::vector<std::uint8_t> area = read.area;
  EXPECT_FALSE(link.PassThrough(handle, read.block));
  EXPECT_EQ(read.Bytes(), block);
  EXPECT_EQ(read.area, area);

  // Dead: the next request fails without reaching the model.
  Request again = ReadSettings();
  EXPECT_FALSE(link.PassThrough(handle, again.block));
  link.Close(handle);
  std::size_t requests = 0;
  // Counts requests only, since the greeting, the open and possibly a close are recorded as well.
  for (const std::string& line : fake.Lines()) requests += line.rfind("SPTD", 0) == 0 ? 1 : 0;
  EXPECT_EQ(requests, 1u);
}

// Each answers a 16-byte data-in request.
INSTANTIATE_TEST_SUITE_P(
    Answers, LinkClientMalformed,
    testing::Values(
        MalformedCase{"IoctlNotZeroOrOne", "2 00 " + kZeroSense + " -\n"},
        MalformedCase{"IoctlWord", "yes 00 " + kZeroSense + " -\n"},
        MalformedCase{"StatusOneDigit", "1 0 " + kZeroSense + " -\n"},
        MalformedCase{"StatusNotHex", "1 0x " + kZeroSense + " -\n"},
        MalformedCase{"SenseShort", "1 00 " + kZeroSense.substr(2) + " -\n"},
        MalformedCase{"SenseLong", "1 00 " + kZeroSense + "00 -\n"},
        MalformedCase{"DataOddDigits", "1 00 " + kZeroSense + " 010\n"},
        MalformedCase{"DataNotHex", "1 00 " + kZeroSense + " 01ZZ\n"},
        MalformedCase{"DataPastTransferLength", "1 00 " + kZeroSense + " " + Hex(17) + "\n"},
        MalformedCase{"DataFarPastTransferLength", "1 00 " + kZeroSense + " " + Hex(4096) + "\n"},
        MalformedCase{"MissingData", "1 00 " + kZeroSense + "\n"},
        MalformedCase{"ExtraField", "1 00 " + kZeroSense + " - -\n"},
        MalformedCase{"DoubleBlank", "1  00 " + kZeroSense + " -\n"},
        MalformedCase{"LeadingBlank", " 1 00 " + kZeroSense + " -\n"},
        MalformedCase{"TabSeparated", "1\t00\t" + kZeroSense + "\t-\n"},
        MalformedCase{"NonPrintable", "1 00 " + kZeroSense +
                                          " 01\x01"
                                          "02\n"},
        MalformedCase{"HighBytes", "1 00 " + kZeroSense + " \xC3\xA9\n"},
        MalformedCase{"EmptyLine", "\n"},
        MalformedCase{"OverlongLine", "1 00 " + kZeroSense + " " + Hex(100000) + "\n"},
        MalformedCase{"OverlongWithoutNewline", std::string(200000, 'A')},
        MalformedCase{"CutOff", "1 00 0000"}, MalformedCase{"Silence", ""}),
    [](const testing::TestParamInfo<MalformedCase>& param) { return param.param.name; });

TEST(LinkClientFaults, ConnectionClosedMidLineFailsTheRequest) {
  // The connection closes after part of a line, so the end of the stream should end the request,
  // not its 10 s timeout.
  FakeModel fake([](const std::string& /*line*/) { return Reply{"1 00 00000", true}; });
  LinkDeviceService link(fake.address(), kShortExtraWaitMs);
  const DeviceHandle handle = link.Open("\\\\.\\E:");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  Request ready = TestUnitReady();
  const std::vector<std::uint8_t> block = ready.Bytes();
  EXPECT_FALSE(link.PassThrough(handle, ready.block));
  EXPECT_EQ(ready.Bytes(), block);
  // The connection is gone, so the same handle must fail again.
  EXPECT_FALSE(link.PassThrough(handle, ready.block));
  link.Close(handle);
}

TEST(LinkClientFaults, DataOnAWriteIsMalformed) {
  // The answer is well formed in itself; it is wrong only because a request with direction 0
  // expects no data back.
  FakeModel fake([](const std::string& /*line*/) { return Line("1 00 " + kZeroSense + " 0A"); });
  LinkDeviceService link(fake.address(), kShortExtraWaitMs);
  const DeviceHandle handle = link.Open("\\\\.\\E:");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  Request write(12, 0, 2, {0x3B, 0x01, 0xED, 0, 0x01, 0x66, 0, 0, 0x02}, 10);
  write.area[0] = 0xFF;
  write.area[1] = 0xFF;
  // The area starts with FF FF, so a stray copy of the answered 0A would show in the comparison.
  const std::vector<std::uint8_t> area = write.area;
  EXPECT_FALSE(link.PassThrough(handle, write.block));
  EXPECT_EQ(write.area, area);
  link.Close(handle);
}

TEST(LinkClientFaults, NeverAnsweredRequestEndsAfterTheExtraWait) {
  // An empty Reply sends nothing and keeps the connection open, so only the client's own clock can
  // end the request.
  FakeModel fake([](const std::string& /*line*/) { return Reply{}; });
  LinkDeviceService link(fake.address(), kShortExtraWaitMs);
  const DeviceHandle handle = link.Open("\\\\.\\E:");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  // Zero seconds plus the extra 300 ms is the whole wait.
  Request ready = TestUnitReady(0);
  EXPECT_FALSE(link.PassThrough(handle, ready.block));
  EXPECT_FALSE(link.PassThrough(handle, ready.block));
  link.Close(handle);
}

TEST(LinkClientFaults, CloseWhileARequestWaitsEndsTheRequest) {
  FakeModel fake([](const std::string& /*line*/) { return Reply{}; });
  // A long wait, so only the close can end the request soon.
  LinkDeviceService link(fake.address(), 60000);
  const DeviceHandle handle = link.Open("\\\\.\\E:");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  // Starts as true, so the check below passes only if the worker really stored a failure.
  std::atomic<bool> result{true};
  std::thread worker([&] {
    // With 60 s here and 60 s of extra wait, a request that missed the close would hold up the
    // join for a long time.
    Request ready = TestUnitReady(60);
    result = link.PassThrough(handle, ready.block);
  });
  // The third line is the request itself. Waiting for it makes sure that the close meets a request
  // under way and not one that has yet to start.
  ASSERT_TRUE(fake.WaitForLines(3));
  link.Close(handle);
  worker.join();
  EXPECT_FALSE(result.load());
  Request after = TestUnitReady();
  // A closed handle must be refused from then on, even for a fresh request.
  EXPECT_FALSE(link.PassThrough(handle, after.block));
}

struct OpenCase {
  const char* name;
  std::string hello;
  std::string open;
  friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

class LinkClientOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(LinkClientOpen, RefusedGreetingOrOpenFailsTheOpen) {
  // The fake closes the connection after any greeting or open answer that is not exact, so these
  // cases end without the full wait. "OKAY" checks that a mere prefix of "OK" is not enough.
  FakeModel fake([](const std::string& /*line*/) { return Reply{}; }, GetParam().hello,
                 GetParam().open);
  LinkDeviceService link(fake.address(), kShortExtraWaitMs);
  EXPECT_EQ(link.Open("\\\\.\\E:"), kInvalidDeviceHandle);
}

INSTANTIATE_TEST_SUITE_P(Peers, LinkClientOpen,
                         testing::Values(OpenCase{"OtherVersion", "HELLO 2\n", "OK\n"},
                                         OpenCase{"NoGreeting", "", "OK\n"},
                                         OpenCase{"GreetingWithoutNewline", "HELLO 1", "OK\n"},
                                         OpenCase{"OpenGarbage", "HELLO 1\n", "OKAY\n"}),
                         [](const testing::TestParamInfo<OpenCase>& param) {
                           return param.param.name;
                         });

// A refused open carries the model's error number, as GetLastError would.
TEST(LinkClientOpen, ARefusedOpenReportsItsErrorNumber) {
  // A single number that fits is passed on. No number, a word, a second field, or a value above
  // the 32-bit limit of 4294967295 falls back to kErrorFileNotFound.
  const struct {
    const char* answer;
    std::uint32_t error;
  } cases[] = {{"FAIL 5\n", kErrorAccessDenied},   {"FAIL 32\n", kErrorSharingViolation},
               {"FAIL\n", kErrorFileNotFound},     {"FAIL five\n", kErrorFileNotFound},
               {"FAIL 5 6\n", kErrorFileNotFound}, {"FAIL 99999999999\n", kErrorFileNotFound}};
  for (const auto& c : cases) {
    // The open answer is fixed when the fake is built, so each case needs its own.
    FakeModel fake([](const std::string& /*line*/) { return Reply{}; }, "HELLO 1\n", c.answer);
    LinkDeviceService link(fake.address(), kShortExtraWaitMs);
    // Zero is not among the expected values, so an error number that was never stored is noticed.
    std::uint32_t error = 0;
    EXPECT_EQ(link.Open("\\\\.\\E:", &error), kInvalidDeviceHandle) << c.answer;
    EXPECT_EQ(error, c.error) << c.answer;
  }
}

TEST(LinkClientOpen, LocalhostIsAccepted) {
  FakeModel fake([](const std::string& /*line*/) { return Reply{}; });
  LinkDeviceService link("localhost:" + std::to_string(fake.port()), kShortExtraWaitMs);
  const DeviceHandle handle = link.Open("\\\\.\\Z:");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  link.Close(handle);
  ASSERT_TRUE(fake.WaitForLines(3));
  // Index 1 follows the greeting; only the drive letter of the path goes over the wire.
  EXPECT_EQ(fake.Lines()[1], "OPEN Z");
}

TEST(LinkClientOpen, PathsOutsideCToZAreNotSent) {
  FakeModel fake([](const std::string& /*line*/) { return Reply{}; });
  LinkDeviceService link(fake.address(), kShortExtraWaitMs);
  for (const char* path :
       {"\\\\.\\A:", "\\\\.\\B:", "\\\\.\\E", "E:", "\\\\.\\EE:", "", "\\\\.\\1:"}) {
    EXPECT_EQ(link.Open(path), kInvalidDeviceHandle) << path;
  }
  EXPECT_EQ(link.Open(nullptr), kInvalidDeviceHandle);
  // Not even a connection was made, so the path is checked before the client contacts its peer.
  EXPECT_EQ(fake.Connections(), 0);
}

TEST(LinkClientOpen, UnknownHandlesFail) {
  // No peer is needed here: the handles used below were never returned by Open.
  LinkDeviceService link("127.0.0.1:1", kShortExtraWaitMs);
  Request ready = TestUnitReady();
  EXPECT_FALSE(link.PassThrough(0x4000, ready.block));
  EXPECT_FALSE(link.PassThrough(kInvalidDeviceHandle, ready.block));
  // Closing an unknown handle must simply return.
  link.Close(0x4000);
}

TEST(LinkAddress, OnlyLoopbackHostPortIsConfigured) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"127.0.0.1:5000", true},
      {"localhost:65535", true},
      {"localhost:1", true},
      {"10.0.0.1:5000", false},
      {"192.168.1.1:80", false},
      {"example.com:80", false},
      {"127.0.0.2:5000", false},
      {"[::1]:5000", false},
      {"LOCALHOST:80", false},
      {"", false},
      {"localhost", false},
      {"localhost:", false},
      {"localhost:0", false},
      {"localhost:65536", false},
      {"localhost:12a", false},
      {":80", false},
      {"127.0.0.1:+80", false},
      {" 127.0.0.1:80", false},
      {"127.0.0.1:80 ", false},
      {"127.0.0.1:-1", false},
      {"127.0.0.1:99999999999", false},
  };
  for (const Case& c : cases) {
    LinkDeviceService link(c.text, kShortExtraWaitMs);
    EXPECT_EQ(link.configured(), c.accepted) << '"' << c.text << '"';
    // Accepted addresses are not opened, because nothing need be listening on those ports.
    if (!c.accepted) {
      EXPECT_EQ(link.Open("\\\\.\\E:"), kInvalidDeviceHandle) << c.text;
    }
  }
}

}  // namespace
