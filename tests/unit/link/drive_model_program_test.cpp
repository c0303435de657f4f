// The link client against the real drive-model program.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/link/link_client.h"
#include "transport/pass_through.h"

extern char** environ;

namespace {

// Runs the program as a child for one test. The constructor returns once the port is known or the
// wait has run out, so a test checks running() before it uses address().
class DriveModelProcess {
 public:
  explicit DriveModelProcess(std::vector<std::string> args) {
    // Process id plus counter keeps the files apart, both between test programs running side by
    // side and between two instances in one program.
    const std::string stem = testing::TempDir() + "drive-model-" + std::to_string(::getpid()) +
                             "-" + std::to_string(counter_++);
    portFile_ = stem + ".port";
    logFile_ = stem + ".log";
    // A port file left by an earlier process with the same id would be taken for the new port at
    // once, so it goes before the spawn.
    std::remove(portFile_.c_str());
    std::remove(logFile_.c_str());
    std::vector<std::string> argv = {VDU_DRIVE_MODEL_EXE, "--port", "0",     "--port-file",
                                     portFile_,           "--log",  logFile_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    // The pointers lead into the strings of argv, so argv must not change from here until the
    // spawn; the null entry ends the list.
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    if (posix_spawn(&pid_, raw[0], nullptr, nullptr, raw.data(), environ) != 0) pid_ = -1;
    // At most 500 rounds of 10 ms, about 5 s. A missing or still empty file leaves port_ at 0,
    // which keeps the loop going.
    for (int i = 0; i < 500 && pid_ > 0 && port_ == 0; ++i) {
      std::ifstream file(portFile_);
      if (!(file >> port_)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~DriveModelProcess() { Stop(); }

  // Ends the program with SIGTERM; its exit status.
  int Stop() {
    // Covers a second call, which returns the saved status, and a failed spawn, which returns -1.
    // Without it kill would get -1 and signal every process it may reach.
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // Death by a signal becomes 128 plus its number, so an unhandled SIGTERM gives 143. A result
    // of 0 therefore means that the program ended itself in order.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The log file stays, because LogLines() is read after Stop().
    std::remove(portFile_.c_str());
    return status_;
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  bool running() const { return port_ != 0; }
  std::vector<std::string> LogLines() const {
    std::ifstream file(logFile_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

 private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
  std::string portFile_;
  std::string logFile_;
};

// Holds the block together with its buffer. DataBuffer points into data, so a copy would still
// point at the source's bytes; returning a fresh Request by value builds it in place and keeps the
// pointer right.
struct Request {
  // The buffer is 16 bytes longer than the transfer and filled with 0xEE, so a byte written past
  // the end shows up.
  Request(std::uint8_t cdbLength, std::uint8_t dataIn, std::uint32_t length,
          std::vector<std::uint8_t> cdb)
      : data(length + 16, 0xEE) {
    block.sptd.Length = sizeof(ScsiPassThroughDirect);
    block.sptd.CdbLength = cdbLength;
    block.sptd.SenseInfoLength = kSenseInfoLength;
    block.sptd.DataIn = dataIn;
    block.sptd.DataTransferLength = length;
    block.sptd.TimeOutValue = 10;
    block.sptd.DataBuffer = data.data();
    block.sptd.SenseInfoOffset = offsetof(PassThroughBlock, sense);
    // Bytes not listed stay zero from the block's initialiser: nine values are enough for a
    // 12-byte command.
    for (std::size_t i = 0; i < cdb.size(); ++i) block.sptd.Cdb[i] = cdb[i];
  }
  PassThroughBlock block{};
  std::vector<std::uint8_t> data;
};

// Command bytes 6 to 8 hold the transfer length, here 00 01 00, which is 256 and must agree with
// the third argument.
Request ReadSettings() { return Request(12, 1, 256, {0x3C, 0x01, 0xF4, 0, 0, 0, 0, 0x01, 0}); }

TEST(DriveModelProgram, ServesIdentitySettingsAndWrites) {
  DriveModelProcess process({"--drive", "E:maker", "--drive", "C:disk", "--image", "E:2=1"});
  ASSERT_TRUE(process.running());
  LinkDeviceService link(process.address());

  const DeviceHandle disk = link.Open("\\\\.\\C:");
  ASSERT_NE(disk, kInvalidDeviceHandle);
  Request diskIdentity(12, 1, 48, {0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0, 0x30});
  ASSERT_TRUE(link.PassThrough(disk, diskIdentity.block));
  // PassThrough returns true because the exchange itself worked; the plain disk refuses the
  // command through status 02 and sense key 05, illegal request.
  EXPECT_EQ(diskIdentity.block.sptd.ScsiStatus, 0x02);
  EXPECT_EQ(diskIdentity.block.sense[kSenseKeyByte], 0x05);
  link.Close(disk);

  EXPECT_EQ(link.Open("\\\\.\\D:"), kInvalidDeviceHandle);

  const DeviceHandle drive = link.Open("\\\\.\\E:");
  ASSERT_NE(drive, kInvalidDeviceHandle);
  Request identity(12, 1, 48, {0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0, 0x30});
  ASSERT_TRUE(link.PassThrough(drive, identity.block));
  EXPECT_EQ(identity.block.sptd.ScsiStatus, 0x00);
  const std::string text(reinterpret_cast<const char*>(&identity.data[16]));
  EXPECT_NE(text.find(VDU_FAMILY_IDENTITY), std::string::npos) << text;
  // Index 48 is the first byte after the 48 requested, so it must still hold the fill.
  EXPECT_EQ(identity.data[48], 0xEE);

  Request before = ReadSettings();
  ASSERT_TRUE(link.PassThrough(drive, before.block));
  // Byte 2 was preset by "--image E:2=1"; byte 17 was not, and reads 0 until the write below.
  EXPECT_EQ(before.data[2], 1);
  EXPECT_EQ(before.data[17], 0);
  EXPECT_EQ(before.data[256], 0xEE);

  Request write(12, 0, 256, {0x3B, 0x01, 0xFA, 0, 0, 0, 0, 0x01, 0});
  // Replaces the 0xEE fill, so the block sent is zero except for the two bytes set next.
  std::fill(write.data.begin(), write.data.end(), 0);
  write.data[0] = 0x0A;
  write.data[2] = 1;
  ASSERT_TRUE(link.PassThrough(drive, write.block));
  EXPECT_EQ(write.block.sptd.ScsiStatus, 0x00);

  Request after = ReadSettings();
  ASSERT_TRUE(link.PassThrough(drive, after.block));
  // The written block is laid out differently from the one read back: its byte 2 appears here as
  // byte 17.
  EXPECT_EQ(after.data[17], 1);

  // The tray is closed and empty by default.
  Request ready(6, 2, 0, {0x00});
  ASSERT_TRUE(link.PassThrough(drive, ready.block));
  EXPECT_EQ(ready.block.sptd.ScsiStatus, 0x02);
  // Sense code 3A with qualifier 01 means no medium, tray closed; 02 would mean tray open.
  EXPECT_EQ(ready.block.sense[kSenseAscByte], 0x3A);
  EXPECT_EQ(ready.block.sense[kSenseAscqByte], 0x01);
  link.Close(drive);

  // Stopping first means the log is complete when it is read.
  EXPECT_EQ(process.Stop(), 0);
  const std::vector<std::string> log = process.LogLines();
  ASSERT_FALSE(log.empty());
  int writes = 0;
  for (const std::string& line : log) {
    // Matches a 12-byte command, direction 0, 256 bytes and 10 s timeout. A count of exactly one
    // shows that the write was not repeated.
    if (line.find(" E SPTD 12 0 256 10 3B01FA") != std::string::npos) ++writes;
  }
  EXPECT_EQ(writes, 1);
}

TEST(DriveModelProgram, ScenarioFileAndTimedOutRequest) {
  const std::string scenario = testing::TempDir() + "scenario-" + std::to_string(::getpid());
  {
    // The inner block closes the stream, so the text is on disk before the program starts and
    // reads it.
    std::ofstream file(scenario);
    file << "# a drive that never answers the event query\n"
            "time-scale 0.01\n"
            "drive G maker\n"
            "disc G open\n"
            "fault G never opcode=0x4A\n";
  }
  DriveModelProcess process({"--scenario", scenario});
  ASSERT_TRUE(process.running());
  LinkDeviceService link(process.address(), 2000);
  const DeviceHandle drive = link.Open("\\\\.\\G:");
  ASSERT_NE(drive, kInvalidDeviceHandle);

  // The model lets the request time out (10 s scaled to 0.1 s); the call fails.
  Request event(10, 1, 8, {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 0x08});
  EXPECT_FALSE(link.PassThrough(drive, event.block));
  EXPECT_EQ(event.data[0], 0xEE);

  // A well-formed failure leaves the handle usable.
  Request again(10, 1, 8, {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 0x08});
  ASSERT_TRUE(link.PassThrough(drive, again.block));
  // The same command now gets through, so the fault took only the first match. Bit 0 of this byte
  // reports the open tray set by "disc G open".
  EXPECT_EQ(again.data[5], 0x01);
  link.Close(drive);
  EXPECT_EQ(process.Stop(), 0);
  std::remove(scenario.c_str());
}

TEST(DriveModelProgram, ManyConnectionsAtOnce) {
  DriveModelProcess process({"--drive", "E:maker", "--drive", "F:maker", "--image", "F:17=1"});
  ASSERT_TRUE(process.running());
  LinkDeviceService link(process.address());
  std::vector<std::thread> threads;
  threads.reserve(4);
  // Sized before the threads start and never resized. Each thread touches only its own element, so
  // no lock is needed, and the values are read after the joins.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The loop variable is captured by value because it changes while the thread runs.
    threads.emplace_back([&, t] {
      const DeviceHandle handle = link.Open(t % 2 == 0 ? "\\\\.\\E:" : "\\\\.\\F:");
      if (handle == kInvalidDeviceHandle) return;
      for (int i = 0; i < 20; ++i) {
        Request read = ReadSettings();
        // Only F has byte 17 set, so an answer that reached the wrong connection would lower the
        // count.
        if (link.PassThrough(handle, read.block) && read.data[17] == (t % 2 == 0 ? 0 : 1)) {
          ++good[static_cast<std::size_t>(t)];
        }
      }
      link.Close(handle);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good, (std::vector<int>{20, 20, 20, 20}));
}

TEST(DriveModelProgram, RefusesBadArguments) {
  for (const char* bad :
       {"--drive E:printer", "--image Q:1=1", "--drive E:maker --disc E:wet", "--port x"}) {
    const std::string command = std::string(VDU_DRIVE_MODEL_EXE) + " " + bad + " 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << bad;
    // The shell gives 127 when it cannot find the program, so 2 can be told apart from a wrong
    // path.
    EXPECT_EQ(WEXITSTATUS(status), 2) << bad;
  }
}

}  // namespace
