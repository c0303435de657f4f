// vdu where it runs unattended: waiting for a drive, picking drives by
// product or all of them, the fallback's confirmation, a lost output, help
// as people ask for it, and the trace of every command sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/vdu.h"
#include "tests/support/env.h"
#include "tests/unit/cli/clocked_vdu.h"
#include "tests/unit/settings/settings_fixture.h"
#include "vdu_build.h"

namespace {

using Json = nlohmann::json;
using settings_test::Image;

// The whole of standard output for a plain show of a model drive at its starting settings.
// TheTraceInTextGoesToStandardError compares it exactly, so a single trace line that strayed into
// standard output would fail there.
constexpr char kReport[] =
    "Current drive setting\nPeak Power Reducer : OFF\nQuiet drive function : Quiet Mode\n"
    "SONVERA : Standard Mode\n";

using VduScriptTest = vdu_test::ClockedVduTest;

// One row of the waiting table. Rows are filled by position, and plugAt and discOutAt are both
// plain ints side by side, as are exit and pauses, so a swapped pair still compiles and only shows
// as a wrong result.
struct WaitCase {
  const char* name;
  bool makerFirst;  // a maker's drive on E: from the start
  bool disc;        // ... with a disc in it
  // Counted in pauses, not seconds. The two agree only while the waiting goes by one-second steps.
  int plugAt;       // the pause after which E: appears (0: never)
  int discOutAt;    // the pause after which its disc is taken out (0: never)
  std::vector<std::string> args;
  int exit;
  int pauses;
  // Kept apart from the pauses because the steps differ in length: 4 pauses while a disc is in
  // make 8 seconds.
  std::uint64_t seconds;   // on the clock by the end
  const char* firstError;  // the first line on standard error, "" for none
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WaitCase. A failure then prints the row's name in place of the raw bytes of the struct.
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

// Joins the clocked fixture to the table: each row is a test of its own, with a new model and a
// clock whose pauses the test can act on.
class VduWaitTest : public VduScriptTest, public ::testing::WithParamInterface<WaitCase> {};

// --wait looks once a second for a drive not there yet (every five seconds
// after the first minute), and every two seconds for a disc to leave, then
// acts; when the time runs out it ends as without --wait, saying what it
// waited for.
TEST_P(VduWaitTest, WaitsForTheDriveThenActs) {
  // A reference is enough, also inside the onPause lambda below, since GoogleTest keeps the
  // parameter alive for the whole test.
  const WaitCase& c = GetParam();
  if (c.makerFirst) model.AddDrive('E', model::DeviceKind::MakerDrive);
  if (c.disc) model.SetDisc('E', model::DiscState::DiscPresent);
  // The outside world changes only between two looks: the hook gets the pause's number and plugs
  // in the drive or takes out the disc at the chosen one. With plugAt 3, three looks find nothing
  // and the one after the third pause finds E:.
  clock.onPause = [&](int pause) {
    if (pause == c.plugAt) model.AddDrive('E', model::DeviceKind::MakerDrive);
    if (pause == c.discOutAt) model.SetDisc('E', model::DiscState::NoDiscTrayClosed);
  };
  EXPECT_EQ(Vdu(c.args), c.exit) << captured.err;
  EXPECT_EQ(clock.pauses, c.pauses);
  // The clock counts in milliseconds and the table in seconds. Checking both pauses and time pins
  // the step lengths, which neither number would do alone.
  EXPECT_EQ(clock.now, c.seconds * 1000u);
  // When nothing was written, find gives npos and substr returns the empty string, which matches
  // the "" of rows that expect no error.
  const std::string firstError = captured.err.substr(0, captured.err.find('\n'));
  EXPECT_EQ(firstError, c.firstError);
  // A wait that ended in failure must leave the drive as it was, so no write may have been
  // recorded, not even one sent before the time ran out.
  if (c.exit != kExitDone) {
    EXPECT_TRUE(Writes().empty());
  }
}

// The less obvious sums: DiscStaysIn has 3 seconds, so a two-second pause is followed by one cut
// to a second, giving 2 pauses. GentlyAfterAMinute makes 60 pauses of one second and 12 of five,
// 72 pauses in 120 seconds. NamedDriveNotInTime plugs in at pause 9, which a wait of 4 seconds
// does not reach. NoWaitAtZero would plug in at pause 1, but no pause happens.
INSTANTIATE_TEST_SUITE_P(
    Waits, VduWaitTest,
    ::testing::Values(
        WaitCase{"DriveAppears", false, false, 3, 0, {"show", "--wait", "10"}, kExitDone, 3, 3, ""},
        WaitCase{"NamedDriveAppears",
                 false,
                 false,
                 2,
                 0,
                 {"show", "E", "--wait", "10"},
                 kExitDone,
                 2,
                 2,
                 ""},
        WaitCase{"NoDriveInTime",
                 false,
                 false,
                 0,
                 0,
                 {"show", "--wait", "5"},
                 kExitNoSuchDrive,
                 5,
                 5,
                 "vdu: waited 5 seconds for one of the maker's drives to be there and ready."},
        WaitCase{"NamedDriveNotInTime",
                 false,
                 false,
                 9,
                 0,
                 {"show", "E:", "--wait=4"},
                 kExitNoSuchDrive,
                 4,
                 4,
                 "vdu: waited 4 seconds for E: to be there and ready."},
        WaitCase{"DiscTakenOut",
                 true,
                 true,
                 0,
                 4,
                 {"set", "--quiet", "standard", "--wait", "30"},
                 kExitDone,
                 4,
                 8,
                 "vdu: E: a disc is in the drive: its settings are written once the disc is taken "
                 "out (vdu waits up to 30 seconds)."},
        WaitCase{"DiscStaysIn",
                 true,
                 true,
                 0,
                 0,
                 {"restore", "--wait", "3"},
                 kExitRefused,
                 2,
                 3,
                 "vdu: E: a disc is in the drive: its settings are written once the disc is taken "
                 "out (vdu waits up to 3 seconds)."},
        WaitCase{"ShowReadsWithADiscIn",
                 true,
                 true,
                 0,
                 0,
                 {"show", "--wait", "30"},
                 kExitDone,
                 0,
                 0,
                 ""},
        WaitCase{"GentlyAfterAMinute",
                 false,
                 false,
                 0,
                 0,
                 {"show", "--wait", "120"},
                 kExitNoSuchDrive,
                 72,
                 120,
                 "vdu: waited 120 seconds for one of the maker's drives to be there and ready."},
        WaitCase{"NoWaitAtZero",
                 false,
                 false,
                 1,
                 0,
                 {"show", "--wait", "0"},
                 kExitNoSuchDrive,
                 0,
                 0,
                 "vdu: waited 0 seconds for one of the maker's drives to be there and ready."},
        WaitCase{"AWrongNameIsNotWaitedFor",
                 false,
                 false,
                 1,
                 0,
                 {"show", "EE", "--wait", "30"},
                 kExitBadCommandLine,
                 0,
                 0,
                 "vdu: \"EE\" is not a drive name: give a drive as \"vdu scan\" names it (E:)."}),
    [](const auto& row) { return std::string(row.param.name); });

// An absent drive may still turn up, but refused access is reported at once: with 30 seconds
// allowed, the run ends with no pause at all.
TEST_F(VduScriptTest, MissingRightsAreNotWaitedFor) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  model.FailOpen('E', model::kSticky, kErrorAccessDenied);
  EXPECT_EQ(Vdu({"show", "E", "--wait", "30"}), kExitNoRights);
  EXPECT_EQ(clock.pauses, 0);
}

// --model: the product as scan shows it, whole, without regard to case or
// the blanks at its ends.
TEST_F(VduScriptTest, ModelPicksTheDriveOfThatProduct) {
  model.AddDrive('D', model::DeviceKind::OtherOptical);
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  model.AddDrive('F', model::DeviceKind::MakerDrive);
  // Without this both of the maker's drives would carry the same product, and picking one by its
  // product would prove nothing.
  model.SetInquiry('F', "VANTORA", "BD-RE MZK-481", "1.10", "M2 240301");
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* device;
  };
  // Matching ignores case and outer blanks, and a run of inner blanks counts the same as one, so
  // both spellings of VBR-1200 find E:. The blank itself still counts ("BDRE" fails), and so does
  // the full length ("BD-RE" and "VBR-120" fail). A null device marks a row where no drive may be
  // found.
  const Case cases[] = {
      {{"show", "--model", "bd-re mzk-481", "--json"}, kExitDone, "F:"},
      {{"show", "--model=  BD-RE  VBR-1200 ", "--json"}, kExitDone, "E:"},
      {{"show", "--model", "bd-re vbr-1200", "--json"}, kExitDone, "E:"},
      {{"show", "--model", "BD-RE", "--json"}, kExitNoSuchDrive, nullptr},
      {{"show", "--model", "BD-RE  VBR-120", "--json"}, kExitNoSuchDrive, nullptr},
      {{"show", "--model", "BDRE VBR-1200", "--json"}, kExitNoSuchDrive, nullptr},
      {{"show", "--model", "DVD-ROM X1", "--json"}, kExitNoSuchDrive, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Vdu(c.args), c.exit);
    // Parsed for the failing rows too: with --json a refusal still puts a whole JSON document on
    // standard output, beside its line on standard error.
    const Json json = JsonOut();
    if (c.device != nullptr) {
      EXPECT_EQ(json["device"], c.device);
    } else {
      EXPECT_FALSE(json.contains("device"));
      // Comparing with 0 asks that the message opens standard error, not merely that it appears
      // somewhere in it.
      EXPECT_EQ(captured.err.find("vdu: no drive of the maker with the product \""), 0u);
    }
  }
  EXPECT_TRUE(Writes().empty());
}

