/*
 * Exercises the pieces that let a program serve a modelled drive: reading its command line,
 * obeying control lines, and running one SCSI command against the model. Options become setup
 * lines in the scenario language, a Drive is built from such lines, and a Controller changes that
 * drive by text lines while writing what it did to a Trace file. Build has to succeed before a
 * drive is used, so the fixture and the last test both check it first. The control tests look at
 * the reply, the model's image and the trace text, as a change can show in one and be missing in
 * another.
 */
#include "tests/drivehost/drive_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace drivehost {
namespace {

// The pointers lead into the strings of `words`, so that vector must outlive the result and stay
// unchanged. No null pointer ends the list; callers pass its size as argc.
std::vector<char*> Argv(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  return argv;
}

TEST(ParseServeOptions, TakesTheCommonOptionsTheProgramsOwnAndTheModelsDirectives) {
  std::vector<std::string> words = {"usb-drive", "serve",      "--ffs",        "/dev/ffs-vdu",
                                    "--control", "/tmp/s",     "--trace",      "/tmp/t",
                                    "--letter",  "F",          "--disc",       "F:present",
                                    "--image",   "F:16=0,2=1", "--time-scale", "0.5"};
  std::vector<char*> argv = Argv(words);
  ServeOptions options;
  std::string error;
  // The 2 skips the program name and "serve"; parsing from an earlier word would meet one that is
  // no option.
  ASSERT_TRUE(
      ParseServeOptions(static_cast<int>(argv.size()), argv.data(), 2, {"--ffs"}, &options, &error))
      << error;
  // Not a common option: it is accepted because the caller lists "--ffs", and is read back by name
  // instead of from a field.
  EXPECT_EQ(options.Value("--ffs"), std::optional<std::string>("/dev/ffs-vdu"));
  EXPECT_EQ(options.control, "/tmp/s");
  EXPECT_EQ(options.trace, "/tmp/t");
  EXPECT_EQ(options.letter, 'F');
  // The first colon turns into the blank of a scenario line, except in a time scale.
  EXPECT_EQ(options.setup,
            (std::vector<std::string>{"disc F present", "image F 16=0,2=1", "time-scale 0.5"}));
}

TEST(ParseServeOptions, RefusesWhatItCannotServe) {
  const std::vector<std::vector<std::string>> cases = {
      {"p", "serve", "--control", "/tmp/s"},                        // no trace
      {"p", "serve", "--trace", "/tmp/t"},                          // no control socket
      {"p", "serve", "--control", "/tmp/s", "--trace"},             // an option without value
      {"p", "serve", "--control", "/tmp/s", "--trace", "/t", "x"},  // a word that is no option
  };
  // Taken by value because Argv needs strings it can point into as writable text.
  for (std::vector<std::string> words : cases) {
    std::vector<char*> argv = Argv(words);
    ServeOptions options;
    std::string error;
    EXPECT_FALSE(
        ParseServeOptions(static_cast<int>(argv.size()), argv.data(), 2, {}, &options, &error))
        << words.size();
    EXPECT_FALSE(error.empty());
  }
}

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/drivehost-trace-XXXXXX";
    // mkstemp creates the file under a unique name, so parallel runs don't share a trace. Only the
    // name is needed, hence the close before Trace opens it by path.
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = name;
    ASSERT_TRUE(trace_.Open(path_));
    std::string error;
    ASSERT_TRUE(drive_.Build(&error)) << error;
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Asks the drive for its current model on each call, so a test sees the image as it stands after
  // a "case" line. The handle is only there to satisfy the call.
  std::uint8_t ImageByte(std::size_t index) {
    DeviceHandle handle = kInvalidDeviceHandle;
    return drive_.Current(&handle)->Image('E')[index];
  }

  std::string path_;
  Trace trace_;
  Drive drive_{'E', {}};
  std::atomic<bool> busy_{false};
};

TEST_F(ControllerTest, ACaseStartsFromTheDriveAsAtStartAndIsNamedInTheTrace) {
  Controller controller(drive_, trace_, busy_);
  int resets = 0;
  controller.SetOnReset([&resets] { ++resets; });
  // Byte 17 goes from 0 to 1 here and must be 0 again after "case", while "mark" only names a
  // stretch of the trace: the reset count stays at 1.
  EXPECT_EQ(controller.Handle("image E 17=1"), "ok");
  EXPECT_EQ(ImageByte(17), 1);
  EXPECT_EQ(controller.Handle("case fresh"), "ok");
  EXPECT_EQ(ImageByte(17), 0);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(controller.Handle("mark going-on"), "ok");
  EXPECT_EQ(resets, 1);
  // Each line with the time it took effect, on the clock of the commands' lines.
  EXPECT_THAT(ReadText(path_), ::testing::MatchesRegex("ctl image E 17=1 t=[0-9]+\\.[0-9]{3}\n"
                                                       "case fresh t=[0-9]+\\.[0-9]{3}\n"
                                                       "case going-on t=[0-9]+\\.[0-9]{3}"));
}

TEST_F(ControllerTest, TheProgramsOwnLinesComeFirstAndUnknownOnesAreRefused) {
  Controller controller(drive_, trace_, busy_);
  // An empty optional hands the line on to the controller's own directives; a value is the final
  // reply.
  controller.SetExtension([](const std::string& line) -> std::optional<std::string> {
    if (line == "bridge cut") return "ok mine";
    return std::nullopt;
  });
  EXPECT_EQ(controller.Handle("bridge cut"), "ok mine");
  EXPECT_EQ(controller.Handle("held"), "ok 0");
  EXPECT_EQ(controller.Handle("wait-idle"), "ok");
  EXPECT_EQ(controller.Handle("no-such-directive E").rfind("error ", 0), 0u);
}

TEST(RunRequest, ASettingsReadReachesTheModelAndAShortAnswerSaysHowMuchCame) {
  Drive drive('E', {"drive E maker", "fault E short opcode=0x3C cdb1=1 bytes=8"});
  std::string error;
  ASSERT_TRUE(drive.Build(&error)) << error;
  const std::uint8_t settings[] = {0x3C, 0x01, 0xF4, 0, 0, 0, 0, 0x01, 0, 0};
  // The fault matches opcode 0x3C with 1 in the second byte and is spent by one command: the first
  // read brings 8 of 256 bytes, the same read again brings them all.
  const Answer short8 = drivehost::Run(drive, settings, sizeof(settings), 256, {}, 1);
  EXPECT_EQ(short8.status, model::kStatusGood);
  EXPECT_EQ(short8.in.size(), 8u);
  const Answer whole = drivehost::Run(drive, settings, sizeof(settings), 256, {}, 1);
  EXPECT_EQ(whole.in.size(), 256u);
  const std::uint8_t unknown[] = {0xA5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Answer refused = drivehost::Run(drive, unknown, sizeof(unknown), 0, {}, 2);
  EXPECT_EQ(refused.status, model::kStatusCheckCondition);
  // Sense key 5 with code 20/00 is the SCSI answer for an operation code the drive does not know.
  EXPECT_EQ(SenseText(refused), "5/20/00");
}

}  // namespace
}  // namespace drivehost
