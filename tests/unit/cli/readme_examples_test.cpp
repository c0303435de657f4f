// README's vdu examples are the demo's real output: each "$ vdu ..." line
// between the examples markers runs against the demo (one of the maker's
// drives on E:, as every vdu plays it with --demo) and prints exactly the
// lines that follow it; "$ echo $?" prints the exit code before it. The runs
// follow each other as a user's do: the demo drive keeps what each one set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/vdu.h"
#include "platform/demo/demo_drive.h"
#include "platform/device.h"
#include "tests/support/env.h"

namespace {

constexpr char kBegin[] = "<!-- vdu-examples:begin -->";
constexpr char kEnd[] = "<!-- vdu-examples:end -->";

struct Example {
  std::string command;  // after "$ "
  std::string output;
};

// What a terminal shows: both streams in the order they were written.
class Terminal final : public CliOutput {
 public:
  void Out(const std::string& utf8) override { text += utf8; }
  void Err(const std::string& utf8) override { text += utf8; }
  std::string text;
};

std::vector<Example> ExamplesOf(const std::string& readme) {
  std::vector<Example> examples;
  std::size_t at = 0;
  while ((at = readme.find(kBegin, at)) != std::string::npos) {
    const std::size_t end = readme.find(kEnd, at);
    if (end == std::string::npos) break;
    std::istringstream block(readme.substr(at, end - at));
    at = end;
    std::string line;
    while (std::getline(block, line)) {
      if (line.rfind("$ ", 0) == 0) {
        examples.push_back({line.substr(2), ""});
      } else if (!examples.empty() && line.rfind("```", 0) != 0) {
        examples.back().output += line + "\n";
      } else if (line.rfind("```", 0) == 0 && !examples.empty()) {
        // A fence ends the example before it.
        examples.push_back({"", ""});
      }
    }
  }
  std::vector<Example> runs;
  for (const Example& e : examples) {
    if (!e.command.empty()) runs.push_back(e);
  }
  return runs;
}

// Words as a POSIX shell splits them: blanks apart, double quotes kept together.
std::vector<std::string> Words(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (const char c : command) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// The times in a trace differ from run to run.
std::string WithoutTimes(const std::string& text) {
  static const std::regex kTime("[0-9]+\\.[0-9]{3} ms");
  return std::regex_replace(text, kTime, "T ms");
}

class ReadmeExamples : public ::testing::Test {
 protected:
  void SetUp() override {
    testenv::ResetSharedRecords();
    setenv("LC_ALL", "C", 1);
  }
  void TearDown() override {
    SetDeviceService(nullptr);
    unsetenv("LC_ALL");
  }
};

TEST_F(ReadmeExamples, AreTheDemosRealOutput) {
  std::ifstream file(std::string(VDU_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(file) << "README.md";
  std::stringstream readme;
  readme << file.rdbuf();
  const std::vector<Example> examples = ExamplesOf(readme.str());
  ASSERT_GE(examples.size(), 5u) << "the markers " << kBegin << " and " << kEnd;

  // README shows the runs from a fresh state file: the factory settings.
  // Its own file: other builds' test runs share the folder.
  const std::string stateFile =
      ::testing::TempDir() + "readme-demo-drive-" + std::to_string(getpid());
  std::remove(stateFile.c_str());
  int lastExit = 0;
  std::size_t runs = 0;
  for (const Example& example : examples) {
    SCOPED_TRACE("$ " + example.command);
    if (example.command == "echo $?") {
      EXPECT_EQ(example.output, std::to_string(lastExit) + "\n");
      continue;
    }
    std::vector<std::string> words = Words(example.command);
    ASSERT_FALSE(words.empty());
    ASSERT_EQ(words.front(), "vdu");
    words.erase(words.begin());
    if (words.empty() || words.front() != "--demo") words.insert(words.begin(), "--demo");
    // Each run starts the demo as the program does, from what the run before
    // kept in the state file.
    std::unique_ptr<demo::DemoDrive> demo;
    CliBuild build;
    build.startDemo = [&demo, &stateFile] {
      demo = std::make_unique<demo::DemoDrive>(stateFile);
      demo::PlayDemoDrive(*demo);
    };
    build.endDemo = [&demo] { return demo->Keep() ? std::string() : demo->StateFile(); };
    Terminal terminal;
    lastExit = RunVdu(words, build, terminal);
    SetDeviceService(nullptr);
    EXPECT_EQ(WithoutTimes(terminal.text), WithoutTimes(example.output));
    ++runs;
  }
  EXPECT_GE(runs, 5u);
  std::remove(stateFile.c_str());
}

}  // namespace
