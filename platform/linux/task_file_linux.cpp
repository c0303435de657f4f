#include <cerrno>

#include "platform/task_file.h"

// Linux has no Task Scheduler: "vdu task-definition" is not offered.
std::string ProgramPath() { return std::string(); }

std::uint32_t WriteWholeFile(const std::string& /*path*/, const std::string& /*bytes*/) {
  return ENOSYS;
}
