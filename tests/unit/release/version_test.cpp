// The version is written once, in CMakeLists.txt; every place that shows it
// must agree with that line, and no resource may carry a number typed by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "cli/vdu.h"
#include "res/resource.h"
#include "res/text_tables.h"
#include "tests/support/records.h"
#include "vdu_build.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The four fields of project(... VERSION a.b.c.d ...), read from the file
// itself rather than from anything CMake derived from it.
std::smatch ProjectVersion(const std::string& cmakeLists) {
  static const std::regex kProject(R"(project\(\s*\w+\s+VERSION\s+(\d+)\.(\d+)\.(\d+)\.(\d+))");
  std::smatch match;
  EXPECT_TRUE(std::regex_search(cmakeLists, match, kProject)) << "no project(... VERSION a.b.c.d)";
  return match;
}

class Version : public ::testing::Test {
 protected:
  void SetUp() override {
    cmakeLists = ReadFile(std::filesystem::path(VDU_SOURCE_DIR) / "CMakeLists.txt");
    const std::smatch v = ProjectVersion(cmakeLists);
    ASSERT_EQ(v.size(), 5u);
    full = v[1].str() + "." + v[2].str() + "." + v[3].str() + "." + v[4].str();
    // Shown as major "." minor patch: 1.0.5.5 is "1.05".
    display = v[1].str() + "." + v[2].str() + v[3].str();
  }

  std::string cmakeLists, full, display;
};

TEST_F(Version, TheGeneratedHeaderCarriesTheProjectVersion) {
  EXPECT_EQ(VDU_VERSION_TEXT, full);
  EXPECT_EQ(VDU_VERSION_DISPLAY, display);
  EXPECT_EQ(std::to_string(VDU_VERSION_MAJOR) + "." + std::to_string(VDU_VERSION_MINOR) + "." +
                std::to_string(VDU_VERSION_PATCH) + "." + std::to_string(VDU_VERSION_TWEAK),
            full);
}

TEST_F(Version, TheVersionDialogShowsItInBothLanguages) {
  for (const UiLanguage language : {UiLanguage::English, UiLanguage::Japanese}) {
    const DialogTemplateInfo* dialog = FindDialogTemplate(IDD_VERSION_DIALOG, language);
    ASSERT_NE(dialog, nullptr);
    ASSERT_GE(dialog->controlCount, 2u);
    const std::string title = dialog->controls[1].text;
    SCOPED_TRACE(title);
    ASSERT_GT(title.size(), display.size());
    EXPECT_EQ(title.substr(title.size() - display.size() - 1), " " + display);
  }
}

TEST_F(Version, VduVersionNamesItTheBuildAndTheCommit) {
  testenv::CapturedOutput captured;
  ASSERT_EQ(RunVdu({"--version"}, CliBuild{}, captured), kExitDone);
  const std::regex kBanner(
      "vdu " + std::regex_replace(full, std::regex(R"(\.)"), R"(\.)") +
      R"( \(Vantora BD Drive Utility )" +
      std::regex_replace(display, std::regex(R"(\.)"), R"(\.)") +
      R"(\)\nbuild: linux-\w+ \(test build\), commit ([0-9a-f]{7,}(-modified)?|unknown)\n)");
  EXPECT_TRUE(std::regex_match(captured.out, kBanner)) << captured.out;
  EXPECT_TRUE(captured.err.empty());
}

TEST_F(Version, BothManifestsCarryIt) {
  for (const char* name : {"app.manifest", "vdu.manifest"}) {
    const std::string manifest =
        ReadFile(std::filesystem::path(VDU_APP_MANIFEST).parent_path() / name);
    SCOPED_TRACE(name);
    EXPECT_NE(manifest.find("<assemblyIdentity "), std::string::npos);
    EXPECT_NE(manifest.find(" version=\"" + full + "\""), std::string::npos);
  }
}

TEST_F(Version, NoResourceSourceTypesAVersionByHand) {
  // A version record, manifest or dialog text with digits of its own would
  // drift from project(); they take the generated names instead.
  const std::regex kTyped(R"(\d+[.,]\d+[.,]\d+[.,]\d+|[Vv]ersion \d)");
  const std::filesystem::path res = std::filesystem::path(VDU_SOURCE_DIR) / "res";
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(res)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".rc" && ext != ".in") continue;
    const std::string text = ReadFile(entry.path());
    // The XML declaration's version="1.0" is the XML version, not ours.
    const std::string body = std::regex_replace(text, std::regex(R"(<\?xml[^>]*\?>)"), "");
    EXPECT_FALSE(std::regex_search(body, kTyped)) << entry.path();
    ++checked;
  }
  EXPECT_GE(checked, 6) << "app.rc, vdu.rc, english.rc, japanese.rc, the manifest and header";
}

TEST_F(Version, TheChangelogsTopEntryNamesIt) {
  const std::string changelog = ReadFile(std::filesystem::path(VDU_SOURCE_DIR) / "CHANGELOG.md");
  std::smatch top;
  ASSERT_TRUE(std::regex_search(changelog, top, std::regex(R"(\n## \[([^\]]+)\])")));
  EXPECT_EQ(top[1].str(), full);
}

// Ansible wants a SemVer version: the first three fields, the fourth as build
// metadata (scripts/package.sh writes the same into the collection it builds).
TEST_F(Version, TheAnsibleCollectionCarriesIt) {
  const std::string galaxy = ReadFile(std::filesystem::path(VDU_SOURCE_DIR) /
                                      "ansible/ansible_collections/vantora/bd/galaxy.yml");
  std::smatch version;
  ASSERT_TRUE(std::regex_search(galaxy, version, std::regex(R"((^|\n)version: *(\S+))")));
  const std::smatch v = ProjectVersion(cmakeLists);
  EXPECT_EQ(version[2].str(), v[1].str() + "." + v[2].str() + "." + v[3].str() + "+" + v[4].str());
}

}  // namespace
