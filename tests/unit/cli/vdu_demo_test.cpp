// vdu --demo keeps the demo drive's settings between runs in its state file,
// as a real drive keeps them while it stays powered: a play or a newcomer that
// sets something sees it in the next run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/vdu.h"
#include "platform/demo/demo_drive.h"
#include "platform/device.h"
#include "tests/support/records.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr char kHeader[] =
    "# vdu --demo: the demo drive's settings (image bytes), kept between runs\n";

// The demo drive with a record of the operation codes it received.
class Recorder final : public DeviceService {
 public:
  explicit Recorder(DeviceService& drive) : drive_(drive) {}
  using DeviceService::Open;
  DeviceHandle Open(const char* path, std::uint32_t* error) override {
    return drive_.Open(path, error);
  }
  bool PassThrough(DeviceHandle handle, PassThroughBlock& block) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      opcodes_.push_back(block.sptd.Cdb[0]);
    }
    return drive_.PassThrough(handle, block);
  }
  void Close(DeviceHandle handle) override { drive_.Close(handle); }
  bool IsCdrom(const char* path) override { return drive_.IsCdrom(path); }
  std::vector<std::uint8_t> Opcodes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opcodes_;
  }

 private:
  DeviceService& drive_;
  std::mutex mutex_;
  std::vector<std::uint8_t> opcodes_;
};

class VduDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    testenv::ResetSharedRecords();
    folder = fs::path(::testing::TempDir()) /
             ("vdu-demo-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    stateFile = (folder / "state" / "demo-drive").string();
  }
  void TearDown() override {
    SetDeviceService(nullptr);
    fs::remove_all(folder);
  }

  // One start of the program: the demo drive from the state file, kept after the run.
  int Vdu(const std::vector<std::string>& args, bool wanted = false) {
    captured = testenv::CapturedOutput{};
    CliBuild build;
    build.startDemo = [this] {
      demo = std::make_unique<demo::DemoDrive>(stateFile);
      demo::PlayDemoDrive(*demo);
      recorder = std::make_unique<Recorder>(*demo);
      SetDeviceService(recorder.get());
    };
    build.demoWanted = wanted;
    build.endDemo = [this] { return demo->Keep() ? std::string() : demo->StateFile(); };
    const int code = RunVdu(args, build, captured);
    SetDeviceService(nullptr);
    return code;
  }

  Json JsonOut() const { return Json::parse(captured.out); }

  // What a fresh demo drive holds, as `vdu show --json` reports it.
  Json SettingsOfNextRun() {
    EXPECT_EQ(Vdu({"--demo", "show", "--json"}), kExitDone) << captured.err;
    return JsonOut()["settings"];
  }

  void WriteState(const std::string& text) {
    fs::create_directories(fs::path(stateFile).parent_path());
    std::ofstream(stateFile) << text;
  }

  fs::path folder;
  std::string stateFile;
  std::unique_ptr<demo::DemoDrive> demo;
  std::unique_ptr<Recorder> recorder;
  testenv::CapturedOutput captured;
};

TEST_F(VduDemo, KeepsWhatARunSetForTheNextRunAndWritesNothingHeldAgain) {
  const Json factory = SettingsOfNextRun();
  EXPECT_EQ(factory["read_error_mode"]["value"], "standard");
  EXPECT_FALSE(fs::exists(stateFile)) << "a run that changed nothing writes no state file";

  ASSERT_EQ(Vdu({"--demo", "set", "--read-error", "perfect", "--quiet", "performance", "--json"}),
            kExitDone)
      << captured.err;
  EXPECT_TRUE(JsonOut()["changed"]);
  const Json after = SettingsOfNextRun();
  EXPECT_EQ(after["read_error_mode"]["value"], "perfect");
  EXPECT_EQ(after["quiet_mode"]["value"], "performance");
  EXPECT_EQ(after["peak_power_reducer"]["value"], "off");

  ASSERT_EQ(Vdu({"--demo", "set", "--read-error", "perfect", "--if-needed", "--json"}), kExitDone);
  EXPECT_FALSE(JsonOut()["changed"]) << "the next run found the setting held";
  const std::vector<std::uint8_t> opcodes = recorder->Opcodes();
  EXPECT_FALSE(opcodes.empty());
  EXPECT_TRUE(std::none_of(opcodes.begin(), opcodes.end(), [](std::uint8_t opcode) {
    return opcode == maker_drive::kOpWriteBuffer || opcode == maker_drive::kOpSetCdSpeed;
  }));

  // A dry run writes nothing, on the drive or in the file.
  ASSERT_EQ(Vdu({"--demo", "restore", "--dry-run"}), kExitDone);
  EXPECT_EQ(SettingsOfNextRun()["read_error_mode"]["value"], "perfect");

  ASSERT_EQ(Vdu({"--demo", "restore"}), kExitDone);
  EXPECT_EQ(SettingsOfNextRun(), factory);
}

