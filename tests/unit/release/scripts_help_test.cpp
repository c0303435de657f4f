// Each script's --help is its opening comment, whole, and nothing of the
// script after it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::filesystem::path Scripts() { return std::filesystem::path(VDU_SOURCE_DIR) / "scripts"; }

// The comment lines that open the script, after its first line.
std::string OpeningComment(const std::filesystem::path& script) {
  std::ifstream in(script);
  std::string line;
  std::string comment;
  std::getline(in, line);
  while (std::getline(in, line) && line.rfind('#', 0) == 0) comment += line + "\n";
  return comment;
}

std::string HelpOf(const std::filesystem::path& script) {
  const std::string command = "bash '" + script.string() + "' --help 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    out.append(buffer.data(), got);
  pclose(pipe);
  return out;
}

TEST(ScriptsHelp, IsTheOpeningCommentWhole) {
  for (const char* name :
       {"run.sh", "test.sh", "package.sh", "check-size.sh", "fuzz.sh", "measure.sh"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path script = Scripts() / name;
    const std::string comment = OpeningComment(script);
    ASSERT_FALSE(comment.empty());
    EXPECT_EQ(HelpOf(script), comment);
  }
}

}  // namespace
