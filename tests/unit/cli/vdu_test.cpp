// vdu against the drive model: what each command line prints, which exit code
// it ends with and what reaches the drives; for "set", the very requests the
// dialog's Apply sends for the same settings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli/arguments.h"
#include "cli/vdu.h"
#include "platform/writer_lock.h"
#include "tests/support/env.h"
#include "tests/support/settings_read_fault.h"
#include "tests/unit/settings/settings_fixture.h"
#include "vdu_build.h"

namespace {

using Json = nlohmann::json;
using settings_test::Image;

// Runs whole vdu command lines inside the test process against simulated drives and checks what
// was printed, the exit code and the requests the drives recorded. A test first puts drives and
// faults into `model`, then calls Vdu(), then reads `captured` or JsonOut() before the next Vdu()
// replaces them. The recorded requests, by contrast, add up over several runs until
// ClearRequests(), so a count covers everything since the last clear. The parameterised classes
// derived from this fixture run one body over rows of cases. Some tests also open the dialog on
// the same model, to compare its requests with vdu's or to check how the two share the writer
// lock.
class VduTest : public testenv::DialogTest {
 protected:
  // One of the maker's drives on E: with the given image.
  void MakerOnE(const model::SettingsImage& image = model::DefaultImage()) {
    // Only the image differs from the standard maker's drive. Vendor, product and revision stay as
    // MakerDriveSpec() gives them, and the expected scan lines and JSON rely on those values.
    model::DriveSpec spec = model::MakerDriveSpec();
    spec.image = image;
    model.AddDrive('E', spec);
  }

  // The arguments come without a program name. The default CliBuild has no demo drive set up,
  // which is why this fixture expects --demo to be an unknown option and to be absent from the
  // help text.
  int Vdu(const std::vector<std::string>& args) {
    // A fresh buffer for each run keeps the output of one command out of the exact comparisons
    // made for the next one.
    captured = testenv::CapturedOutput{};
    return RunVdu(args, CliBuild{}, captured);
  }

  // Parses the whole of standard output, so a stray line before or after the JSON document throws
  // and fails the test.
  Json JsonOut() const { return Json::parse(captured.out); }