// --all: each of the maker's drives in turn, each with its own results; the
// exit code is the highest of theirs.
TEST_F(VduScriptTest, AllWritesEachOfTheMakersDrives) {
  model.AddDrive('D', model::DeviceKind::OtherOptical);
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  model.AddDrive('F', model::DeviceKind::MakerDrive);
  // Only F: has a disc, so one run holds both a success and a refusal. E: comes first, and its
  // success must not hide the refusal of F: in the overall exit code.
  model.SetDisc('F', model::DiscState::DiscPresent);
  EXPECT_EQ(Vdu({"set", "--all", "--quiet", "standard", "--json"}), kExitRefused);
  const Json json = JsonOut();
  EXPECT_EQ(json["exit_code"], kExitRefused);
  // This has to stop the test on a mismatch: json is const, and the const operator[] of
  // nlohmann::json does not check an array index.
  ASSERT_EQ(json["drives"].size(), 2u);
  const Json& e = json["drives"][0];
  const Json& f = json["drives"][1];
  EXPECT_EQ(e["device"], "E:");
  EXPECT_EQ(e["exit_code"], kExitDone);
  EXPECT_EQ(e["results"], Json::parse(R"([{"setting":"quiet_mode","value":"standard",)"
                                      R"("before":"quiet","written":true,"confirmed":true}])"));
  EXPECT_EQ(e["settings"]["quiet_mode"]["value"], "standard");
  EXPECT_EQ(f["device"], "F:");
  EXPECT_EQ(f["exit_code"], kExitRefused);
  EXPECT_EQ(f["results"], Json::array());
  EXPECT_EQ(f["settings"]["quiet_mode"]["value"], "quiet");
  // Looks past the report at the drive's own bytes. Byte 2 holds the quiet-drive mode: E: went
  // from 2 (quiet) to 0 (standard), while the refused F: still has 2.
  EXPECT_EQ(model.Image('E')[2], 0);
  EXPECT_EQ(model.Image('F')[2], 2);

  // The disc is still in F:, yet this ends with kExitDone, because a disc bars writing and not
  // reading. E: shows the Standard Mode written by the run above, so the order of the two runs
  // matters.
  EXPECT_EQ(Vdu({"show", "--all"}), kExitDone);
  EXPECT_EQ(captured.out,
            "E:  VANTORA  BD-RE  VBR-1200  1.05\n  Current drive setting\n"
            "  Peak Power Reducer : OFF\n  Quiet drive function : Standard Mode\n"
            "  SONVERA : Standard Mode\n"
            "F:  VANTORA  BD-RE  VBR-1200  1.05\n  Current drive setting\n"
            "  Peak Power Reducer : OFF\n  Quiet drive function : Quiet Mode\n"
            "  SONVERA : Standard Mode\n");

  // D: remains, but it is not one of the maker's drives, so --all has nothing to act on and
  // reports that no such drive is there.
  model.RemoveDrive('E');
  model.RemoveDrive('F');
  EXPECT_EQ(Vdu({"restore", "--all"}), kExitNoSuchDrive);
}

