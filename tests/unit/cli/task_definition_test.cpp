// vdu task-definition: the scheduled task the Windows installer registers, as
// written to its file: the one template with this program as the command and
// the settings given in its arguments, which must reach vdu as given; and what
// it refuses before writing anything.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/task_definition.h"
#include "cli/vdu.h"
#include "platform/native/test_hooks.h"
#include "settings/settings.h"
#include "tests/support/records.h"

namespace {

namespace fs = std::filesystem;

// A path with blanks, which the task's Command element must hold as it is, without the quotes an
// argument would need.
constexpr char kProgram[] = "C:\\Program Files (x86)\\Vantora BD Drive Utility\\vdu.exe";

// Binary mode keeps the carriage returns and zero bytes of a UTF-16 file as they were written. A
// file that does not exist reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// UTF-16LE with a byte-order mark back to UTF-8 (the tests' texts stay in the BMP).
std::string FromUtf16(const std::string& bytes) {
  std::string out;
  // The text returned for a missing mark turns up in the failure message of whichever comparison
  // follows, an absent or empty file included.
  if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return "(no byte-order mark)";
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    // The low byte comes first. The casts keep bytes above 0x7F from being sign-extended into the
    // upper half of the unit.
    const unsigned unit =
        static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (unit < 0x800) {
      out += static_cast<char>(0xC0 | (unit >> 6));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      // Three bytes from 0x800 on. The file bytes C9 30 make the unit 0x30C9, which is written as
      // E3 83 89.
      out += static_cast<char>(0xE0 | (unit >> 12));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

// Gives the text of the first element of that name, still escaped as in the file. The opening tag
// has to be written without attributes to be found.
std::string ElementText(const std::string& xml, const std::string& tag) {
  const std::string open = "<" + tag + ">";
  const std::size_t start = xml.find(open);
  const std::size_t end = xml.find("</" + tag + ">");
  if (start == std::string::npos || end == std::string::npos) return "(no " + tag + ")";
  return xml.substr(start + open.size(), end - start - open.size());
}

std::string XmlUnescaped(std::string text) {
  // "&amp;" must be the last one undone. Taken first, it would turn "&amp;lt;", which stands for
  // the text "&lt;", into "&lt;" and the next round would make "<" of it.
  for (const auto& [entity, c] : {std::pair<std::string, std::string>{"&quot;", "\""},
                                  {"&lt;", "<"},
                                  {"&gt;", ">"},
                                  {"&amp;", "&"}}) {
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at)) {
      text.replace(at, entity.size(), c);
      // Goes on behind the character just put in, so "&amp;amp;" ends as "&amp;" and is not
      // unescaped a second time.
      at += c.size();
    }
  }
  return text;
}

// How a Windows program's C runtime splits its command line (the rules of
// CommandLineToArgvW), written out here apart from the code under test.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++slashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        // Backslashes are special only before a quote. Each pair gives one backslash; an odd one
        // left over makes the quote a literal character, otherwise the quote opens or closes a
        // quoted part. Three backslashes and a quote thus give one backslash and a quote, while
        // two give one backslash and a change of state.
        word.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          word += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        // With no quote behind them the backslashes all stand for themselves, as in C:\dir.
        word.append(slashes, '\\');
        // The position has to be tested again, since the run of backslashes may have ended at a
        // separating blank or at the end of the line.
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) word += line[i++];
      }
    }
    // Added even when empty: a pair of quotes with nothing between them is an argument of its own.
    words.push_back(word);
  }
  return words;
}

