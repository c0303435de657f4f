// What "vdu task-definition" needs of the system: the program's own path, which
// the scheduled task is to run, and a file written whole. Offered where a Task
// Scheduler reads the definition (Windows), and in the native build for tests.
#pragma once

#include <cstdint>
#include <string>

// The full path of the running program, UTF-8; empty where the command is not
// offered.
std::string ProgramPath();

// Writes `bytes` to the file `path` (UTF-8), replacing it: 0, or the system's
// error number.
std::uint32_t WriteWholeFile(const std::string& path, const std::string& bytes);
