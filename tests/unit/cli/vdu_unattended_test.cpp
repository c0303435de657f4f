// vdu as the packaged units and the scheduled task run it: --if-needed writes
// only what the drive does not hold, --dry-run writes nothing and ends as the
// real run would, and --wait watches a disc left in the drive gently until it
// comes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/native/test_hooks.h"
#include "platform/writer_lock.h"
#include "tests/unit/cli/clocked_vdu.h"
#include "tests/unit/settings/settings_fixture.h"

namespace {

using Json = nlohmann::json;
using settings_test::Image;

using Bytes = std::vector<std::pair<std::size_t, std::uint8_t>>;

// The default image with `bytes` changed.
model::SettingsImage ImageWith(const Bytes& bytes) {
  model::SettingsImage image = Image({});
  for (const auto& [index, value] : bytes) image[index] = value;
  return image;
}

class VduUnattendedTest : public vdu_test::ClockedVduTest {
 protected:
  void MakerOnE(const model::SettingsImage& image = model::DefaultImage()) {
    model::DriveSpec spec = model::MakerDriveSpec();
    spec.image = image;
    model.AddDrive('E', spec);
  }

  // The media probe's commands and the one the disc watch sends.
  static bool IsMediaCommand(const model::RecordedRequest& r) {
    const std::uint8_t op = r.cdb[0];
    return op == 0x00 || op == 0x43 || op == 0x4A || op == 0x51 || op == 0x52;
  }
  int MediaCommands() const {
    const auto requests = model.Requests();
    return static_cast<int>(std::count_if(requests.begin(), requests.end(), IsMediaCommand));
  }
};

struct IfNeededCase {
  const char* name;
  Bytes image;  // bytes of the drive's image
  std::vector<std::string> args;
  std::size_t writes;  // WRITE BUFFER and SET CD SPEED sent
  const char* results;
  const char* out;
};

void PrintTo(const IfNeededCase& c, std::ostream* os) { *os << c.name; }

class IfNeededTest : public VduUnattendedTest,
                     public ::testing::WithParamInterface<IfNeededCase> {};

// A setting counts as held only where the image shows it as the read-back
// would confirm it and the report would name it; with --save too, since the
// image cannot show what was saved.
TEST_P(IfNeededTest, WritesOnlyWhatTheDriveDoesNotHold) {
  const IfNeededCase& c = GetParam();
  MakerOnE(ImageWith(c.image));
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--if-needed", "--json"});
  ASSERT_EQ(Vdu(args), kExitDone) << captured.err;
  const Json json = JsonOut();
  EXPECT_EQ(Writes().size(), c.writes);
  EXPECT_EQ(json["changed"], c.writes > 0);
  EXPECT_EQ(json["dry_run"], false);
  EXPECT_EQ(json["results"], Json::parse(c.results));
  // Nothing to write asks nothing of the disc either: the drive gets reads only.
  if (c.writes == 0) {
    EXPECT_EQ(MediaCommands(), 0);
  }

  args.pop_back();
  model.SetImage('E', ImageWith(c.image));
  ASSERT_EQ(Vdu(args), kExitDone);
  EXPECT_EQ(captured.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, IfNeededTest,
    ::testing::Values(
        IfNeededCase{"ReadErrorModeToWrite",
                     {},
                     {"set", "--read-error", "perfect"},
                     1,
                     R"([{"setting":"read_error_mode","value":"perfect","before":"standard",)"
                     R"("written":true,"confirmed":true}])",
                     "complete\n"},
        IfNeededCase{"ReadErrorModeHeld",
                     {{4, 1}, {5, 0xFE}},
                     {"set", "--read-error", "perfect"},
                     0,
                     R"([{"setting":"read_error_mode","value":"perfect","before":"perfect",)"
                     R"("written":false,"confirmed":true}])",
                     "SONVERA : Perfect Mode (already set; left as it was)\n"},
        // Byte 5 of a level no write sets: neither Master nor Perfect as the check reads it.
        IfNeededCase{"AnUnknownLevelIsNotHeld",
                     {{4, 1}, {5, 0x33}},
                     {"set", "--read-error", "master"},
                     1,
                     R"([{"setting":"read_error_mode","value":"master","before":"master",)"
                     R"("written":true,"confirmed":true}])",
                     "complete\n"},
        IfNeededCase{"HeldUnsavedCountsAsHeldWithSave",
                     {},
                     {"set", "--peak-power", "off", "--quiet", "quiet", "--save"},
                     0,
                     R"([{"setting":"peak_power_reducer","value":"off","before":"off",)"
                     R"("written":false,"confirmed":true},{"setting":"quiet_mode",)"
                     R"("value":"quiet","before":"quiet","written":false,"confirmed":true}])",
                     "Peak Power Reducer : OFF (already set; left as it was)\n"
                     "Quiet drive function : Quiet Mode (already set; left as it was)\n"},
        // 0xFF in byte 17: the read-back confirms either state, the report names OFF.
        IfNeededCase{"PeakPowerOffHeldWhereTheCheckTakesFF",
                     {{17, 0xFF}},
                     {"set", "--peak-power", "off"},
                     0,
                     R"([{"setting":"peak_power_reducer","value":"off","before":"off",)"
                     R"("written":false,"confirmed":true}])",
                     "Peak Power Reducer : OFF (already set; left as it was)\n"},
        IfNeededCase{"PeakPowerOnNotHeldWhereTheReportNamesOff",
                     {{17, 0xFF}},
                     {"set", "--peak-power", "on"},
                     1,
                     R"([{"setting":"peak_power_reducer","value":"on","before":"off",)"
                     R"("written":true,"confirmed":true}])",
                     "complete\n"},
        // While Peak Power Reducer is ON the mode byte says nothing: written after it.
        IfNeededCase{"NoQuietModeHeldWhilePeakPowerIsOn",
                     {{17, 1}},
                     {"set", "--peak-power", "off", "--quiet", "quiet"},
                     2,
                     R"([{"setting":"peak_power_reducer","value":"off","before":"on",)"
                     R"("written":true,"confirmed":true},{"setting":"quiet_mode",)"
                     R"("value":"quiet","before":null,"written":true,"confirmed":true}])",
                     "complete\n"},
        IfNeededCase{"OneHeldOneWritten",
                     {},
                     {"set", "--peak-power", "off", "--quiet", "performance"},
                     1,
                     R"([{"setting":"peak_power_reducer","value":"off","before":"off",)"
                     R"("written":false,"confirmed":true},{"setting":"quiet_mode",)"
                     R"("value":"performance","before":"quiet","written":true,"confirmed":true}])",
                     "Peak Power Reducer : OFF (already set; left as it was)\ncomplete\n"},
        IfNeededCase{"RestoreOnAFactoryFreshDrive",
                     {},
                     {"restore"},
                     0,
                     R"([{"setting":"peak_power_reducer","value":"off","before":"off",)"
                     R"("written":false,"confirmed":true},{"setting":"quiet_mode",)"
                     R"("value":"quiet","before":"quiet","written":false,"confirmed":true},)"
                     R"({"setting":"read_error_mode","value":"standard","before":"standard",)"
                     R"("written":false,"confirmed":true}])",
                     "Peak Power Reducer : OFF (already set; left as it was)\n"
                     "Quiet drive function : Quiet Mode (already set; left as it was)\n"
                     "SONVERA : Standard Mode (already set; left as it was)\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// A disc in the drive keeps back only what is to be written.
TEST_F(VduUnattendedTest, IfNeededWithADiscInRefusesOnlyAWrite) {
  MakerOnE(Image({{4, 1}, {5, 0xFE}}));
  model.SetDisc('E', model::DiscState::DiscPresent);
  EXPECT_EQ(Vdu({"set", "--read-error", "perfect", "--if-needed"}), kExitDone) << captured.err;
  EXPECT_EQ(Vdu({"set", "--read-error", "master", "--if-needed", "--json"}), kExitRefused);
  EXPECT_EQ(JsonOut()["changed"], false);
  EXPECT_EQ(JsonOut()["results"], Json::array());
  EXPECT_TRUE(Writes().empty());
}

// A second run with the drive already set sends no write: two triggers
// that come one after the other write once.
TEST_F(VduUnattendedTest, ASecondRunWritesNothing) {
  MakerOnE();
  const std::vector<std::string> args = {"set",         "--all",       "--quiet",
                                         "performance", "--save",      "--read-error",
                                         "master",      "--if-needed", "--json"};
  ASSERT_EQ(Vdu(args), kExitDone);
  EXPECT_EQ(JsonOut()["changed"], true);
  EXPECT_EQ(JsonOut()["drives"][0]["changed"], true);
  EXPECT_EQ(Writes().size(), 2u);
  model.ClearRequests();
  ASSERT_EQ(Vdu(args), kExitDone);
  EXPECT_EQ(JsonOut()["changed"], false);
  EXPECT_EQ(JsonOut()["drives"][0]["changed"], false);
  EXPECT_TRUE(Writes().empty());
}

struct DryRunCase {
  const char* name;
  Bytes image;
  bool disc;
  std::vector<std::string> args;
  int exit;
  bool changed;
  const char* out;
};

void PrintTo(const DryRunCase& c, std::ostream* os) { *os << c.name; }

class DryRunTest : public VduUnattendedTest, public ::testing::WithParamInterface<DryRunCase> {};

// Every read and check of the real run, then no write: the same exit code
// and "changed" as the real run, which then writes what the dry run named.
TEST_P(DryRunTest, EndsAsTheRealRunWouldWithoutWriting) {
  const DryRunCase& c = GetParam();
  MakerOnE(ImageWith(c.image));
  if (c.disc) model.SetDisc('E', model::DiscState::DiscPresent);
  std::vector<std::string> args = c.args;
  args.push_back("--dry-run");
  EXPECT_EQ(Vdu(args), c.exit) << captured.err;
  EXPECT_EQ(captured.out, c.out);
  EXPECT_TRUE(Writes().empty());
  args.push_back("--json");
  EXPECT_EQ(Vdu(args), c.exit);
  EXPECT_EQ(JsonOut()["dry_run"], true);
  EXPECT_EQ(JsonOut()["changed"], c.changed);
  EXPECT_TRUE(Writes().empty());

  args = c.args;
  args.push_back("--json");
  EXPECT_EQ(Vdu(args), c.exit);
  EXPECT_EQ(JsonOut()["dry_run"], false);
  EXPECT_EQ(JsonOut()["changed"], c.changed);
  EXPECT_EQ(!Writes().empty(), c.changed);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DryRunTest,
    ::testing::Values(
        DryRunCase{"Writes",
                   {},
                   false,
                   {"set", "--peak-power", "off", "--save", "--read-error", "perfect"},
                   kExitDone,
                   true,
                   "Peak Power Reducer : OFF (would be written and kept in the drive)\n"
                   "SONVERA : Perfect Mode (would be written)\n"
                   "Nothing was written (--dry-run).\n"},
        DryRunCase{"LeavesWhatIsHeld",
                   {},
                   false,
                   {"restore", "--if-needed"},
                   kExitDone,
                   false,
                   "Peak Power Reducer : OFF (already set; left as it was)\n"
                   "Quiet drive function : Quiet Mode (already set; left as it was)\n"
                   "SONVERA : Standard Mode (already set; left as it was)\n"
                   "Nothing was written (--dry-run).\n"},
        DryRunCase{"ADiscIsIn", {}, true, {"set", "--quiet", "standard"}, kExitRefused, false, ""},
        DryRunCase{"NotOffered",
                   {{9, 0}},
                   false,
                   {"set", "--read-error", "master"},
                   kExitNotOffered,
                   false,
                   ""},
        DryRunCase{"QuietModeWhilePeakPowerStaysOn",
                   {{17, 1}},
                   false,
                   {"set", "--quiet", "standard"},
                   kExitNotOffered,
                   false,
                   ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(VduUnattendedTest, ADryRunKeepsNoWriterWaitingAndIsToldInJapanese) {
  MakerOnE();
  DriveWriterLock other("\\\\.\\E:");
  ASSERT_TRUE(other.Acquire(0));
  ASSERT_EQ(Vdu({"set", "--read-error", "perfect", "--dry-run", "--lang", "ja"}), kExitDone);
  EXPECT_EQ(captured.out,
            "SONVERA ： パーフェクトモード（実行すると書き込まれます）\n"
            "--dry-runのため、何も書き込んでいません。\n");
  EXPECT_EQ(Vdu({"set", "--read-error", "standard", "--if-needed", "--dry-run", "--lang", "ja"}),
            kExitDone);
  EXPECT_EQ(captured.out,
            "SONVERA ： 標準モード（設定済みのため、そのままにしました）\n"
            "--dry-runのため、何も書き込んでいません。\n");
  const Json results = [&] {
    Vdu({"set", "--read-error", "standard", "--quiet", "performance", "--if-needed", "--dry-run",
         "--json"});
    return JsonOut()["results"];
  }();
  EXPECT_EQ(results, Json::parse(R"([{"setting":"quiet_mode","value":"performance",)"
                                 R"("before":"quiet","written":false,"would_write":true},)"
                                 R"({"setting":"read_error_mode","value":"standard",)"
                                 R"("before":"standard","written":false,"would_write":false}])"));
}

TEST_F(VduUnattendedTest, TheNewOptionsBelongToSetAndRestore) {
  MakerOnE();
  EXPECT_EQ(Vdu({"show", "--dry-run"}), kExitBadCommandLine);
  EXPECT_EQ(captured.err,
            "vdu: \"--dry-run\" is an option of set and restore, not of show. Run \"vdu help "
            "show\" for its options.\n");
  EXPECT_EQ(Vdu({"scan", "--if-needed"}), kExitBadCommandLine);
  EXPECT_TRUE(model.Requests().empty());
}

// The command line of a packaged unit (its ExecStart after /usr/bin/vdu) with
// `settings` as VDU_SET and E: as the drive of its instance.
std::vector<std::string> UnitLine(const char* unit, const std::string& settings) {
  std::ifstream in(std::filesystem::path(VDU_SOURCE_DIR) / "packaging" / "linux" / unit);
  std::string line;
  while (std::getline(in, line) && line.rfind("ExecStart=/usr/bin/vdu ", 0) != 0) {
  }
  std::vector<std::string> args;
  std::istringstream words(line.substr(line.find(' ') + 1));
  for (std::string word; words >> word;) {
    if (word == "$VDU_SET") {
      std::istringstream set(settings);
      for (std::string option; set >> option;) args.push_back(option);
    } else {
      args.push_back(word == "/dev/%I" ? "E:" : word);
    }
  }
  return args;
}

// What the units add themselves may stand in VDU_SET too, with the same
// meaning; another --wait than theirs is a contradiction, refused.
TEST_F(VduUnattendedTest, TheUnitsTakeVduSetHoldingWhatTheyAddThemselves) {
  struct Case {
    const char* unit;
    const char* settings;
    int exit;
  };
  const Case cases[] = {
      {"vdu-apply@.service", "--read-error perfect --if-needed", kExitDone},
      {"vdu-apply@.service", "--read-error perfect --wait 86400", kExitDone},
      {"vdu-apply@.service", "--read-error perfect --wait 600", kExitBadCommandLine},
      {"vdu-resume.service", "--all --read-error perfect --if-needed --wait 86400", kExitDone},
      {"vdu-resume.service", "--read-error perfect --wait 600", kExitBadCommandLine},
  };
  MakerOnE();
  for (const Case& c : cases) {
    const std::vector<std::string> args = UnitLine(c.unit, c.settings);
    SCOPED_TRACE(::testing::PrintToString(args));
    ASSERT_GT(args.size(), 4u);
    EXPECT_EQ(Vdu(args), c.exit) << captured.err;
  }
  EXPECT_EQ(model.Image('E')[5], 0xFE);
}

// A disc left in for hours: one command every two seconds at most, no
// handle held between two looks, and the settings written within seconds of
// the disc coming out.
TEST_F(VduUnattendedTest, ADiscLeftInForHoursIsWatchedGentlyAndTheWriteFollowsItsLeaving) {
  MakerOnE();
  model.SetDisc('E', model::DiscState::DiscPresent);
  constexpr std::uint64_t kOutAtMs = 3ull * 3600 * 1000;
  std::uint64_t outAt = 0;
  std::size_t requestsAtStart = 0;
  std::size_t requestsAtOut = 0;
  bool heldBetweenLooks = false;
  clock.onPause = [&](int pause) {
    if (pause == 1) requestsAtStart = model.Requests().size();
    heldBetweenLooks = heldBetweenLooks || !model.OpenHandles().empty();
    if (outAt == 0 && clock.now >= kOutAtMs) {
      outAt = clock.now;
      requestsAtOut = model.Requests().size();
      model.SetDisc('E', model::DiscState::NoDiscTrayClosed);
    }
  };
  ASSERT_EQ(Vdu({"set", "--read-error", "perfect", "--if-needed", "--wait", "86400"}), kExitDone)
      << captured.err;
  EXPECT_FALSE(heldBetweenLooks);
  ASSERT_EQ(Writes().size(), 1u);
  EXPECT_LE(clock.now - outAt, 5000u);
  // The looks of the wait alone, each a TEST UNIT READY.
  const std::size_t looks = requestsAtOut - requestsAtStart;
  EXPECT_LE(looks * 2000, outAt) << looks << " commands in " << outAt << " ms";
  const auto requests = model.Requests();
  for (std::size_t i = requestsAtStart; i < requestsAtOut; ++i) EXPECT_EQ(requests[i].cdb[0], 0x00);
  EXPECT_EQ(captured.out, "complete\n");
}

TEST_F(VduUnattendedTest, ADriveThatGoesAwayEndsItsWaitAtOnce) {
  MakerOnE();
  model.SetDisc('E', model::DiscState::DiscPresent);
  clock.onPause = [&](int pause) {
    if (pause == 3) model.RemoveDrive('E');
  };
  EXPECT_EQ(Vdu({"set", "--quiet", "standard", "--wait", "86400", "--json"}), kExitNoSuchDrive);
  EXPECT_EQ(clock.pauses, 3);
  const Json json = JsonOut();
  EXPECT_EQ(json["device"], "E:");
  EXPECT_EQ(json["messages"].back(),
            "E: the drive went away while vdu waited for its disc to be taken out; nothing was "
            "written.");
  EXPECT_TRUE(Writes().empty());
}

// --all: a drive with no disc is written at once, one with a disc once it
// comes out; each is told in the order found.
TEST_F(VduUnattendedTest, AllWritesEachDriveAsSoonAsNothingKeepsItBack) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  model.AddDrive('F', model::DeviceKind::MakerDrive);
  model.SetDisc('E', model::DiscState::DiscPresent);
  std::size_t writesBeforeFirstPause = 0;
  clock.onPause = [&](int pause) {
    if (pause == 1) writesBeforeFirstPause = Writes().size();
    if (pause == 5) model.SetDisc('E', model::DiscState::TrayOpen);
  };
  ASSERT_EQ(
      Vdu({"set", "--all", "--read-error", "master", "--if-needed", "--wait", "600", "--json"}),
      kExitDone)
      << captured.err;
  EXPECT_EQ(writesBeforeFirstPause, 1u);
  EXPECT_EQ(model.RequestsTo('F').size() + model.RequestsTo('E').size(), model.Requests().size());
  const Json json = JsonOut();
  ASSERT_EQ(json["drives"].size(), 2u);
  EXPECT_EQ(json["drives"][0]["device"], "E:");
  EXPECT_EQ(json["drives"][0]["changed"], true);
  EXPECT_EQ(json["drives"][1]["device"], "F:");
  EXPECT_EQ(json["changed"], true);
  EXPECT_EQ(clock.pauses, 5);
  EXPECT_EQ(Writes().size(), 2u);
}

// The machine sleeps while --all waits for one drive's disc: the drive
// already written may have lost power, and the resume's own trigger found the
// run still waiting; the run looks at it again.
TEST_F(VduUnattendedTest, AfterASleepTheDrivesAlreadyWrittenAreLookedAtAgain) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  model.AddDrive('F', model::DeviceKind::MakerDrive);
  model.SetDisc('F', model::DiscState::DiscPresent);
  clock.onPause = [&](int pause) {
    if (pause == 3) {
      clock.asleep += 3600 * 1000;
      model.SetImageByte('E', 4, 0);  // powered off: back to Standard Mode
    }
    if (pause == 6) model.SetDisc('F', model::DiscState::NoDiscTrayClosed);
  };
  ASSERT_EQ(Vdu({"set", "--all", "--read-error", "perfect", "--if-needed", "--wait", "600"}),
            kExitDone)
      << captured.err;
  std::size_t toE = 0;
  for (const auto& request : model.RequestsTo('E')) toE += request.cdb[0] == 0x3B ? 1 : 0;
  EXPECT_EQ(toE, 2u);
  EXPECT_EQ(model.Image('E')[5], 0xFE);
  EXPECT_EQ(model.Image('F')[5], 0xFE);
  EXPECT_NE(captured.err.find("vdu: the computer slept while vdu waited: the drives already "
                              "written are looked at again.\n"),
            std::string::npos);
}

// The sleep is seen in the pass that ends the last wait too: F's disc comes
// out, or F goes, while the machine sleeps.
TEST_F(VduUnattendedTest, ASleepIsSeenWhenTheLastWatchedDriveEndsInThatPass) {
  struct Case {
    const char* name;
    bool unplug;  // else the disc comes out
    int exit;
  };
  for (const Case& c :
       {Case{"DiscOut", false, kExitDone}, Case{"Unplugged", true, kExitNoSuchDrive}}) {
    SCOPED_TRACE(c.name);
    model.AddDrive('E', model::DeviceKind::MakerDrive);
    model.AddDrive('F', model::DeviceKind::MakerDrive);
    model.SetDisc('F', model::DiscState::DiscPresent);
    model.ClearRequests();
    clock = {};
    clock.onPause = [&](int pause) {
      if (pause != 3) return;
      clock.asleep += 3600 * 1000;
      model.SetImageByte('E', 4, 0);  // powered off: back to Standard Mode
      if (c.unplug) {
        model.RemoveDrive('F');
      } else {
        model.SetDisc('F', model::DiscState::NoDiscTrayClosed);
      }
    };
    EXPECT_EQ(Vdu({"set", "--all", "--read-error", "perfect", "--if-needed", "--wait", "600"}),
              c.exit)
        << captured.err;
    std::size_t toE = 0;
    for (const auto& request : model.RequestsTo('E')) toE += request.cdb[0] == 0x3B ? 1 : 0;
    EXPECT_EQ(toE, 2u);
    EXPECT_EQ(model.Image('E')[4], 1);
    EXPECT_NE(captured.err.find("the computer slept while vdu waited"), std::string::npos);
    model.RemoveDrive('E');
    if (!c.unplug) model.RemoveDrive('F');
  }
}

// A drive another program holds is waited for in every form of the command
// line: by its name, as the maker's drive, with --all.
TEST_F(VduUnattendedTest, ADriveHeldByAnotherProgramIsWaitedForInEveryForm) {
  const std::vector<std::vector<std::string>> forms = {{"E:"}, {}, {"--all"}};
  for (const auto& form : forms) {
    for (const bool released : {true, false}) {
      std::vector<std::string> args = {"set", "--read-error", "perfect", "--wait", "60"};
      args.insert(args.begin() + 1, form.begin(), form.end());
      SCOPED_TRACE(args[1] + (released ? " released" : " held"));
      MakerOnE();
      model.FailOpen('E', model::kSticky, kErrorSharingViolation);
      clock = {};
      clock.onPause = [&](int pause) {
        if (released && pause == 4) model.ClearFaults('E');
      };
      const int exit = Vdu(args);
      if (released) {
        EXPECT_EQ(exit, kExitDone) << captured.err;
        EXPECT_EQ(clock.pauses, 4);
        EXPECT_EQ(model.Image('E')[5], 0xFE);
      } else {
        EXPECT_NE(exit, kExitDone);
        EXPECT_GE(clock.now, 60000u);
        EXPECT_NE(captured.err.find("waited 60 seconds"), std::string::npos) << captured.err;
      }
      model.RemoveDrive('E');
    }
  }
}

struct SlowProbeCase {
  const char* name;
  std::uint32_t delayMs;  // of each media command the fault hits
  bool everyCommand;      // else the first one only (a wake-up)
  std::vector<std::string> args;
  int exit;
  std::size_t writes;
  const char* err;  // a part of standard error
};

void PrintTo(const SlowProbeCase& c, std::ostream* os) { *os << c.name; }

class SlowProbeTest : public VduUnattendedTest,
                      public ::testing::WithParamInterface<SlowProbeCase> {};

// An empty drive slow to answer its media commands: a probe that ran out of
// time tells nothing of a disc. vdu says so, looks again under --wait, and
// waits for each command of the probe rather than the probe as a whole.
TEST_P(SlowProbeTest, AProbeThatRanOutOfTimeIsNotADisc) {
  const SlowProbeCase& c = GetParam();
  native_hooks::SetTimeScale(0.05);  // the worker's wait is 250 ms
  MakerOnE();
  if (c.everyCommand) {
    for (const int op : {0x00, 0x43, 0x4A, 0x51, 0x52}) {
      model.AnswerLate('E', op, c.delayMs, model::kSticky);
    }
  } else {
    model.AnswerLate('E', 0x51, c.delayMs);
  }
  std::vector<std::string> args = {"set", "--read-error", "perfect"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  EXPECT_EQ(Vdu(args), c.exit) << captured.err;
  EXPECT_EQ(Writes().size(), c.writes);
  EXPECT_NE(captured.err.find(c.err), std::string::npos) << captured.err;
  EXPECT_EQ(captured.err.find("a disc is in the drive"), std::string::npos) << captured.err;
  // Looked at again within seconds, not at the end of the wait.
  EXPECT_LE(clock.now, 10000u);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, SlowProbeTest,
    ::testing::Values(
        SlowProbeCase{"AWakeUpPastTheWait",
                      8000,
                      false,
                      {},
                      kExitDriveFailed,
                      0,
                      "E: the drive did not say in time whether a disc is in it"},
        SlowProbeCase{"AWakeUpPastTheWaitInADryRun",
                      8000,
                      false,
                      {"--dry-run"},
                      kExitDriveFailed,
                      0,
                      "did not say in time"},
        SlowProbeCase{
            "AWakeUpPastTheWaitIsLookedAtAgain", 8000, false, {"--wait", "600"}, kExitDone, 1, ""},
        SlowProbeCase{"EachCommandInTime", 2400, true, {}, kExitDone, 1, ""},
        SlowProbeCase{
            "EachCommandInTimeUnderAWait", 2400, true, {"--wait", "120"}, kExitDone, 1, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(VduUnattendedTest, AProbeThatRanOutOfTimeIsToldInJapanese) {
  native_hooks::SetTimeScale(0.05);
  MakerOnE();
  model.AnswerLate('E', 0x51, 8000);
  EXPECT_EQ(Vdu({"set", "--read-error", "perfect", "--lang", "ja"}), kExitDriveFailed);
  EXPECT_EQ(captured.err,
            "vdu: E: ディスクが入っているかどうかを、ドライブが時間内に答えませんでした。"
            "何も書き込んでいません。もう一度実行するか、--waitを付けて実行してください。\n");
}

struct SwapCase {
  const char* name;
  std::vector<std::string> which;  // the drive as the command line names it
  model::DeviceKind kind;          // plugged in on E: in place of the drive waited for
  const char* product;             // its product
  int exit;
  const char* device;  // as JSON names it, then its product
  const char* named;
  const char* message;  // the last line of its messages
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class SwapTest : public VduUnattendedTest, public ::testing::WithParamInterface<SwapCase> {};

// The drive waited for is pulled out and another is plugged in on the same
// name: the write is decided from the new drive's own identity and read,
// never from the plan made for the old one.
TEST_P(SwapTest, ADriveSwappedDuringTheWaitIsANewDrive) {
  const SwapCase& c = GetParam();
  MakerOnE();
  model.SetDisc('E', model::DiscState::DiscPresent);
  clock.onPause = [&](int pause) {
    if (pause != 3) return;
    model.RemoveDrive('E');
    model::DriveSpec spec = c.kind == model::DeviceKind::MakerDrive ? model::MakerDriveSpec()
                                                                    : model::OtherOpticalSpec();
    model::SetInquiryTexts(spec, c.kind == model::DeviceKind::MakerDrive ? "VANTORA " : "OTHERCO ",
                           c.product, "1.10", "");
    model.AddDrive('E', spec);
  };
  std::vector<std::string> args = {"set"};
  args.insert(args.end(), c.which.begin(), c.which.end());
  args.insert(args.end(), {"--quiet", "persistent", "--save", "--wait", "60", "--json"});
  EXPECT_EQ(Vdu(args), c.exit) << captured.out;
  EXPECT_TRUE(Writes().empty());
  Json json = JsonOut();
  if (json.contains("drives")) json = json["drives"][0];
  EXPECT_EQ(json["device"], c.device);
  EXPECT_EQ(json["product"], c.named);
  ASSERT_FALSE(json["messages"].empty()) << json.dump();
  EXPECT_EQ(json["messages"].back(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, SwapTest,
    ::testing::Values(
        SwapCase{"ByName",
                 {"E:"},
                 model::DeviceKind::MakerDrive,
                 "BD-RW MZK-481",
                 kExitNotOffered,
                 "E:",
                 "BD-RW MZK-481",
                 "E: the drive does not offer Persistent Quiet Mode; nothing was written."},
        SwapCase{"All",
                 {"--all"},
                 model::DeviceKind::MakerDrive,
                 "BD-RW MZK-481",
                 kExitNotOffered,
                 "E:",
                 "BD-RW MZK-481",
                 "E: the drive does not offer Persistent Quiet Mode; nothing was written."},
        SwapCase{"MakersDrive",
                 {},
                 model::DeviceKind::MakerDrive,
                 "BD-RW MZK-481",
                 kExitNotOffered,
                 "E:",
                 "BD-RW MZK-481",
                 "E: the drive does not offer Persistent Quiet Mode; nothing was written."},
        // A drive of another product is not the one --model asked for: gone.
        SwapCase{"ModelNoLongerMatches",
                 {"--model", "BD-RE VBR-1200"},
                 model::DeviceKind::MakerDrive,
                 "BD-RW MZK-481",
                 kExitNoSuchDrive,
                 "E:",
                 "BD-RE  VBR-1200",
                 "E: the drive went away while vdu waited for its disc to be taken out; nothing "
                 "was written."},
        SwapCase{"AnotherMakersDriveByName",
                 {"E:"},
                 model::DeviceKind::OtherOptical,
                 "DVD-RW ZX-2400",
                 kExitNoSuchDrive,
                 "E:",
                 "BD-RE  VBR-1200",
                 "E: the drive went away while vdu waited for its disc to be taken out; nothing "
                 "was written."}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