// Once a drive is known, JSON has what the drive holds and what was written,
// refusals included.
TEST_F(VduScriptTest, JsonHasSettingsAndResultsForEveryRefusal) {
  model::DriveSpec spec = model::MakerDriveSpec();
  // With byte 16 at 0 the drive reports the Peak Power Reducer as not offered, which gives the
  // first kind of refusal. The disc put in further down gives the second.
  spec.image = Image({{16, 0}});
  model.AddDrive('E', spec);
  EXPECT_EQ(Vdu({"set", "--peak-power", "on", "--json"}), kExitNotOffered);
  // An empty array, not a missing key: a script can loop over the results without first asking
  // whether the command was refused.
  EXPECT_EQ(JsonOut()["results"], Json::array());
  EXPECT_EQ(JsonOut()["settings"]["peak_power_reducer"]["offered"], false);
  model.SetDisc('E', model::DiscState::DiscPresent);
  EXPECT_EQ(Vdu({"restore", "--json"}), kExitRefused);
  EXPECT_EQ(JsonOut()["results"], Json::array());
  EXPECT_TRUE(JsonOut()["settings"].is_object());
}

// The fallback of the quiet-drive mode has no read-back of its own in the
// dialog; vdu reads once more and tells whether the mode took.
TEST_F(VduScriptTest, TheQuietFallbackIsConfirmedByReadingAgain) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  native_hooks::SetTimeScale(0.1);  // the pause before the fallback
  // Enough ignored writes to outlast the tries through the usual command, so the mode can only
  // arrive by the fallback. The "via" in the result below shows that it did.
  model.IgnoreWrites('E', model::WriteDoor::QuietCdb, 6);
  EXPECT_EQ(Vdu({"set", "--quiet", "performance", "--json"}), kExitDone) << captured.err;
  Json json = JsonOut();
  EXPECT_EQ(json["results"], Json::parse(R"([{"setting":"quiet_mode","value":"performance",)"
                                         R"("before":"quiet","written":true,"confirmed":true,)"
                                         R"("via":"fallback"}])"));
  // The fallback leaves no warning behind: once the second reading confirms the mode, the messages
  // are those of a plain success.
  EXPECT_EQ(json["messages"], Json::parse(R"(["complete"])"));
  EXPECT_EQ(json["settings"]["quiet_mode"]["value"], "performance");

  model.IgnoreWrites('E', model::WriteDoor::QuietCdb, 6);
  // Now the fallback is ignored as well. Both doors have to be shut, or the mode would still
  // arrive by the second and the run would end with kExitDone.
  model.IgnoreWrites('E', model::WriteDoor::QuietFallback, 2);
  EXPECT_EQ(Vdu({"set", "--quiet", "quiet"}), kExitDriveFailed);
  EXPECT_EQ(captured.err,
            "vdu: E: the drive did not confirm the quiet-drive mode. Run the command again; "
            "\"vdu show\" tells what the drive holds now.\n");

  // Peak Power Reducer stays ON, so the quiet-drive mode is barred and never
  // sent: the drive already holding that mode is no confirmation of a write.
  model.SetImageByte('E', 17, 1);
  // Switching the Peak Power Reducer off fails because its writes are ignored, and this is what
  // bars the quiet-drive mode asked for in the same run.
  model.IgnoreWrites('E', model::WriteDoor::PeakPower, 6);
  // The runs above also set the quiet-drive mode, and their requests would upset the search for
  // opcode 0xBB at the end.
  model.ClearRequests();
  EXPECT_EQ(Vdu({"set", "--peak-power", "off", "--quiet", "quiet", "--json"}), kExitDriveFailed);
  json = JsonOut();
  // Index 1 because the Peak Power Reducer comes first in the results. A setting that was not
  // tried keeps its entry, with "before" null and both flags false, so a script can tell it from
  // one that was written but not confirmed.
  EXPECT_EQ(json["results"][1], Json::parse(R"({"setting":"quiet_mode","value":"quiet",)"
                                            R"("before":null,"written":false,"confirmed":false})"));
  for (const auto& request : model.Requests()) EXPECT_NE(request.cdb[0], 0xBB);
}

