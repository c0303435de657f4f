// A scratch directory tree for the Linux tests: fake sysfs, /dev and /etc
// roots, lock files. Removed with everything in it at the end of the test.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace linux_test {

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vdu-linux-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~TempTree() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  bool ok() const { return !root_.empty(); }
  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  // Writes `text` to `relative`, making the directories on the way.
  void Write(const std::string& relative, const std::string& text) const {
    const std::filesystem::path file = Path(relative);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  void Directory(const std::string& relative) const {
    std::filesystem::create_directories(Path(relative));
  }
  // A symbolic link at `relative` whose target text is `target`.
  void Link(const std::string& relative, const std::string& target) const {
    const std::filesystem::path link = Path(relative);
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(target, link);
  }

 private:
  std::string root_;
};

}  // namespace linux_test