  // Holds the last run only. When Vdu() runs on a second thread, this may be read only after that
  // thread has been joined.
  testenv::CapturedOutput captured;
};

// The exact report for a drive with DefaultImage(). Several tests compare against it, so a change
// to the default image or to the report's wording has to be made here as well.
constexpr char kReport[] =
    "Current drive setting\nPeak Power Reducer : OFF\nQuiet drive function : Quiet Mode\n"
    "SONVERA : Standard Mode\n";

// Four letters are filled but three drives are expected: the hard disk on C must not appear in
// either form of output, while an optical drive of another make must.
TEST_F(VduTest, ScanListsEveryOpticalDriveWithItsFamilyAndDiscState) {
  model.AddDrive('C', model::DeviceKind::HardDisk);
  model.AddDrive('D', model::DeviceKind::OtherOptical);
  MakerOnE();
  model.AddDrive('F', model::DeviceKind::MakerDrive);
  model.SetDisc('F', model::DiscState::DiscPresent);
  model.SetInquiry('D', "OTHERCO", "DVD-ROM X1", "2.0", "");

  ASSERT_EQ(Vdu({"scan"}), kExitDone) << captured.err;
  // The columns are padded to the INQUIRY field widths of 8, 16 and 4 characters with two blanks
  // between them. "DVD-ROM X1" has 10 characters, so 6 of padding and 2 of gap make the 8 blanks
  // before "2.0".
  EXPECT_EQ(captured.out,
            "D:  OTHERCO   DVD-ROM X1        2.0   other drive    no disc\n"
            "E:  VANTORA   BD-RE  VBR-1200   1.05  Vantora drive  no disc\n"
            "F:  VANTORA   BD-RE  VBR-1200   1.05  Vantora drive  disc in drive\n");
  EXPECT_TRUE(captured.err.empty());

  ASSERT_EQ(Vdu({"scan", "--json"}), kExitDone);
  const Json json = JsonOut();
  EXPECT_EQ(json["json_format_version"], 1);
  EXPECT_EQ(json["command"], "scan");
  EXPECT_EQ(json["exit_code"], 0);
  ASSERT_EQ(json["drives"].size(), 3u);
  // JSON carries the fields without the padding of the text columns. The whole object is compared,
  // so an added or missing key fails here too.
  EXPECT_EQ(json["drives"][0],
            Json::parse(R"({"device":"D:","vendor":"OTHERCO","product":"DVD-ROM X1",)"
                        R"("revision":"2.0","family":false,"disc":"none"})"));
  EXPECT_EQ(json["drives"][1]["family"], true);
  EXPECT_EQ(json["drives"][2]["disc"], "present");
  // The messages array repeats the text output, one entry for each of the three drives listed.
  EXPECT_EQ(json["messages"].size(), 3u);
  EXPECT_TRUE(Writes().empty());
}

// D never answers its identity read: scan gives up on D alone, lists E,
// names D and ends with exit code 5; show finds E past it.
TEST_F(VduTest, ScanNamesADriveThatDidNotAnswerAndListsTheRest) {
  // Shrinks the program's waits to a twentieth, so that giving up on the silent drive three times
  // does not take three full timeouts.
  native_hooks::SetTimeScale(0.05);
  model.AddDrive('D', model::DeviceKind::OtherOptical);
  MakerOnE();
  // Sticky, because all three runs below must meet the silent drive again; a fault that wore off
  // would let a later scan list D as a normal drive.
  model.HangRequests('D', 0x3C, model::kSticky);

  ASSERT_EQ(Vdu({"scan"}), kExitDriveFailed);
  EXPECT_EQ(captured.out, "E:  VANTORA   BD-RE  VBR-1200   1.05  Vantora drive  no disc\n");
  EXPECT_EQ(captured.err,
            "vdu: D: no answer from the drive in time; it was left out. Check the drive's "
            "connection and run the command again.\n");

  ASSERT_EQ(Vdu({"scan", "--json"}), kExitDriveFailed);
  const Json json = JsonOut();
  EXPECT_EQ(json["exit_code"], kExitDriveFailed);
  // Text output leaves the silent drive out, but JSON keeps an entry for it with "answering"
  // false. A script can thus tell a drive that hangs from one that is absent: two entries here
  // against one line above.
  ASSERT_EQ(json["drives"].size(), 2u);
  EXPECT_EQ(json["drives"][0], Json::parse(R"({"device":"D:","answering":false})"));
  EXPECT_EQ(json["drives"][1]["device"], "E:");
  EXPECT_EQ(json["drives"][1]["family"], true);

  // The silent drive is an error for scan, which reports on each drive, but not for show, which
  // only needs the first of the maker's drives and finds it on E.
  ASSERT_EQ(Vdu({"show"}), kExitDone) << captured.err;
  EXPECT_EQ(captured.out, kReport);
  // Each run sent D its identity read and nothing more.
  EXPECT_EQ(model.RequestsTo('D').size(), 3u);
  // The order matters: the held requests are let go first so that a worker still stuck in one can
  // return, and only then does the test wait for it. Waiting first would wait on something that
  // cannot end, and leaving without waiting could let the worker touch a model that is being torn
  // down.
  model.ReleaseHeld();
  AwaitLateWorker();
}

TEST_F(VduTest, ShowPrintsTheReportOfTheFirstOfTheMakersDrives) {
  model.AddDrive('D', model::DeviceKind::OtherOptical);
  // Bytes 4 and 5 together hold the read-error mode: 1 with 0xFE reads as Perfect Mode, and 1 with
  // 8 reads as Master Mode in the restore test below. D comes before E by letter, so the result
  // also shows that a drive of another make is passed over.
  MakerOnE(Image({{4, 1}, {5, 0xFE}}));
  ASSERT_EQ(Vdu({"show"}), kExitDone);
  EXPECT_EQ(captured.out,
            "Current drive setting\nPeak Power Reducer : OFF\nQuiet drive function : Quiet Mode\n"
            "SONVERA : Perfect Mode\n");

  ASSERT_EQ(Vdu({"show", "e", "--json"}), kExitDone);
  // Compares the complete document, so this is the place that fixes the JSON format: any new,
  // renamed or missing key fails here. "argv" repeats the words as typed ("e"), while "device"
  // gives the normal form ("E:"). "results" is present but empty for a command that sets nothing.
  EXPECT_EQ(JsonOut(), Json::parse(R"({
    "json_format_version": 1, "program": {"name": "vdu", "version": "1.0.5.5"},
    "argv": ["show", "e", "--json"], "command": "show", "exit_code": 0,
    "messages": ["Current drive setting", "Peak Power Reducer : OFF",
                 "Quiet drive function : Quiet Mode", "SONVERA : Perfect Mode"],
    "device": "E:", "vendor": "VANTORA", "product": "BD-RE  VBR-1200", "revision": "1.05",
    "settings": {"peak_power_reducer": {"offered": true, "value": "off"},
                 "quiet_mode": {"offered": true, "value": "quiet"},
                 "read_error_mode": {"offered": true, "value": "perfect"}},
    "results": []})"));
}

TEST_F(VduTest, JsonValuesAreNullForWhatTheDriveDoesNotOffer) {
  // A null value has two causes here, told apart by "offered". Byte 9 at 0 takes the read-error
  // mode away, so it is not offered. The quiet-drive mode is offered but has no value to show
  // while byte 17 holds Peak Power Reducer ON.
  MakerOnE(Image({{16, 1}, {17, 1}, {9, 0}}));
  ASSERT_EQ(Vdu({"show", "--json"}), kExitDone);
  EXPECT_EQ(JsonOut()["settings"], Json::parse(R"({
    "peak_power_reducer": {"offered": true, "value": "on"},
    "quiet_mode": {"offered": true, "value": null},
    "read_error_mode": {"offered": false, "value": null}})"));
}

struct DriveCase {
  const char* name;
  std::vector<std::string> args;
  int exit;
  const char* error;  // the one line on standard error, without "vdu: "
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the row in a
// failure message; without it the struct would be shown as raw bytes.
void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

class VduDriveTest : public VduTest, public ::testing::WithParamInterface<DriveCase> {};

// Which drive a command works on, and what it says when it cannot.
TEST_P(VduDriveTest, FindsTheDriveOrSaysWhy) {
  // The three kinds of device let a row fail for its own reason: C is not optical, D is of another
  // make, and Q is left empty. E is the only one that can succeed.
  model.AddDrive('C', model::DeviceKind::HardDisk);
  model.AddDrive('D', model::DeviceKind::OtherOptical);
  MakerOnE();
  const DriveCase& c = GetParam();
  EXPECT_EQ(Vdu(c.args), c.exit);
  // The two streams exclude each other in these rows: a success leaves standard error empty, and a
  // failure prints exactly one line there and nothing on standard output.
  if (c.exit == kExitDone) {
    EXPECT_EQ(captured.out, kReport);
    EXPECT_TRUE(captured.err.empty()) << captured.err;
  } else {
    EXPECT_EQ(captured.err, std::string("vdu: ") + c.error + "\n");
    EXPECT_TRUE(captured.out.empty()) << captured.out;
  }
  EXPECT_TRUE(Writes().empty());
}

// A word that cannot be a drive name ("EE", and also "A:") is a bad command line, whereas a
// well-formed letter with no usable drive behind it ("Q:", "C", "D") is a drive that was not
// found. The two have different exit codes. The row names become part of the test names, so they
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Drives, VduDriveTest,
    ::testing::Values(
        DriveCase{"Letter", {"show", "E"}, kExitDone, ""},
        DriveCase{"LowerCaseWithColon", {"show", "e:"}, kExitDone, ""},
        DriveCase{"NoDevice",
                  {"show", "Q:"},
                  kExitNoSuchDrive,
                  "Q: no drive answers there. Run \"vdu scan\" to list the drives."},
        DriveCase{"OtherMakersDrive",
                  {"show", "D"},
                  kExitNoSuchDrive,
                  "D: this drive is not one of the maker's drives; its settings cannot be "
                  "changed here."},
        DriveCase{"HardDisk",
                  {"show", "C"},
                  kExitNoSuchDrive,
                  "C: this is not an optical drive. Run \"vdu scan\" to list the drives."},
        DriveCase{"NotADriveName",
                  {"set", "EE", "--quiet", "quiet"},
                  kExitBadCommandLine,
                  "\"EE\" is not a drive name: give a drive as \"vdu scan\" names it (E:)."},
        DriveCase{"FloppyLetter",
                  {"restore", "A:"},
                  kExitBadCommandLine,
                  "\"A:\" is not a drive name: give a drive as \"vdu scan\" names it (E:)."}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(VduTest, WithoutAnyOfTheMakersDrivesNothingIsFound) {
  model.AddDrive('D', model::DeviceKind::OtherOptical);
  EXPECT_EQ(Vdu({"show"}), kExitNoSuchDrive);
  EXPECT_EQ(captured.err,
            "vdu: no drive of the maker was found. Check its connection, or run \"vdu scan\" "
            "to list the drives.\n");
}

// The error is a std::string and not a literal because some rows build theirs from a shortened
// argument.
struct BadLine {
  std::vector<std::string> args;
  std::string error;
};

// A malformed command line ends with exit 1 and one line, before any drive
// is touched.
TEST_F(VduTest, BadCommandLinesSendNothing) {
  // A working drive is present on purpose: the checks for no requests and no opened device at the
  // end would prove nothing if there were no drive to reach.
  MakerOnE();
  // Both long words have 100 characters and are cut to 80 in the message, followed by "...". The
  // Japanese one takes 3 bytes per character, so its cut falls at 80 * 3 = 240 bytes: the limit
  // counts characters, and a cut by bytes could split one.
  const std::string longWord(100, 'x');
  std::string longJapanese;
  for (int i = 0; i < 100; ++i) longJapanese += "\xe3\x81\x82";  // あ
  const BadLine cases[] = {
      {{}, "no command given. Run \"vdu help\" for the commands."},
      {{"sho"}, "unknown command \"sho\". Run \"vdu help\" for the commands."},
      {{"show", "--verbos"}, "unknown option \"--verbos\". Run \"vdu help\" for the options."},
      {{"show", "-x"}, "unknown option \"-x\". Run \"vdu help\" for the options."},
      {{"show", "--demo"}, "unknown option \"--demo\". Run \"vdu help\" for the options."},
      {{"show", "--quiet", "quiet"},
       "\"--quiet\" is an option of set, not of show. Run \"vdu help show\" for its options."},
      {{"restore", "--save"},
       "\"--save\" is an option of set, not of restore. Run \"vdu help restore\" for its "
       "options."},
      {{"scan", "--all"},
       "\"--all\" is an option of show, set and restore, not of scan. Run \"vdu help scan\" for "
       "its options."},
      {{"scan", "--wait", "5"},
       "\"--wait\" is an option of show, set and restore, not of scan. Run \"vdu help scan\" "
       "for its options."},
      // An empty or blank DRIVE (a script's unset variable) picks no drive.
      {{"set", "", "--quiet", "quiet"},
       "the drive name is empty: give a drive as \"vdu scan\" names it, or no DRIVE for the "
       "first of the maker's drives. Nothing was sent to any drive."},
      {{"restore", " \t"},
       "the drive name is empty: give a drive as \"vdu scan\" names it, or no DRIVE for the "
       "first of the maker's drives. Nothing was sent to any drive."},
      // After "--" a word is the drive, even one that starts with "-".
      {{"show", "--", "-E"},
       "\"-E\" is not a drive name: give a drive as \"vdu scan\" names it (E:)."},
      {{"show", "--", "E", "F"}, "unexpected argument \"F\". Run \"vdu help\" for the usage."},
      {{longWord},
       ("unknown command \"" + std::string(80, 'x') + "...\". Run \"vdu help\" for the commands.")},
      {{"show", "E", "--all"}, "give either the drive \"E\" or --all, not both."},
      {{"show", "E", "--model", "BD-RE"}, "give either the drive \"E\" or --model, not both."},
      {{"show", "--model", " "},
       "option \"--model\" needs a value: the product as \"vdu scan\" shows it."},
      {{"show", "--wait"}, "option \"--wait\" needs a value: a number of seconds from 0 to 86400."},
      {{"show", "--wait", "--all"},
       "option \"--wait\" needs a value: a number of seconds from 0 to 86400."},
      {{"show", "--wait", "-1"},
       "option \"--wait\" needs a number of seconds from 0 to 86400, not \"-1\"."},
      {{"show", "--wait=86401"},
       "option \"--wait\" needs a number of seconds from 0 to 86400, not \"86401\"."},
      {{"show", "--wait", "1.5"},
       "option \"--wait\" needs a number of seconds from 0 to 86400, not \"1.5\"."},
      {{"show", "--verbose=2"},
       "unexpected argument \"--verbose=2\". Run \"vdu help\" for the usage."},
      {{"help", "sho"}, "unknown command \"sho\". Run \"vdu help\" for the commands."},
      {{"help", "set", "show"}, "unexpected argument \"show\". Run \"vdu help\" for the usage."},
      {{"/?"}, "unknown command \"/?\". Run \"vdu help\" for the commands."},
      {{"set", "--quiet"},
       "option \"--quiet\" needs a value: persistent|quiet|performance|standard."},
      {{"set", "--quiet", "--save"},
       "option \"--quiet\" needs a value: persistent|quiet|performance|standard."},
      {{"set", "--peak-power", "maybe"},
       "\"maybe\" is not a value of option \"--peak-power\": give on|off."},
      {{"set", "--read-error=loud"},
       "\"loud\" is not a value of option \"--read-error\": give perfect|master|standard."},
      {{"set", "--quiet", "quiet", "--quiet", "standard"}, "option \"--quiet\" is given twice."},
      {{"set", "--quiet", "quiet", "--wait", "5", "--wait", "6"},
       "option \"--wait\" is given twice."},
      {{"show", "--lang", "ja", "--lang", "en"}, "option \"--lang\" is given twice."},
      // An argument is quoted on one line, in UTF-8, at most 80 characters of it.
      {{"sho\nw"}, "unknown command \"sho\\nw\". Run \"vdu help\" for the commands."},
      {{"\x1b[2J\r\t"}, "unknown command \"\\x1b[2J\\r\\t\". Run \"vdu help\" for the commands."},
      {{"show\xff\xc3"}, "unknown command \"show\\xff\\xc3\". Run \"vdu help\" for the commands."},
      {{"\xc2\x85\x7f"}, "unknown command \"\\u0085\\x7f\". Run \"vdu help\" for the commands."},
      {{longJapanese},
       "unknown command \"" + std::string(longJapanese, 0, 80 * 3) +
           "...\". Run \"vdu help\" for the commands."},

      {{"set", "E", "F", "--quiet", "quiet"},
       "unexpected argument \"F\". Run \"vdu help\" for the usage."},
      {{"scan", "E"}, "unexpected argument \"E\". Run \"vdu help\" for the usage."},
      {{"show", "--json=yes"},
       "unexpected argument \"--json=yes\". Run \"vdu help\" for the usage."},
      {{"set"}, "\"vdu set\" needs at least one of --peak-power, --quiet and --read-error."},
      {{"set", "--read-error", "perfect", "--save"},
       "--save keeps Peak Power Reducer and the quiet-drive mode: give --peak-power or --quiet "
       "with it (the read-error mode cannot be kept)."},
      {{"show", "--lang", "fr"}, "\"fr\" is not a value of option \"--lang\": give en|ja."},
  };
  for (const BadLine& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Vdu(c.args), kExitBadCommandLine);
    EXPECT_EQ(captured.err, "vdu: " + c.error + "\n");
    EXPECT_TRUE(captured.out.empty());
  }
  // Checked once after the loop, which covers every row because the records add up. The open count
  // is the stronger check: a refused line must not even open the drive.
  EXPECT_TRUE(model.Requests().empty());
  EXPECT_EQ(model.OpenCount(), 0);
}

// What the units and the task add themselves may be in the user's settings
// too: a flag given twice is given once, an option twice with one value is
// given once; two values stay refused (above), and -v keeps counting.
TEST_F(VduTest, AnOptionRepeatedWithTheSameMeaningIsTakenOnce) {
  MakerOnE();
  EXPECT_EQ(Vdu({"set", "--read-error", "perfect", "--if-needed", "--all", "--wait", "5",
                 "--if-needed", "--all", "--wait=5", "--read-error", "PERFECT", "--dry-run",
                 "--dry-run", "--json", "--json"}),
            kExitDone)
      << captured.err;
  // With --all the results sit under an entry of "drives" and not at the top level. The default
  // drive holds Standard Mode, so Perfect Mode would be a change: the dry run reports would_write
  // and sends nothing.
  EXPECT_EQ(JsonOut()["drives"][0]["results"][0]["would_write"], true);
  EXPECT_TRUE(Writes().empty());

  // The parser is called directly from here on, because the counted -v level and the chosen
  // language can be checked exactly in the Invocation and only indirectly in the output.
  Invocation invocation;
  ArgumentError error;
  ASSERT_TRUE(ParseArguments({"show", "-v", "--verbose", "-vv", "--lang", "ja", "--lang=JA"}, {},
                             &invocation, &error));
  // One for "-v", one for "--verbose" and two for "-vv". Counting is the exception to the rule
  // that a repeated flag is taken once.
  EXPECT_EQ(invocation.verbose, 4);
  EXPECT_EQ(invocation.language, UiLanguage::Japanese);
  // A product means what --model matches: case and blanks do not count.
  EXPECT_TRUE(ParseArguments({"show", "--model", "bd-re vbr-1200", "--model", " BD-RE  VBR-1200"},
                             {}, &invocation, &error));
  // "BD-R" is the beginning of "BD-RE" but still a different value, so the second --model
  // conflicts with the first and is refused.
  EXPECT_FALSE(
      ParseArguments({"show", "--model", "BD-RE", "--model", "BD-R"}, {}, &invocation, &error));
  EXPECT_EQ(error.text, IDS_CLI_OPTION_TWICE);
}

// An argument echoed in an error reaches the terminal and JSON as one line of
// UTF-8, whatever bytes it held.
TEST_F(VduTest, AnArgumentIsQuotedAsOneLineOfUtf8) {
  MakerOnE();
  // A strange product name is still a valid argument, so the search runs and fails with the exit
  // code for a drive not found, not with the one for a bad command line.
  EXPECT_EQ(Vdu({"show", "--model", "BD\x1b]0;x\x07\n\xfe"}), kExitNoSuchDrive);
  EXPECT_EQ(captured.err,
            "vdu: no drive of the maker with the product \"BD\\x1b]0;x\\x07\\n\\xfe\" was found. "
            "Run \"vdu scan\" to list the drives.\n");
  EXPECT_EQ(Vdu({"sho\xff\n", "--json"}), kExitBadCommandLine);
  const Json json = JsonOut();  // throws on bytes that are not UTF-8
  // The escaping is part of the message text itself: after JSON decoding the string still holds a
  // backslash, "xff" and so on, the same words that plain output would show. JSON messages carry
  // no "vdu: " prefix.
  EXPECT_EQ(json["messages"][0],
            "unknown command \"sho\\xff\\n\". Run \"vdu help\" for the commands.");
}

TEST_F(VduTest, ABadCommandLineWithJsonStillAnswersInJson) {
  // The word that fails comes before --json here, so the wish for JSON has to be honoured even
  // though the line could not be parsed. Without that, a script would get plain text exactly when
  // its command line is wrong.
  EXPECT_EQ(Vdu({"sho", "--json"}), kExitBadCommandLine);
  EXPECT_EQ(JsonOut()["command"], "sho") << "what was given";
  EXPECT_EQ(JsonOut()["argv"], Json::parse(R"(["sho", "--json"])"));
  EXPECT_EQ(Vdu({"--json"}), kExitBadCommandLine);
  // With no command word given, the key stays in the document with the value null.
  EXPECT_EQ(JsonOut()["command"], nullptr);
  EXPECT_EQ(Vdu({"set", "--json", "--quiet", "loud"}), kExitBadCommandLine);
  const Json json = JsonOut();
  EXPECT_EQ(json["exit_code"], 1);
  EXPECT_EQ(json["command"], "set");
  ASSERT_EQ(json["messages"].size(), 1u);
  EXPECT_EQ(json["messages"][0],
            "\"loud\" is not a value of option \"--quiet\": give "
            "persistent|quiet|performance|standard.");
}

TEST_F(VduTest, HelpNamesTheExitCodesAndThatTheReadErrorModeIsNotKept) {
  EXPECT_EQ(Vdu({"--help"}), kExitDone);
  // Only fragments are looked for, so the rest of the help can be reworded freely. The exit code
  // line and the warning about power-off are promises to users and have to stay.
  EXPECT_NE(captured.out.find("  4  refused: a disc is in the drive"), std::string::npos);
  EXPECT_NE(captured.out.find("back to Standard Mode at every power-off"), std::string::npos);
  EXPECT_EQ(captured.out.find("--demo"), std::string::npos) << "not offered by this build";
  EXPECT_EQ(Vdu({"--version"}), kExitDone);
  EXPECT_EQ(captured.out, VDU_VERSION_BANNER);
  EXPECT_TRUE(model.Requests().empty());
}

TEST_F(VduTest, TextsFollowTheLanguageAskedForOrTheSystems) {
  MakerOnE();
  ASSERT_EQ(Vdu({"show", "--lang", "ja"}), kExitDone);
  EXPECT_EQ(captured.out,
            "【現在のドライブの設定】\nPeak Power Reducer : OFF\n"
            "アドバンスド静音機能の設定 ： 静音モード\nSONVERA ： 標準モード\n");
  EXPECT_EQ(Vdu({"show", "Q", "--lang=ja"}), kExitNoSuchDrive);
  EXPECT_EQ(captured.err,
            "vdu: Q: ドライブが応答しません。「vdu scan」でドライブを表示できます。\n");

  // LC_ALL before LC_MESSAGES before LANG; --lang over all of them.
  struct EnvCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::vector<std::string> args;
    bool japanese;
  };
  // An empty variable counts as not set, so the second and third rows fall through to LC_MESSAGES
  // and LANG. In the fourth, "C" is a real choice and wins over two Japanese settings. The third
  // names another encoding but is compared with a UTF-8 heading, so the locale picks the language
  // and not the output encoding.
  const EnvCase cases[] = {
      {"ja_JP.UTF-8", "C", "C", {"show"}, true},
      {"", "ja_JP.UTF-8", "C", {"show"}, true},
      {"", "", "ja_JP.eucJP", {"show"}, true},
      {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", {"show"}, false},
      {"ja_JP.UTF-8", "", "", {"show", "--lang", "en"}, false},
  };
  for (const EnvCase& c : cases) {
    setenv("LC_ALL", c.lcAll, 1);
    setenv("LC_MESSAGES", c.lcMessages, 1);
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(Vdu(c.args), kExitDone);
    // rfind with position 0 can match only at the start, which makes it a starts-with test. The
    // comparison with c.japanese then checks both directions, Japanese where expected and
    // something else where not.
    EXPECT_EQ(captured.out.rfind("【現在", 0) == 0, c.japanese)
        << c.lcAll << c.lcMessages << c.lang;
  }
  // The environment belongs to the whole test process, and other tests here expect English texts.
  // The loop uses only EXPECT, so these lines are reached even when a row fails.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
}

// The requests of the dialog's Apply from its media probe on, for comparison.
std::vector<model::RecordedRequest> FromProbe(const std::vector<model::RecordedRequest>& requests) {
  // Drops the status poller's reads wherever they occur, since they come at moments of their own,
  // and everything before the first request with opcode 0x51. The flag is updated before it is
  // tested, so that first probe is itself part of the result. A list without such a probe gives an
  // empty result.
  std::vector<model::RecordedRequest> out;
  bool started = false;
  for (const auto& r : requests) {
    if (testenv::IsPollerRead(r)) continue;
    started = started || r.cdb[0] == 0x51;
    if (started) out.push_back(r);
  }
  return out;
}

struct SetCase {
  const char* name;
  model::SettingsImage image;
  std::vector<std::string> options;
  std::vector<int> clicks;  // what a user clicks in the dialog for the same settings
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class VduSetTest : public VduTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(VduSetTest, SendsWhatTheDialogsApplySends) {
  const SetCase& c = GetParam();
  // The dialog's Apply on a drive with this image.
  model::DriveSpec spec = model::MakerDriveSpec();
  spec.image = c.image;
  model.AddDrive('E', spec);
  // Set before the dialog starts, so that its start and the pauses during Apply run at a quarter
  // of their length.
  native_hooks::SetTimeScale(0.25);
  Start();
  dialog->StopStatusPoller();
  // The returned text is dropped on purpose: reading the log empties it, so the later Log()
  // returns what Apply wrote and nothing from the start.
  Log();
  for (int id : c.clicks) window->Click(id);
  // Comes after the clicks and right before Apply, so that the recording holds what Apply sends
  // and not what starting the dialog read.
  model.ClearRequests();
  window->Click(IDC_APPLY);
  EXPECT_EQ(Log(), "complete");
  // A filtered copy is taken now because the same record is cleared below and used again for vdu.
  const std::vector<model::RecordedRequest> dialogWire = FromProbe(model.Requests());
  Close();

  // vdu on the same drive as it was before.
  model.SetImage('E', c.image);
  model.ClearRequests();
  std::vector<std::string> args = {"set", "E"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  ASSERT_EQ(Vdu(args), kExitDone) << captured.err;
  EXPECT_EQ(captured.out, "complete\n");
  std::vector<model::RecordedRequest> vduWire = FromProbe(model.Requests());
  // FromProbe() returns nothing when no probe was sent, and two empty lists would match each
  // other. This check keeps such a run from passing.
  ASSERT_FALSE(vduWire.empty());
  // vdu reads nothing after the sequence unless JSON asks for the settings.
  ASSERT_EQ(vduWire.size(), dialogWire.size());
  for (std::size_t i = 0; i < dialogWire.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_EQ(vduWire[i].cdb, dialogWire[i].cdb);
    EXPECT_EQ(vduWire[i].cdbLength, dialogWire[i].cdbLength);
    EXPECT_EQ(vduWire[i].dataIn, dialogWire[i].dataIn);
    EXPECT_EQ(vduWire[i].dataTransferLength, dialogWire[i].dataTransferLength);
    EXPECT_EQ(vduWire[i].timeOutValue, dialogWire[i].timeOutValue);
    EXPECT_EQ(vduWire[i].dataOut, dialogWire[i].dataOut);
  }
}

// Options and clicks in a row must lead to the same settings. The quiet mode's save box starts
// ticked, so a row with --save leaves it alone and "AllThree", without --save, clicks it off. The
// box for Peak Power Reducer works the other way and is clicked where --save is given.
// "QuietOnlyWhereNothingElseIsOffered" sets bytes 16 and 9 to 0, which leaves the dialog only the
// quiet mode to send.
INSTANTIATE_TEST_SUITE_P(
    Settings, VduSetTest,
    ::testing::Values(SetCase{"AllThree",
                              Image({}),
                              {"--peak-power", "off", "--quiet", "performance", "--read-error",
                               "master"},
                              // The panel starts with the quiet-drive mode to be kept: not here.
                              {IDC_QUIET_PERFORMANCE, IDC_QUIET_SAVE, IDC_SONVERA_MASTER}},
                      SetCase{"SavedWithPprOn",
                              Image({}),
                              {"--peak-power", "on", "--save", "--read-error", "perfect"},
                              {IDC_PPR_ON, IDC_PPR_SAVE, IDC_SONVERA_PERFECT}},
                      SetCase{"QuietOnlyWhereNothingElseIsOffered",
                              Image({{16, 0}, {9, 0}}),
                              {"--quiet", "persistent", "--save"},
                              {IDC_QUIET_PERSISTENT}},
                      SetCase{"PprOffOnADriveWithPprOn",
                              Image({{17, 1}, {9, 0}}),
                              {"--peak-power", "off", "--quiet", "quiet", "--save"},
                              {IDC_PPR_OFF, IDC_PPR_SAVE}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(VduTest, SetWritesOnlyTheSettingsNamedAndReportsEachInJson) {
  MakerOnE(Image({{4, 1}, {5, 0xFE}}));
  ASSERT_EQ(Vdu({"set", "--read-error", "standard", "--json"}), kExitDone);
  const Json json = JsonOut();
  EXPECT_EQ(json["messages"], Json::parse(R"(["complete"])"));
  EXPECT_EQ(
      json["results"],
      Json::parse(
          R"([{"setting":"read_error_mode","value":"standard","before":"perfect","written":true,)"
          R"("confirmed":true}])"));
  EXPECT_EQ(json["settings"]["read_error_mode"]["value"], "standard");
  // One write: the read-error form.
  const auto writes = Writes();
  // Stops the test before writes[0] is read when nothing was written. The exact count also shows
  // that the two settings not named on the command line were left alone.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].dataOut[0], 0x01);
}

struct RefusalCase {
  const char* name;
  model::SettingsImage image;
  const char* product;
  std::vector<std::string> options;
  int exit;
  const char* error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class VduRefusalTest : public VduTest, public ::testing::WithParamInterface<RefusalCase> {};

// What the drive does not offer, or the panel would not let a user pick, is
// refused before anything is written.
TEST_P(VduRefusalTest, RefusesBeforeWriting) {
  const RefusalCase& c = GetParam();
  MakerOnE(c.image);
  // Runs after MakerOnE() because it replaces the identity of a drive that already exists. A row
  // with a null product keeps the standard one, and only the row about Persistent Quiet Mode needs
  // another model.
  if (c.product != nullptr) model.SetInquiry('E', "VANTORA", c.product, "1.05", "M1 240115");
  std::vector<std::string> args = {"set"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  EXPECT_EQ(Vdu(args), c.exit);
  EXPECT_EQ(captured.err, std::string("vdu: ") + c.error + "\n");
  EXPECT_TRUE(Writes().empty());
}

// Most rows take an offer away through the image, but Persistent Quiet Mode depends on the product
// name alone. The last two rows test one rule from both sides: what counts is the state Peak Power
// Reducer would have after the command, taken from the command line if given there and otherwise
// from the drive. It is ON in one row because byte 17 says so, and in the other because the same
// line turns it on.
INSTANTIATE_TEST_SUITE_P(
    Refusals, VduRefusalTest,
    ::testing::Values(
        RefusalCase{"PprNotOffered",
                    Image({{16, 0}}),
                    nullptr,
                    {"--peak-power", "on"},
                    kExitNotOffered,
                    "E: the drive does not offer Peak Power Reducer; nothing was written."},
        RefusalCase{"QuietNotOffered",
                    Image({{2, 4}}),
                    nullptr,
                    {"--quiet", "quiet"},
                    kExitNotOffered,
                    "E: the drive does not offer the quiet-drive mode; nothing was written."},
        RefusalCase{
            "ReadErrorOfferedOnlyToTheReport",
            Image({{9, 2}}),
            nullptr,
            {"--read-error", "master"},
            kExitNotOffered,
            "E: the drive does not offer the read-error mode (SONVERA); nothing was written."},
        RefusalCase{"PersistentOnTheModelWithoutIt",
                    Image({}),
                    "BD-RE MZK-481",
                    {"--quiet", "persistent"},
                    kExitNotOffered,
                    "E: the drive does not offer Persistent Quiet Mode; nothing was written."},
        RefusalCase{"QuietWhilePprStaysOn",
                    Image({{17, 1}}),
                    nullptr,
                    {"--quiet", "quiet"},
                    kExitNotOffered,
                    "E: the quiet-drive mode cannot be set while Peak Power Reducer is ON; add "
                    "--peak-power off. Nothing was written."},
        RefusalCase{"QuietWithPprTurnedOn",
                    Image({}),
                    nullptr,
                    {"--peak-power", "on", "--quiet", "standard"},
                    kExitNotOffered,
                    "E: the quiet-drive mode cannot be set while Peak Power Reducer is ON; add "
                    "--peak-power off. Nothing was written."}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(VduTest, RestoreWritesTheFactorySettingsAsTheDialogDoes) {
  MakerOnE(Image({{2, 0}, {4, 1}, {5, 8}}));
  ASSERT_EQ(Vdu({"restore", "--json"}), kExitDone);
  const Json json = JsonOut();
  EXPECT_EQ(json["messages"], Json::parse(R"(["default setting"])"));
  // Peak Power Reducer was off before and is still reported as written: a plain restore writes the
  // factory value even where the drive holds it already. Skipping such writes is what --if-needed
  // adds.
  EXPECT_EQ(json["results"], Json::parse(R"([
    {"setting":"peak_power_reducer","value":"off","before":"off","written":true,"confirmed":true},
    {"setting":"quiet_mode","value":"quiet","before":"standard","written":true,"confirmed":true},
    {"setting":"read_error_mode","value":"standard","before":"master","written":true,
     "confirmed":true}])"));
  // The report alone does not show whether a setting outlasts a power-off, so the model is asked
  // directly whether both kept settings were written with saving.
  EXPECT_TRUE(model.Saved('E').peakPowerSaved);
  EXPECT_TRUE(model.Saved('E').quietSaved);
  EXPECT_EQ(model.Image('E')[2], 2);
  EXPECT_EQ(model.Image('E')[4], 0);
}

TEST_F(VduTest, RestoreIsRefusedWhereTheDialogDisablesIt) {
  MakerOnE(Image({{2, 0xFF}}));
  EXPECT_EQ(Vdu({"restore"}), kExitNotOffered);
  EXPECT_EQ(captured.err,
            "vdu: E: Restore Factory Default is not available on this drive, whose quiet-drive "
            "mode cannot be set; nothing was written.\n");
  EXPECT_TRUE(Writes().empty());
}

// Byte 9 as vdu reads it: only 1 offers the read-error mode to show's JSON,
// set, restore, --if-needed and --dry-run alike; the report's words stay the
// dialog's, which take any value but 0.
struct ReadErrorOfferCase {
  const char* name;
  std::uint8_t byte9;
  bool offered;
  const char* reportValue;
};

void PrintTo(const ReadErrorOfferCase& c, std::ostream* os) { *os << c.name; }

class VduReadErrorOfferTest : public VduTest,
                              public ::testing::WithParamInterface<ReadErrorOfferCase> {
 protected:
  // Read-error writes (the form 01 80 ...) that reached the drive.
  std::size_t ReadErrorWrites() const {
    std::size_t count = 0;
    for (const auto& r : Writes()) {
      // The first data byte tells the forms apart: 0x01 is the read-error form, while the Peak
      // Power Reducer form starts with 0x0A. The test for empty data comes first so that the index
      // is valid.
      if (r.cdb[0] == 0x3B && !r.dataOut.empty() && r.dataOut[0] == 0x01) ++count;
    }
    return count;
  }
  // A setting that is not offered is left out of "results" altogether and not listed as unwritten,
  // so its presence alone tells whether the command covered it.
  bool NamesReadError(const Json& results) const {
    for (const Json& entry : results) {
      if (entry["setting"] == "read_error_mode") return true;
    }
    return false;
  }
};

TEST_P(VduReadErrorOfferTest, OneRuleDecidesTheOfferForEveryCommand) {
  const ReadErrorOfferCase& c = GetParam();
  // The drive holds Perfect Mode and Quiet Mode saved: restore has the
  // read-error mode to write wherever it is offered.
  MakerOnE(Image({{9, c.byte9}, {4, 1}, {5, 0xFE}}));

  ASSERT_EQ(Vdu({"show"}), kExitDone) << captured.err;
  EXPECT_EQ(captured.out, std::string("Current drive setting\nPeak Power Reducer : OFF\n"
                                      "Quiet drive function : Quiet Mode\nSONVERA : ") +
                              c.reportValue + "\n");
  ASSERT_EQ(Vdu({"show", "--json"}), kExitDone);
  EXPECT_EQ(JsonOut()["settings"]["read_error_mode"],
            c.offered ? Json::parse(R"({"offered":true,"value":"perfect"})")
                      : Json::parse(R"({"offered":false,"value":null})"));

  // Set names the setting explicitly, so it fails where the mode is not offered. Restore covers
  // whatever the drive offers, so its exit code below stays kExitDone in every row.
  const int setExit = c.offered ? kExitDone : kExitNotOffered;
  EXPECT_EQ(Vdu({"set", "--read-error", "standard", "--dry-run", "--json"}), setExit);
  // In a dry run "changed" tells what a real run would do. The drive holds Perfect Mode and
  // Standard is asked for, so it is true where the mode is offered although no write was sent.
  EXPECT_EQ(JsonOut()["changed"], c.offered);
  EXPECT_EQ(ReadErrorWrites(), 0u);

  EXPECT_EQ(Vdu({"restore", "--dry-run", "--json"}), kExitDone) << captured.err;
  EXPECT_EQ(NamesReadError(JsonOut()["results"]), c.offered);
  EXPECT_EQ(ReadErrorWrites(), 0u);

  EXPECT_EQ(Vdu({"restore", "--json"}), kExitDone) << captured.err;
  EXPECT_EQ(NamesReadError(JsonOut()["results"]), c.offered);
  // The first real write of this test. The counts above it had to be 0 with nothing cleared in
  // between, which shows that neither dry run reached the drive.
  EXPECT_EQ(ReadErrorWrites(), c.offered ? 1u : 0u);

  // Held now: a second restore with --if-needed sends no write at all.
  model.ClearRequests();
  EXPECT_EQ(Vdu({"restore", "--if-needed", "--json"}), kExitDone) << captured.err;
  EXPECT_EQ(JsonOut()["changed"], false);
  EXPECT_TRUE(Writes().empty());
  ASSERT_EQ(Vdu({"restore", "--if-needed", "--dry-run", "--json"}), kExitDone);
  EXPECT_EQ(JsonOut()["changed"], false);

  // Restore has put Standard Mode on the drive where the mode is offered, so Perfect Mode is put
  // back to give the next set something to change. In an offered row that set sends one write. The
  // one with --if-needed then finds Standard held and the count, not cleared in between, stays at
  // 1.
  model.SetImageByte('E', 4, 1);
  model.SetImageByte('E', 5, 0xFE);
  model.ClearRequests();
  EXPECT_EQ(Vdu({"set", "--read-error", "standard"}), setExit);
  EXPECT_EQ(ReadErrorWrites(), c.offered ? 1u : 0u);
  EXPECT_EQ(Vdu({"set", "--read-error", "standard", "--if-needed"}), setExit);
  EXPECT_EQ(ReadErrorWrites(), c.offered ? 1u : 0u);
}

// 0 and 1 alone would not separate the two rules, because the offer and the report agree there. 2
// and 0xFF do: the report decodes a mode while the commands treat it as not offered.
INSTANTIATE_TEST_SUITE_P(ByteNine, VduReadErrorOfferTest,
                         ::testing::Values(ReadErrorOfferCase{"Zero", 0, false,
                                                              "This function is not supported"},
                                           ReadErrorOfferCase{"One", 1, true, "Perfect Mode"},
                                           ReadErrorOfferCase{"Two", 2, false, "Perfect Mode"},
                                           ReadErrorOfferCase{"FF", 0xFF, false, "Perfect Mode"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(VduTest, ADiscInTheDriveRefusesTheWrite) {
  MakerOnE();
  model.SetDisc('E', model::DiscState::DiscPresent);
  EXPECT_EQ(Vdu({"set", "--quiet", "standard", "--json"}), kExitRefused);
  EXPECT_TRUE(Writes().empty());
  const Json json = JsonOut();
  // The refusal comes before any setting is handled, so "results" is an empty array and not a list
  // of entries marked as unwritten.
  EXPECT_EQ(json["results"], Json::array());
  EXPECT_EQ(json["messages"],
            Json::parse(R"(["E: a disc is in the drive or being set up; nothing was written. )"
                        R"(Take the disc out and run the command again."])"));
}

TEST_F(VduTest, AnUnconfirmedSettingEndsWithExitFive) {
  MakerOnE();
  // The drive accepts these six writes without acting on them, so no error is returned and only
  // the read-back can show that Peak Power Reducer is still off.
  model.IgnoreWrites('E', model::WriteDoor::PeakPower, 6);
  native_hooks::SetTimeScale(0.1);  // the pause before the quiet-drive fallback
  EXPECT_EQ(Vdu({"set", "--peak-power", "on", "--read-error", "master", "--json"}),
            kExitDriveFailed);
  const Json json = JsonOut();
  // "written" means that the write was sent, and "confirmed" that the read-back agreed. The second
  // entry shows that one setting without confirmation does not stop the next: the read-error mode
  // is still written and confirmed.
  EXPECT_EQ(json["results"], Json::parse(R"([
    {"setting":"peak_power_reducer","value":"on","before":"off","written":true,"confirmed":false},
    {"setting":"read_error_mode","value":"master","before":"standard","written":true,
     "confirmed":true}])"));
  EXPECT_EQ(json["messages"][0], "Cannot setting Peak Power Reducer.");
  EXPECT_EQ(captured.err,
            "vdu: E: the drive did not confirm Peak Power Reducer. Run the command again; \"vdu "
            "show\" tells what the drive holds now.\n");
  std::size_t pprWrites = 0;
  for (const auto& w : Writes()) pprWrites += w.dataOut[0] == 0x0A;
  // As many writes as the model ignores: the program tries six times and then gives up. Only the
  // form starting with 0x0A is counted, since the read-error write is in the same record.
  EXPECT_EQ(pprWrites, 6u);
}

TEST_F(VduTest, AnUnreadableDriveEndsWithExitFive) {
  MakerOnE();
  // Wraps the model and takes its place as the device service, so that the settings read fails
  // while other requests still reach the model.
  probe::SettingsReadFault unreadable(model, 'E', 1, -1);
  SetDeviceService(&unreadable);
  EXPECT_EQ(Vdu({"show"}), kExitDriveFailed);
  EXPECT_EQ(captured.out, "Current drive setting\nunexpected error\n");
  EXPECT_EQ(captured.err,
            "vdu: E: the drive's settings could not be read. Check the drive's connection and "
            "run the command again.\n");
  EXPECT_EQ(Vdu({"set", "--quiet", "quiet"}), kExitDriveFailed);
  EXPECT_TRUE(Writes().empty());
  // The wrapper is a local object, so the service has to point at the model again before the test
  // ends; otherwise teardown could use a pointer to a destroyed object.
  SetDeviceService(&model);
}

TEST_F(VduTest, MissingRightsAreNamedWithTheFix) {
  MakerOnE();
  model.FailOpen('E', model::kSticky, kErrorAccessDenied);
  const char* kNoRights =
      "vdu: E: the drive could not be opened because vdu lacks the rights to do so. Run it from "
      "a command prompt started as an administrator.\n";
  // The same refusal is met in three ways: at a drive named by letter, during the search for the
  // maker's first drive, and while listing. All three must give the same words, so a user without
  // rights is not told that no drive exists.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show", "E:"}, std::vector<std::string>{"set", "--quiet", "quiet"},
        std::vector<std::string>{"scan"}}) {
    EXPECT_EQ(Vdu(args), kExitNoRights);
    EXPECT_EQ(captured.err, kNoRights);
  }
}

TEST_F(VduTest, AnotherWriterOfTheDriveMakesSetWaitAndGiveUp) {
  MakerOnE();
  native_hooks::SetTimeScale(0.1);  // the writer's wait is a second
  // The lock is tied to the device path, so this has to be the path vdu uses for E. Acquire(0)
  // does not wait, and the ASSERT makes sure the lock is really held before its effect is tested.
  DriveWriterLock other("\\\\.\\E:");
  ASSERT_TRUE(other.Acquire(0));
  EXPECT_EQ(Vdu({"set", "--quiet", "standard"}), kExitRefused);
  EXPECT_EQ(captured.err,
            "vdu: E: another program is changing this drive's settings; nothing was written. "
            "Wait until it has finished and run the command again.\n");
  EXPECT_EQ(Vdu({"restore"}), kExitRefused);
  // The refusal's record still tells what the drive holds.
  EXPECT_EQ(Vdu({"set", "--quiet", "standard", "--json"}), kExitRefused);
  EXPECT_EQ(JsonOut()["settings"]["quiet_mode"]["value"], "quiet");
  EXPECT_EQ(JsonOut()["results"], Json::array());
  EXPECT_TRUE(Writes().empty());
  // The same command succeeds once the lock is free, which shows that the refusals above came from
  // the lock and not from the drive or the arguments.
  other.Release();
  native_hooks::SetTimeScale(1.0);
  EXPECT_EQ(Vdu({"set", "--quiet", "standard"}), kExitDone);
}

// The dialog and vdu share the lock: the dialog's Apply says so in its own words.
TEST_F(VduTest, TheDialogsApplyWaitsForVduAndTellsTheUser) {
  MakerOnE();
  native_hooks::SetTimeScale(0.25);
  Start();
  Log();
  // Shortened once more only after the dialog has started: it now applies to Apply's wait for the
  // lock, which is expected to run out.
  native_hooks::SetTimeScale(0.1);
  DriveWriterLock other("\\\\.\\E:");
  ASSERT_TRUE(other.Acquire(0));
  model.ClearRequests();
  window->Click(IDC_APPLY);
  EXPECT_EQ(Log(),
            "Another program is changing the settings of this drive.\r\nWait until it has "
            "finished, then push the \"Apply\" button again.");
  EXPECT_FALSE(dialog->ApplySucceeded);
  EXPECT_TRUE(Writes().empty());
}

// A writer that waits for another one decides from the drive as that one left
// it: the read that decides comes after the lock.
TEST_F(VduTest, SetWaitingBehindAnotherWriterDecidesFromTheDriveAsItIsThen) {
  MakerOnE();
  DriveWriterLock other("\\\\.\\E:");
  ASSERT_TRUE(other.Acquire(0));
  // Written by the other thread and read only after join(), so it needs no lock of its own. The
  // start value -1 shows up if the run never returned a code.
  int code = -1;
  std::thread vdu([&] { code = Vdu({"set", "E", "--quiet", "performance"}); });
  while (native_hooks::WaitingWriters() == 0) std::this_thread::yield();
  // The other writer turns Peak Power Reducer ON and ends.
  model.SetImageByte('E', 17, 1);
  other.Release();
  vdu.join();
  EXPECT_EQ(code, kExitNotOffered);
  EXPECT_TRUE(RequestsWith(0xBB).empty());
  EXPECT_TRUE(Writes().empty());
}

// A settings read that brings fewer bytes than the program decides from is a
// failed read: nothing decoded from what the buffer held before.
TEST_F(VduTest, ShowOfADriveWhoseSettingsReadStopsShortFails) {
  MakerOnE();
  model::Fault fault;
  fault.kind = model::FaultKind::ShortReply;
  fault.opcode = 0x3C;
  // Opcode 0x3C serves both the identity read (byte 1 is 2) and the settings read (byte 1 is 1).
  // Narrowing the fault to 1 lets the drive still be recognised, so the test reaches the settings
  // read and does not end with a drive that was not found.
  fault.cdb1 = 0x01;
  // Sticky, so that repeated reads and the second command also get a short reply.
  fault.count = model::kSticky;
  fault.bytes = 8;
  model.AddFault('E', fault);
  EXPECT_EQ(Vdu({"show", "E"}), kExitDriveFailed);
  EXPECT_EQ(captured.out.find("Peak Power Reducer"), std::string::npos);
  EXPECT_EQ(Vdu({"set", "E", "--read-error", "master"}), kExitDriveFailed);
  EXPECT_TRUE(Writes().empty());
}

// Peak Power Reducer ON on a drive that ignores the OFF write: restore writes
// no quiet-drive mode after read-backs that show it ON still.
TEST_F(VduTest, RestoreWritesNoQuietModeWhileTheReadBacksShowPeakPowerOn) {
  MakerOnE(Image({{17, 1}}));
  // The model ignores as many writes as the program makes attempts, so that no repeated OFF write
  // takes effect and each read-back still shows ON.
  model.IgnoreWrites('E', model::WriteDoor::PeakPower, SettingAttempts);
  EXPECT_EQ(Vdu({"restore", "E"}), kExitDriveFailed);
  // The quiet-drive mode can go out in two ways: as SET CD SPEED (0xBB) or as a WRITE BUFFER
  // (0x3B) with 0xED in byte 2. Both are checked; other 0x3B writes are allowed, since the
  // attempts at Peak Power Reducer use that opcode too.
  EXPECT_TRUE(RequestsWith(0xBB).empty());
  for (const auto& r : RequestsWith(0x3B)) EXPECT_NE(r.cdb[2], 0xED);
}

struct AttentionCase {
  const char* name;
  std::uint8_t opcode;
  int cdb1;  // model::kAnyOpcode: any
  int times;
  std::vector<std::string> args;
  int exit;
  std::size_t sent;  // requests with the opcode and CDB byte 1 that reached the drive
};

void PrintTo(const AttentionCase& c, std::ostream* os) { *os << c.name; }

class VduUnitAttention : public VduTest, public ::testing::WithParamInterface<AttentionCase> {};

// UNIT ATTENTION after a reset, a power-on or a disc change hides nothing: the
// command is sent again, three times in all.
TEST_P(VduUnitAttention, IsAnsweredBySendingTheCommandAgain) {
  const AttentionCase& c = GetParam();
  MakerOnE();
  model::Fault fault;
  fault.opcode = c.opcode;
  fault.cdb1 = c.cdb1;
  fault.count = c.times;
  // Sense key 6 is UNIT ATTENTION, and code 29/00 reports a power-on or reset. The condition ends
  // after `times` answers, so the next sending of the same command gets through.
  fault.sense = {0x06, 0x29, 0x00};
  model.AddFault('E', fault);
  EXPECT_EQ(Vdu(c.args), c.exit) << captured.err;
  std::size_t sent = 0;
  for (const auto& r : RequestsWith(c.opcode)) {
    // The conditional applies to the whole "or" expression, so a request adds 1 when the row
    // accepts any byte 1 or when byte 1 matches. Without this filter the identity and settings
    // reads, which share opcode 0x3C, would be counted together.
    sent += c.cdb1 == model::kAnyOpcode || r.cdb[1] == c.cdb1 ? 1 : 0;
  }
  EXPECT_EQ(sent, c.sent);
}

const std::vector<std::string> kShowE = {"show", "E"};
// Up to two faults, the requests sent are the faults plus one. With three, the third sending is
// the last and the command fails. What failing means depends on the request: without an identity
// the drive does not count as one of the maker's, while a failed settings read is a drive failure.
INSTANTIATE_TEST_SUITE_P(
    Commands, VduUnitAttention,
    ::testing::Values(
        AttentionCase{"IdentityOnce", 0x3C, 2, 1, kShowE, kExitDone, 2},
        AttentionCase{"IdentityThreeTimes", 0x3C, 2, 3, kShowE, kExitNoSuchDrive, 3},
        AttentionCase{"SettingsReadOnce", 0x3C, 1, 1, kShowE, kExitDone, 2},
        AttentionCase{"SettingsReadTwice", 0x3C, 1, 2, kShowE, kExitDone, 3},
        AttentionCase{"SettingsReadThreeTimes", 0x3C, 1, 3, kShowE, kExitDriveFailed, 3},
        AttentionCase{"InquiryOnce", 0x12, model::kAnyOpcode, 1, kShowE, kExitDone, 2},
        AttentionCase{"SettingWriteOnce",
                      0x3B,
                      model::kAnyOpcode,
                      1,
                      {"set", "E", "--peak-power", "on"},
                      kExitDone,
                      2}),
    [](const auto& p) { return std::string(p.param.name); });

// A writer lock this user may not open is a matter of rights, not of another
// writer: its own words and exit code 3 for vdu, the rights hint in the
// dialog; nothing is written either way.
TEST_F(VduTest, AWriterLockThatRefusesTheUserIsNamedAsMissingRights) {
  MakerOnE();
  // Two refusals for the two runs that follow, set and restore. The dialog gets its own single
  // refusal later, right before Apply.
  native_hooks::DenyWriterLocks(2);
  EXPECT_EQ(Vdu({"set", "--quiet", "standard"}), kExitNoRights);
  EXPECT_EQ(captured.out, "");
  EXPECT_EQ(captured.err,
            "vdu: E: the lock that keeps two programs from writing this drive at once could not "
            "be opened because vdu lacks the rights to do so; nothing was written. Run it from a "
            "command prompt started as an administrator.\n");
  EXPECT_EQ(Vdu({"restore", "--json", "--lang", "ja"}), kExitNoRights);
  EXPECT_EQ(JsonOut()["exit_code"], kExitNoRights);
  EXPECT_TRUE(Writes().empty());

  Start();
  // Empties the log of the start-up text, so that the comparison after Apply sees the rights hint
  // alone.
  Log();
  native_hooks::DenyWriterLocks(1);
  window->Click(IDC_APPLY);
  EXPECT_EQ(Log(), LoadText(IDS_NO_RIGHTS));
  EXPECT_FALSE(dialog->ApplySucceeded);
  EXPECT_TRUE(Writes().empty());
}

// A drive another program holds: its own words and exit code 4, not "no drive
// answers there".
TEST_F(VduTest, ADriveInUseByAnotherProgramIsNamedSo) {
  MakerOnE();
  model.FailOpen('E', model::kSticky, kErrorSharingViolation);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show", "E:"},
        std::vector<std::string>{"set", "E", "--quiet", "quiet"}}) {
    EXPECT_EQ(Vdu(args), kExitRefused);
    EXPECT_EQ(captured.err,
              "vdu: E: the drive is in use by another program; nothing was sent to it. Close that "
              "program and run the command again.\n");
  }
  // Checked after both commands: the open itself fails, so no request can have followed, as the
  // message promises.
  EXPECT_TRUE(model.Requests().empty());
}

// Only a CD/DVD/BD drive that refuses the user tells of missing rights: a
// refused hard disk (as every letter but the drives refuses under Wine) is no
// reason for it.
TEST_F(VduTest, ARefusedHardDiskIsNoReasonForTheRightsMessage) {
  model.AddDrive('C', model::DeviceKind::HardDisk);
  // The same access error that ends with kExitNoRights on the optical drive E in the test of
  // missing rights. Here the refusing device is a hard disk, so scan ends normally with an empty
  // list and show reports that no drive was found.
  model.FailOpen('C', model::kSticky, kErrorAccessDenied);
  EXPECT_EQ(Vdu({"scan"}), kExitDone);
  EXPECT_EQ(captured.out, "No optical drive was found.\n");
  EXPECT_EQ(Vdu({"show"}), kExitNoSuchDrive);
  EXPECT_EQ(captured.err,
            "vdu: no drive of the maker was found. Check its connection, or run \"vdu scan\" to "
            "list the drives.\n");
}

}  // namespace
