#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/native/test_hooks.h"
#include "platform/task_file.h"

namespace {
std::mutex g_mutex;
// Empty: not offered, so that no run of the native vdu (a fuzzer's above all) writes files
// where its arguments say; tests that want the command set a path.
std::string g_programPath;
}  // namespace

namespace native_hooks {
void SetProgramPath(const std::string& path) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  g_programPath = path;
}
}  // namespace native_hooks

std::string ProgramPath() {
  const std::lock_guard<std::mutex> lock(g_mutex);
  return g_programPath;
}

std::uint32_t WriteWholeFile(const std::string& path, const std::string& bytes) {
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return errno != 0 ? static_cast<std::uint32_t>(errno) : EIO;
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) return errno != 0 ? static_cast<std::uint32_t>(errno) : EIO;
  return 0;
}