// An output that cannot be written.
class LostOutput final : public CliOutput {
 public:
  // Drops the text and remembers the failure, which nothing resets. Err goes on working, so the
  // test can read what vdu says about the loss.
  void Out(const std::string& /*utf8*/) override { failed = true; }
  void Err(const std::string& utf8) override { err += utf8; }
  bool Failed() const override { return failed; }
  bool failed = false;
  std::string err;
};

TEST_F(VduScriptTest, ALostOutputNeverEndsWithZero) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  const char* kLost = "vdu: the output could not be written (a closed pipe or a full disk?).\n";
  // Commands that would otherwise succeed and whose whole result is their output, so losing it has
  // to change the exit code.
  for (const auto& args :
       {std::vector<std::string>{"show"}, std::vector<std::string>{"scan", "--json"},
        std::vector<std::string>{"--version"}}) {
    // A new one for each run, since the failed flag would otherwise carry over from the run
    // before.
    LostOutput lost;
    EXPECT_EQ(RunVdu(args, CliBuild{}, lost), kExitOutputFailed);
    EXPECT_EQ(lost.err, kLost);
  }
  // A failed command keeps its own code.
  LostOutput lost;
  // The JSON is lost here as well, but the reason the command itself failed is worth more to a
  // script than the lost output, so it wins.
  EXPECT_EQ(RunVdu({"show", "Q", "--json"}, CliBuild{}, lost), kExitNoSuchDrive);
}

