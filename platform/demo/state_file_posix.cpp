// The demo drive's state file where the XDG base directories say (Linux).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/demo/demo_drive.h"

namespace demo {

std::string DemoStateFile() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // The XDG rule: only an absolute path counts.
  if (state != nullptr && state[0] == '/') return std::string(state) + "/vdu/demo-drive";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/state/vdu/demo-drive";
  return "";
}

std::string DemoStatePlace() { return "~/.local/state/vdu/demo-drive"; }

bool ReadStateFile(const std::string& file, std::string* text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteStateFile(const std::string& file, const std::string& text) {
  std::error_code error;
  const std::filesystem::path path(file);
  std::filesystem::create_directories(path.parent_path(), error);
  // Written whole, then renamed into place: a run that reads it meanwhile sees
  // the old settings or the new ones, never half of them. Of two runs at once,
  // the last to end wins, as with two programs writing one drive.
  const std::string temporary = file + ".tmp-" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::trunc | std::ios::binary);
    out << text;
    out.flush();
    if (!out) {
      std::filesystem::remove(temporary, error);
      return false;
    }
  }
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

}  // namespace demo
