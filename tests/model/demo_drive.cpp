#include "tests/model/demo_drive.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace model {
namespace {

constexpr char kDemoLetter = 'E';
constexpr char kHeader[] =
    "# vdu --demo: the demo drive's settings (image bytes), kept between runs";
// The bytes the write doors change: the quiet-drive mode, the read-error mode
// (two bytes), Peak Power Reducer. The rest of the image is the drive's own.
constexpr std::size_t kKeptBytes[] = {2, 4, 5, 17};

bool IsKept(std::size_t index) {
  for (const std::size_t kept : kKeptBytes) {
    if (kept == index) return true;
  }
  return false;
}

// "N=V" lines for the kept bytes after the header; anything else, and the
// file counts as none.
bool Parse(std::istream& in, SettingsImage* image) {
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return false;
  SettingsImage read = *image;
  int found = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::size_t index = 0;
    unsigned value = 0;
    char equals = 0;
    if (!(fields >> index >> equals >> value) || equals != '=' || !fields.eof() || !IsKept(index) ||
        value > 0xFF) {
      return false;
    }
    read[index] = static_cast<std::uint8_t>(value);
    ++found;
  }
  if (found != static_cast<int>(std::size(kKeptBytes))) return false;
  *image = read;
  return true;
}

}  // namespace

std::string DemoStateFile() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/vdu/demo-drive";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/state/vdu/demo-drive";
  return "";
}

DemoDrive::DemoDrive(std::string stateFile) : file_(std::move(stateFile)) {
  DriveSpec spec = MakerDriveSpec();
  if (!file_.empty()) {
    std::ifstream in(file_);
    if (in) Parse(in, &spec.image);
  }
  loaded_ = spec.image;
  model_.AddDrive(kDemoLetter, spec);
}

bool DemoDrive::Keep() {
  if (file_.empty()) return true;
  const SettingsImage now = model_.Image(kDemoLetter);
  bool same = true;
  for (const std::size_t index : kKeptBytes) same = same && now[index] == loaded_[index];
  if (same) return true;
  std::error_code error;
  const std::filesystem::path path(file_);
  std::filesystem::create_directories(path.parent_path(), error);
  // Written whole, then renamed into place: a run that reads it meanwhile sees
  // the old settings or the new ones, never half of them. Of two runs at once,
  // the last to end wins, as with two programs writing one drive.
  const std::string temporary = file_ + ".tmp-" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << kHeader << "\n";
    for (const std::size_t index : kKeptBytes) out << index << "=" << unsigned{now[index]} << "\n";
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
  loaded_ = now;
  return true;
}

}  // namespace model