// Gives each test a program path and an empty folder, and runs vdu in this process. The helpers
// read the task file back from the file member at the time of the call, so a test can point that
// member elsewhere before it calls Vdu.
class TaskDefinitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The command exists only while a program path is known, so this must be set before vdu runs.
    // It is state of the whole process, which is why TearDown clears it again.
    native_hooks::SetProgramPath(kProgram);
    // The test's own name is part of the folder's, so that tests running side by side do not share
    // one. Whatever an earlier run left there is removed before the folder is made.
    dir = fs::temp_directory_path() /
          ("vdu-task-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = dir / "vdu-task.xml";
  }
  void TearDown() override {
    fs::remove_all(dir);
    native_hooks::SetProgramPath("");
  }

  int Vdu(std::vector<std::string> options) {
    std::vector<std::string> args = {"task-definition", file.string()};
    args.insert(args.end(), options.begin(), options.end());
    // Renewed for each run, so that a message from the run before cannot satisfy a check on this
    // one.
    captured = testenv::CapturedOutput{};
    return RunVdu(args, CliBuild{}, captured);
  }

  // The task's arguments as vdu.exe will receive them.
  std::vector<std::string> TaskArgv() const {
    // Undoes the layers from the outside in: encoding, element, XML escapes, then the command
    // line. Splitting before unescaping would miss quotes that are still written as entities.
    return SplitCommandLine(XmlUnescaped(ElementText(FromUtf16(ReadFile(file)), "Arguments")));
  }

  // The template's arguments, as the zip ships them.
  static std::vector<std::string> TemplateArgv() {
    std::string text = ReadFile(fs::path(VDU_SOURCE_DIR) / "packaging/windows/vdu-task.xml.in");
    // Its notes name the element too.
    for (std::size_t at = text.find("<!--"); at != std::string::npos; at = text.find("<!--")) {
      // Cuts from the start of a comment to the end of its closing "-->", which is the 3. Left in,
      // a note that names the element would be found ahead of the real one.
      text.erase(at, text.find("-->", at) + 3 - at);
    }
    return SplitCommandLine(ElementText(text, "Arguments"));
  }

  fs::path dir;
  fs::path file;
  testenv::CapturedOutput captured;
};

TEST_F(TaskDefinitionTest, WritesTheTemplateRunningThisProgramWithTheSettingsGiven) {
  // The model holds two blanks in a row, so a step that splits or squeezes the arguments without
  // regard to quoting would change it.
  ASSERT_EQ(Vdu({"--quiet", "performance", "--save", "--model", "BD-RE  VBR-1200"}), kExitDone)
      << captured.err;
  const std::string bytes = ReadFile(file);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "UTF-16LE with a byte-order mark";
  const std::string xml = FromUtf16(bytes);
  // The declaration has to name the encoding the bytes really have, and nothing may stand before
  // it.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n", 0), 0u);
  EXPECT_EQ(xml.find("<!--"), std::string::npos) << "the template's notes for hand editing";
  // The first line feed must sit right behind the first carriage return and line feed pair's
  // start; one that came earlier on its own would make the two positions differ.
  EXPECT_EQ(xml.find('\n'), xml.find("\r\n") + 1) << "Windows line ends";
  EXPECT_EQ(ElementText(xml, "Command"), kProgram);
  for (const char* kept : {"<UserId>S-1-5-18</UserId>", "<Hidden>true</Hidden>", "<BootTrigger>",
                           "<LogonTrigger>", "Kernel-PnP", "<URI>\\Vantora drive settings</URI>"}) {
    EXPECT_NE(xml.find(kept), std::string::npos) << kept;
  }

  // What the task runs is a "vdu set" of exactly these settings, on every drive, with the
  // template's other options: its sample setting is gone.
  const std::vector<std::string> argv = TaskArgv();
  Invocation run;
  ArgumentError error;
  // The arguments are judged by vdu's own parser, so the test holds however they are ordered or
  // quoted in the file.
  ASSERT_TRUE(ParseArguments(argv, ArgumentRules{}, &run, &error)) << error.text;
  EXPECT_EQ(run.command, Command::Set);
  EXPECT_TRUE(run.all);
  EXPECT_EQ(run.quiet, kQuietPerformance);
  EXPECT_TRUE(run.save);
  EXPECT_EQ(run.model, "BD-RE  VBR-1200");
  EXPECT_FALSE(run.readError.has_value()) << "the template's sample --read-error stayed";
  EXPECT_FALSE(run.peakPower.has_value());
  Invocation shipped;
  ASSERT_TRUE(ParseArguments(TemplateArgv(), ArgumentRules{}, &shipped, &error));
  // Compared with the shipped template and not with a number, so the template's wait can be
  // changed without touching this test.
  EXPECT_EQ(run.waitSeconds, shipped.waitSeconds) << "the template's wait";
  EXPECT_EQ(argv.front(), "set");
  // The settings given go in between: "set" stays the first argument and the template's last one
  // stays last.
  EXPECT_EQ(argv.back(), TemplateArgv().back());
  EXPECT_NE(captured.out.find(file.string() + " written: the task runs " + kProgram),
            std::string::npos)
      << captured.out;
}