TEST_F(VduDemo, VduDemoInTheEnvironmentPlaysTheDemoWithoutTheOption) {
  ASSERT_EQ(Vdu({"set", "--peak-power", "on", "--json"}, /*wanted=*/true), kExitDone)
      << captured.err;
  EXPECT_EQ(JsonOut()["device"], "E:");
  EXPECT_EQ(JsonOut()["argv"], Json::parse(R"(["set","--peak-power","on","--json"])"));
  EXPECT_EQ(SettingsOfNextRun()["peak_power_reducer"]["value"], "on");

  // Neither: no demo drive at all.
  demo.reset();
  EXPECT_EQ(Vdu({"show"}), kExitNoSuchDrive);
  EXPECT_EQ(demo, nullptr);
}

// A state file vdu did not write, or one cut short, is no state: the factory
// settings, and the next run that changes something writes it whole again.
TEST_F(VduDemo, AFileThatIsNotOneItWroteStartsAtTheFactorySettings) {
  const std::string good = std::string(kHeader) + "2=1\n4=1\n5=254\n17=0\n";
  struct Case {
    const char* what;
    std::string text;
    const char* quiet;  // what the next run shows
  } const cases[] = {
      {"one it wrote", good, "performance"},
      {"empty", "", "quiet"},
      {"another header", "2=3\n4=1\n5=254\n17=0\n", "quiet"},
      {"a byte missing", std::string(kHeader) + "2=3\n4=1\n5=254\n", "quiet"},
      {"a byte it does not keep", std::string(kHeader) + "2=3\n4=1\n5=254\n17=0\n9=0\n", "quiet"},
      {"a value past a byte", std::string(kHeader) + "2=300\n4=1\n5=254\n17=0\n", "quiet"},
      {"not a number", std::string(kHeader) + "2=x\n4=1\n5=254\n17=0\n", "quiet"},
      {"text after a value", std::string(kHeader) + "2=3 4\n4=1\n5=254\n17=0\n", "quiet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteState(c.text);
    EXPECT_EQ(SettingsOfNextRun()["quiet_mode"]["value"], c.quiet);
  }
  WriteState("garbage");
  ASSERT_EQ(Vdu({"--demo", "set", "--quiet", "performance"}), kExitDone);
  std::ifstream in(stateFile);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), std::string(kHeader) + "2=1\n4=0\n5=0\n17=0\n");
}

// A state file that cannot be written loses nothing the command did: it ended
// as it did, and says in both languages that the next run will not see it.
TEST_F(VduDemo, AStateFileThatCannotBeWrittenIsNamedAndTheExitCodeStays) {
  std::ofstream(folder / "state") << "a file where the folder should be";
  struct Case {
    const char* language;
    const char* text;
  } const cases[] = {
      {"en", "could not be kept in "},
      {"ja", "に保存できませんでした"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    ASSERT_EQ(Vdu({"--demo", "--lang", c.language, "set", "--read-error", "master", "--json"}),
              kExitDone);
    EXPECT_NE(captured.err.find("vdu: "), std::string::npos);
    EXPECT_NE(captured.err.find(c.text), std::string::npos) << captured.err;
    EXPECT_NE(captured.err.find(stateFile), std::string::npos) << captured.err;
    const Json json = JsonOut();
    EXPECT_EQ(json["exit_code"], 0);
    EXPECT_NE(json["messages"].dump().find(stateFile), std::string::npos);
  }
}

TEST(DemoStateFile, FollowsXdgStateHomeElseHome) {
  struct Case {
    std::optional<std::string> state, home;
    std::string file;
  } const cases[] = {
      {"/s", "/h", "/s/vdu/demo-drive"},
      {std::nullopt, "/h", "/h/.local/state/vdu/demo-drive"},
      {"relative", "/h", "/h/.local/state/vdu/demo-drive"},  // the XDG rule: only absolute
      {"", "/h", "/h/.local/state/vdu/demo-drive"},
      {std::nullopt, std::nullopt, ""},
  };
  const char* savedState = std::getenv("XDG_STATE_HOME");
  const char* savedHome = std::getenv("HOME");
  const std::optional<std::string> keepState =
      savedState ? std::optional<std::string>(savedState) : std::nullopt;
  const std::optional<std::string> keepHome =
      savedHome ? std::optional<std::string>(savedHome) : std::nullopt;
  auto put = [](const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  };
  for (const Case& c : cases) {
    put("XDG_STATE_HOME", c.state);
    put("HOME", c.home);
    EXPECT_EQ(demo::DemoStateFile(), c.file)
        << c.state.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
  put("XDG_STATE_HOME", keepState);
  put("HOME", keepHome);
}

}  // namespace
