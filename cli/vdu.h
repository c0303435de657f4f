// vdu, the command-line front end: the same drive work as the dialog, for
// scripts, scheduled tasks and Linux.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The documented exit codes.
enum ExitCode : int {
  kExitDone = 0,
  kExitBadCommandLine = 1,
  kExitNoSuchDrive = 2,  // no such drive, not an optical drive, not one of the maker's
  kExitNoRights = 3,
  kExitRefused = 4,       // a disc is in the drive, or another writer has it
  kExitDriveFailed = 5,   // a setting not confirmed, or a drive command failed
  kExitNotOffered = 6,    // not offered, or the panel rules forbid it; nothing written
  kExitOutputFailed = 7,  // the output could not be written; the command itself succeeded
};

// Where vdu writes: UTF-8 text, each platform shows it as its console wants.
class CliOutput {
 public:
  virtual ~CliOutput() = default;
  virtual void Out(const std::string& utf8) = 0;
  virtual void Err(const std::string& utf8) = 0;
  // True once a write of standard output failed (a closed pipe, a full disk).
  virtual bool Failed() const { return false; }
};

// What differs between the builds that run vdu.
struct CliBuild {
  // --demo: the demo drive, one of the maker's drives on E: (cli/demo.h).
  std::function<void()> startDemo;
  // The demo without --demo (VDU_DEMO in the environment), so that a program
  // that runs vdu, such as a fleet tool, can try it unchanged.
  bool demoWanted = false;
  // Keeps the demo drive's settings for the next run after the command; the
  // file that could not be written, or empty.
  std::function<std::string()> endDemo;
  // "/?" asks for help, as Windows programs take it.
  bool slashHelp = false;
  // The clock and the pause of --wait; empty: the system's. Tests run them
  // at their own pace.
  std::function<std::uint64_t()> nowMs;
  std::function<void(std::uint32_t)> sleepMs;
  // How long the machine has slept; empty: the system's.
  std::function<std::uint64_t()> asleepMs;
};

// Runs one command line (without the program's name) and returns its exit code.
int RunVdu(const std::vector<std::string>& args, const CliBuild& build, CliOutput& output);