// Columns of a console: a character of three or more UTF-8 bytes takes two.
std::size_t Columns(const std::string& line) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < line.size();) {
    const auto lead = static_cast<unsigned char>(line[i]);
    const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    width += bytes >= 3 ? 2 : 1;
    i += bytes;
  }
  return width;
}

// slashHelp goes to Vdu as its second argument and is set just for the rows that use "/?". The
// last three fields are the opening of the help text, something it must contain and something that
// belongs to another page.
struct HelpCase {
  std::vector<std::string> args;
  bool slashHelp;
  const char* startsWith;
  const char* has;
  const char* hasNot;
};

// Help wherever people look for it, each command's own, within 80 columns.
TEST_F(VduScriptTest, HelpAsPeopleAskForIt) {
  const HelpCase cases[] = {
      {{"help"}, false, "Changes the settings", "Commands:", "--demo"},
      {{"-h"}, false, "Changes the settings", "Commands:", "Usage: vdu set"},
      {{"--help"}, false, "Changes the settings", "--wait SECONDS", "Usage: vdu set"},
      {{"/?"}, true, "Changes the settings", "Exit codes:", "Usage: vdu set"},
      {{"help", "set"}, false, "Usage: vdu set", "--peak-power on|off", "Commands:"},
      {{"set", "--help"}, false, "Usage: vdu set", "--save", "Usage: vdu show"},
      {{"set", "/?"}, true, "Usage: vdu set", "--read-error", "Commands:"},
      {{"show", "-h", "--quiet"}, false, "Usage: vdu show", "--model PRODUCT", "--peak-power"},
      {{"help", "scan"}, false, "Usage: vdu scan", "--json", "--model"},
      {{"restore", "--help", "--lang", "ja"}, false, "使い方：vdu restore", "出荷時", "--save"},
  };
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Vdu(c.args, c.slashHelp), kExitDone);
    // rfind with position 0 can match only at the start, which makes this a test for the opening
    // words.
    EXPECT_EQ(captured.out.rfind(c.startsWith, 0), 0u) << captured.out;
    EXPECT_NE(captured.out.find(c.has), std::string::npos);
    // Catches a page that shows too much, such as the general help printed after that of one
    // command.
    EXPECT_EQ(captured.out.find(c.hasNot), std::string::npos);
    EXPECT_TRUE(captured.err.empty());
  }
  for (const char* language : {"en", "ja"}) {
    for (const char* topic : {"", "scan", "show", "set", "restore"}) {
      std::vector<std::string> args = {"help", "--lang", language};
      // The empty topic stands for the general help. It is left out of the arguments, because an
      // empty string would itself be an argument.
      if (*topic != '\0') args.emplace_back(topic);
      ASSERT_EQ(Vdu(args), kExitDone);
      std::size_t start = 0;
      // Takes the text line by line. A newline byte cannot occur inside a longer UTF-8 character,
      // so the cut does not split one and Columns gets whole characters.
      for (std::size_t end; (end = captured.out.find('\n', start)) != std::string::npos;
           start = end + 1) {
        const std::string line = captured.out.substr(start, end - start);
        EXPECT_LE(Columns(line), 80u) << language << " " << topic << ": " << line;
      }
    }
  }
  // Asking for help sends no command to a drive.
  EXPECT_TRUE(model.Requests().empty());
}

