// The configure step refuses product code that includes test code: the scan
// passes the tree as it is and fails a copy of its product folders with one
// such include added, whichever way the include is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kSource(VDU_SOURCE_DIR);

// The scan's exit status over the tree at `root`, its messages in `*log`.
int Scan(const fs::path& root, const fs::path& logFile, std::string* log) {
  const std::string command = "cmake -DVDU_SCAN_ROOT=\"" + root.string() + "\" -P \"" +
                              (kSource / "cmake" / "product-includes.cmake").string() + "\" >\"" +
                              logFile.string() + "\" 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(logFile);
  log->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return status;
}

TEST(ProductIncludes, TheTreeAsItIsPasses) {
  const fs::path log = fs::path(::testing::TempDir()) / ("includes-" + std::to_string(getpid()));
  std::string text;
  EXPECT_EQ(Scan(kSource, log, &text), 0) << text;
  fs::remove(log);
}

TEST(ProductIncludes, AnIncludeOfTestsInAProductFolderFailsTheConfigure) {
  const fs::path root =
      fs::path(::testing::TempDir()) / ("product-includes-" + std::to_string(getpid()));
  struct Case {
    const char* file;
    const char* line;
    bool refused;
  } const cases[] = {
      {"cli/main/main_linux.cpp", "#include \"tests/model/drive_model.h\"", true},
      {"platform/demo/demo_drive.h", "#include <tests/model/drive_model.h>", true},
      {"settings/rules.cpp", "  #  include \"../tests/support/env.h\"", true},
      {"ui/main_dialog.h", "#include \"tests/e2e/uidriver.h\"", true},
      // Not an include of tests/, and a test's own include: both allowed.
      {"cli/vdu.cpp", "// see tests/unit/cli for the cases", false},
      {"cli/vdu.cpp", "#include \"cli/tests_of_nothing.h\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.line);
    fs::remove_all(root);
    fs::create_directories(root);
    for (const char* folder : {"cli", "platform", "settings", "ui"}) {
      fs::copy(kSource / folder, root / folder, fs::copy_options::recursive);
    }
    {
      std::ofstream out(root / c.file, std::ios::app);
      out << "\n" << c.line << "\n";
    }
    std::string text;
    const int status = Scan(root, root / "scan.log", &text);
    if (c.refused) {
      EXPECT_NE(status, 0) << text;
      EXPECT_NE(text.find(c.file), std::string::npos) << text;
    } else {
      EXPECT_EQ(status, 0) << text;
    }
  }
  fs::remove_all(root);
}

}  // namespace