TEST_F(TaskDefinitionTest, EveryOptionReachesVduAsGiven) {
  // Blanks, quotes, backslashes before a quote or at the end, XML's own characters and
  // Japanese, in a value of --model (the one option that takes any text).
  const std::vector<std::string> models = {"BD-RE  VBR-1200", "say \"hi\"", "C:\\dir\\", "a\\\\\"b",
                                           "<tag> & more",    "ドライブ 2", "\\\\"};
  for (const std::string& model : models) {
    ASSERT_EQ(Vdu({"--read-error", "master", "--model", model}), kExitDone)
        << model << captured.err;
    // The model went out through quoting, XML and UTF-16, and TaskArgv takes it back through all
    // three. Each run writes over the file of the one before.
    const std::vector<std::string> argv = TaskArgv();
    Invocation run;
    ArgumentError error;
    ASSERT_TRUE(ParseArguments(argv, ArgumentRules{}, &run, &error)) << model;
    EXPECT_EQ(run.model, model);
    EXPECT_EQ(run.readError, kReadErrorMaster) << model;
  }
}

TEST_F(TaskDefinitionTest, QuotedArgumentsSplitBackIntoTheSameWords) {
  // The empty word would vanish without quotes. "end\\" is the word end with one backslash: merely
  // put between quotes, that backslash would escape the closing one and the word would run on into
  // the next.
  const std::vector<std::string> words = {"plain",     "",        " ",     "two words",
                                          "tab\there", "q\"uote", "end\\", "mid\\dle",
                                          "\\\"",      "\\\\ \\", "\""};
  std::string line;
  for (const std::string& word : words) {
    // Appended in two steps: GCC 12 optimising sees an overlapping copy in
    // `const char* + std::string&&` (-Werror=restrict).
    if (!line.empty()) line += ' ';
    line += vdu_cli::QuoteArgument(word);
  }
  EXPECT_EQ(SplitCommandLine(line), words) << line;
  EXPECT_EQ(vdu_cli::QuoteArgument("--read-error"), "--read-error") << "plain words stay plain";
}

TEST_F(TaskDefinitionTest, RefusesWhatTheTaskWouldRefuseAndWritesNothing) {
  struct Case {
    std::vector<std::string> options;
    // A part of the expected error, searched for in the output and not compared as a whole.
    const char* message;
  };
  const Case cases[] = {
      {{"--read-error", "perfekt"}, "\"perfekt\" is not a value of option \"--read-error\""},
      {{}, "needs at least one of --peak-power, --quiet and --read-error"},
      {{"--save"}, "needs at least one of --peak-power, --quiet and --read-error"},
      {{"--quiet", "quiet", "--wait", "5"}, "option \"--wait\" is given twice"},
      {{"E:", "--quiet", "quiet"}, "\"E:\""},
      {{"--help"}, "the task runs \"vdu set\": \"--help\" is not one of its options"},
      {{"--version"}, "\"--version\" is not one of its options"},
      {{"--quiet", "quiet", "--demo"}, "unknown option \"--demo\""},
      {{"--quiet", "quiet", "--", "x"}, ""},
      {{"--model", "%COMPUTERNAME%", "--quiet", "quiet"}, "cannot hold a per-cent sign"},
      {{"--model", "two\nlines", "--quiet", "quiet"},
       "cannot hold a per-cent sign or a control character"},
      // Noncharacters that XML 1.0 cannot carry: schtasks would refuse the file.
      {{"--model", "BD\xEF\xBF\xBE", "--quiet", "quiet"}, "cannot hold U+FFFE or U+FFFF"},
      {{"--model", "\xEF\xBF\xBF", "--quiet", "quiet"}, "cannot hold U+FFFE or U+FFFF"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& word : c.options) shown += "[" + word + "]";
    EXPECT_EQ(Vdu(c.options), kExitBadCommandLine) << shown;
    EXPECT_NE(captured.err.find(c.message), std::string::npos) << shown << ": " << captured.err;
    EXPECT_EQ(captured.err.rfind("vdu: ", 0), 0u) << shown;
    // No case before this one may have written the file either, so if it exists, this case created
    // it: the refusal has to come before the file is opened for writing.
    EXPECT_FALSE(fs::exists(file)) << shown;
  }
}