TEST_F(VduScriptTest, HelpAndVersionAnswerInJsonWhenAsked) {
  ASSERT_EQ(Vdu({"help", "set", "--json"}), kExitDone);
  Json json = JsonOut();
  EXPECT_EQ(json["command"], "help");
  // The version is spelled out here, while the banner checks below take theirs from
  // VDU_VERSION_BANNER. A new version number therefore needs this line changed by hand.
  EXPECT_EQ(json["program"], Json::parse(R"({"name":"vdu","version":"1.0.5.5"})"));
  EXPECT_EQ(json["messages"][0],
            "Usage: vdu set [DRIVE | --model PRODUCT | --all] [--wait SECONDS]");
  ASSERT_EQ(Vdu({"-V"}), kExitDone);
  EXPECT_EQ(captured.out, VDU_VERSION_BANNER);
  ASSERT_EQ(Vdu({"--json", "--version"}), kExitDone);
  json = JsonOut();
  EXPECT_EQ(json["command"], "version");
  // The banner's two lines, each a message.
  std::string banner = VDU_VERSION_BANNER;
  // Relies on a banner of two lines that ends in a newline. The length below leaves out both
  // newlines: for "A\nBC\n" the size is 5 and the first newline is at 1, so 5 - 1 - 2 = 2
  // characters, "BC".
  const std::size_t newline = banner.find('\n');
  EXPECT_EQ(json["messages"],
            Json::array({banner.substr(0, newline),
                         banner.substr(newline + 1, banner.size() - newline - 2)}));
  // The arguments come back in the order given, although --json stood before the command here.
  EXPECT_EQ(json["argv"], Json::parse(R"(["--json", "--version"])"));
}

// Two lowercase digits a byte with single blanks between, as the trace writes a cdb: the bytes
// 0x3c and 0x01 give "3c 01". No bytes give an empty string.
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    char digits[4];
    std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
    // Appended piece by piece: GCC 12 takes a literal + std::string for an
    // overlapping copy when optimising (-Werror=restrict).
    if (i != 0) text += ' ';
    text += digits;
  }
  return text;
}

// The trace shows every command the drive received, in order, with what it
// answered, as the model recorded it.
TEST_F(VduScriptTest, TheTraceIsWhatTheDriveReceived) {
  model.AddDrive('D', model::DeviceKind::OtherOptical);
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  // An open tray makes the media probe fail with sense data, which the loop below needs, and still
  // lets the setting be written.
  model.SetDisc('E', model::DiscState::TrayOpen);
  ASSERT_EQ(Vdu({"set", "--read-error", "master", "-v", "--json"}), kExitDone) << captured.err;
  const Json trace = JsonOut()["trace"];
  const auto requests = model.Requests();
  // Equal sizes come first, since the loop uses one index for both lists. Together they show that
  // no command is left out of the trace and none is made up.
  ASSERT_EQ(trace.size(), requests.size());
  bool senseSeen = false;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    const model::RecordedRequest& r = requests[i];
    EXPECT_EQ(trace[i]["cdb"], Hex(r.cdb.data(), r.cdbLength));
    // The model keeps the direction as a number: 1 is data from the drive, 0 is data to it, and
    // anything else means no data.
    EXPECT_EQ(trace[i]["direction"], r.dataIn == 1 ? "in" : r.dataIn == 0 ? "out" : "none");
    EXPECT_EQ(trace[i]["length"], r.dataTransferLength);
    EXPECT_EQ(trace[i]["status"], r.scsiStatus);
    EXPECT_TRUE(trace[i]["milliseconds"].is_number());
    // Status 2 is CHECK CONDITION, the SCSI answer that comes with sense data, so the three sense
    // fields are compared only for it.
    if (r.scsiStatus == 2) {
      senseSeen = true;
      EXPECT_EQ(trace[i]["sense_key"], r.sense.key);
      EXPECT_EQ(trace[i]["asc"], r.sense.asc);
      EXPECT_EQ(trace[i]["ascq"], r.sense.ascq);
    }
    EXPECT_FALSE(trace[i].contains("data")) << "data only with -vv";
  }
  // Without this the test could pass with no failed command in the trace, and the sense
  // comparisons would never have run.
  ASSERT_TRUE(senseSeen) << "the media probe's answers";
  EXPECT_TRUE(captured.err.empty()) << "JSON carries the trace";
}

TEST_F(VduScriptTest, TheTraceInTextGoesToStandardError) {
  model.AddDrive('E', model::DeviceKind::MakerDrive);
  ASSERT_EQ(Vdu({"show", "-v"}), kExitDone);
  EXPECT_EQ(captured.out, kReport);
  std::size_t commands = 0;
  // Counts the lines that open a command. Moving on by one after each hit is enough, as the marker
  // cannot overlap itself.
  for (std::size_t at = 0; (at = captured.err.find("vdu: trace: cdb ", at)) != std::string::npos;
       ++at) {
    ++commands;
  }
  // One opening line for each request. The counts agree because this is the first run of the test,
  // so the model holds no requests from another.
  EXPECT_EQ(commands, model.Requests().size());
  // Bytes 6 to 8 of the cdb, 00 01 00, are the length asked for: 0x000100 is the 256 bytes named
  // after it and again in the status line.
  EXPECT_NE(captured.err.find("vdu: trace: cdb 3c 01 f4 00 00 00 00 01 00 00 00 00, data-in "
                              "256 bytes\nvdu: trace:   status Good (0x00), 256 bytes arrived, "),
            std::string::npos)
      << captured.err;
  // The offset 0000 opens the first row of a data dump. It must be absent with -v and is looked
  // for again after the run with -vv.
  EXPECT_EQ(captured.err.find("vdu: trace:   0000 "), std::string::npos);

  // The open tray gives the next run a command that fails, so the trace has sense data to put into
  // words.
  model.SetDisc('E', model::DiscState::TrayOpen);
  ASSERT_EQ(Vdu({"set", "--quiet", "quiet", "-vv"}), kExitDone);
  EXPECT_NE(captured.err.find("vdu: trace:   Not Ready: Medium not present - tray open\n"),
            std::string::npos)
      << captured.err;
  EXPECT_NE(captured.err.find("vdu: trace:   0000 "), std::string::npos) << "-vv shows the data";
}

}  // namespace