TEST_F(TaskDefinitionTest, NeedsAFileAndSaysWhenItCannotWriteIt) {
  captured = testenv::CapturedOutput{};
  EXPECT_EQ(RunVdu({"task-definition"}, CliBuild{}, captured), kExitBadCommandLine);
  EXPECT_NE(captured.err.find("needs the file to write"), std::string::npos) << captured.err;
  captured = testenv::CapturedOutput{};
  // An option in the file's place must not be taken for a file name, so the complaint is the same
  // as with no arguments.
  EXPECT_EQ(RunVdu({"task-definition", "--read-error", "perfect"}, CliBuild{}, captured),
            kExitBadCommandLine);
  EXPECT_NE(captured.err.find("needs the file to write"), std::string::npos) << captured.err;

  // The folder is not created, while the setting is a good one. The failure is then one of
  // writing, with an exit code of its own instead of the one for a bad command line.
  file = dir / "no-such-folder" / "vdu-task.xml";
  EXPECT_EQ(Vdu({"--read-error", "perfect"}), kExitOutputFailed);
  EXPECT_NE(captured.err.find(file.string() + " could not be written"), std::string::npos)
      << captured.err;
}

TEST_F(TaskDefinitionTest, HelpTellsItOnlyWhereTheSystemOffersIt) {
  captured = testenv::CapturedOutput{};
  EXPECT_EQ(RunVdu({"task-definition", "--help"}, CliBuild{}, captured), kExitDone);
  EXPECT_NE(captured.out.find("Usage: vdu task-definition FILE SETTING..."), std::string::npos);
  captured = testenv::CapturedOutput{};
  EXPECT_EQ(RunVdu({"help"}, CliBuild{}, captured), kExitDone);
  EXPECT_NE(captured.out.find("  task-definition  FILE SETTING..."), std::string::npos);

  // Linux: no Task Scheduler, no command.
  native_hooks::SetProgramPath("");
  captured = testenv::CapturedOutput{};
  EXPECT_EQ(RunVdu({"help"}, CliBuild{}, captured), kExitDone);
  EXPECT_EQ(captured.out.find("task-definition"), std::string::npos);
  EXPECT_EQ(Vdu({"--read-error", "perfect"}), kExitBadCommandLine);
  EXPECT_NE(captured.err.find("unknown command \"task-definition\""), std::string::npos)
      << captured.err;
  EXPECT_FALSE(fs::exists(file));
}

TEST(TaskDocument, Utf16LeWithAByteOrderMark) {
  // ASCII, a two-byte and a three-byte character, one beyond the BMP, and bytes that are
  // not UTF-8 (a lone continuation byte, a cut sequence, an overlong form).
  const std::string utf8 = "A\xC3\xA9\xE3\x83\x89\xF0\x9F\x92\xBF\x80\xE3\x83Z\xC0\xAF";
  // The lengths are given because the strings hold zero bytes, at which a plain literal would end.
  // The character beyond the BMP, U+1F4BF, takes a surrogate pair: D83D and DCBF, each with its
  // low byte first.
  const std::string expected = std::string("\xFF\xFE", 2) + std::string("A\0", 2) +
                               std::string("\xE9\0", 2) + std::string("\xC9\x30", 2) +
                               std::string("\x3D\xD8\xBF\xDC", 4) + std::string("\xFD\xFF", 2) +
                               std::string("\xFD\xFF", 2) + std::string("\xFD\xFF", 2) +
                               std::string("Z\0", 2) + std::string("\xFD\xFF\xFD\xFF", 4);
  EXPECT_EQ(vdu_cli::Utf16Document(utf8), expected);
}

}  // namespace
