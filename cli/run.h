// What the parts of vdu share: one run of a command line, its texts, its
// output (text and JSON) and the drive it works on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cli/arguments.h"
#include "cli/vdu.h"
#include "discovery/discovery.h"
#include "platform/drives.h"
#include "platform/strings.h"
#include "settings/settings.h"
#include "transport/drive_command.h"

namespace vdu_cli {

using Json = nlohmann::ordered_json;

std::string Text(std::uint32_t id, UiLanguage language);
// The text of `id` with %1, %2 and %3 replaced by `values`.
std::string Format(std::uint32_t id, UiLanguage language, const std::vector<std::string>& values);
// The table's line ends are "\r\n"; a console line ends in "\n".
std::string PlainLines(std::string text);
std::vector<std::string> SplitLines(const std::string& text);
// Columns of a console: a full-width (three-byte UTF-8) character takes two.
std::size_t DisplayWidth(const std::string& utf8);

// The operations' status lines, as the dialog's log box would show them.
class CliStatus final : public StatusSink {
 public:
  void Append(std::uint32_t id) override;
  void Reset() override { ids_.clear(); }
  std::vector<std::string> Lines(UiLanguage language) const;

 private:
  std::vector<std::uint32_t> ids_;
};

class CliHost final : public CommandHost {};

// A drive's name as the subject of a message: "E:", "/dev/sg0:".
std::string Subject(const std::string& name);

struct DeviceInfo {
  std::string vendor, product, revision;
};

// INQUIRY texts: printable ASCII only, trailing blanks dropped.
std::string InquiryText(const std::array<std::uint8_t, 254>& inquiry, std::size_t first,
                        std::size_t length);
DeviceInfo InfoOf(const std::array<std::uint8_t, 254>& inquiry);
bool IsOptical(const core::DriveProbe& probe);

// The three settings of an image, as the panel offers them.
Json SettingsJson(const std::uint8_t* image);
// The version JSON names, and the line --version prints.
std::string ProgramVersion();
std::string VersionText();

// The shared records a run of drive commands needs, for as long as it runs.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool ok() const { return ok_; }

  CliHost host;

 private:
  bool ok_;
};

// One drive the command works on.
struct Target {
  DriveName drive;
  std::array<std::uint8_t, 254> inquiry{};
  std::string rowText;
};

// The clock and the pause --wait runs on.
struct WaitClock {
  std::function<std::uint64_t()> nowMs;
  std::function<void(std::uint32_t)> sleepMs;
};

// One command line's run: what it found, what it says, how it ends.
class Run {
 public:
  Run(const Invocation& invocation, UiLanguage language, std::vector<std::string> argv = {})
      : invocation_(invocation), language_(language), argv_(std::move(argv)) {}

  int Fail(int code, std::uint32_t text, const std::vector<std::string>& values = {});
  // A line on standard error before the error itself ("waited 30 seconds ...").
  void Note(std::uint32_t text, const std::vector<std::string>& values);
  // An open the device refused: rights (with what to do about them), or no device.
  int FailOpen(const DriveName& drive, std::uint32_t openError);
  int Execute(Session& session, const WaitClock& clock);
  // Help and the version: text lines, or JSON with --json.
  int Say(const std::string& text);
  void SetTrace(Json trace) { fields_["trace"] = std::move(trace); }
  // What JSON names as the command: its word, or what was given.
  void SetCommand(Json command) { command_ = std::move(command); }
  void Print(CliOutput& output) const;

 private:
  int Scan(CliHost& host);
  // The drives the command works on: the one named, or the maker's drives
  // (of one product with --model); the first of them unless --all.
  int Select(CliHost& host, std::vector<Target>* targets);
  // Select, again about once a second while --wait allows, until the drive
  // is there and ready (for a write: with no disc).
  int Await(CliHost& host, const WaitClock& clock, std::vector<Target>* targets);
  bool Ready(CliHost& host, const Target& target);
  // The drive asked for; false with the error set when it is none of the maker's.
  int Resolve(CliHost& host, Target* target);
  // Records the drive in the output and opens it.
  int Open(const Target& target);
  int Act(CliHost& host, const Target& target);
  // --all: each drive in a run of its own, the worst exit code.
  int ActOnEach(CliHost& host, const std::vector<Target>& targets);
  // The image in `image`; false when it cannot be read.
  bool ReadImage(CliHost& host, std::array<std::uint8_t, kSettingsImageSize>* image);
  // The settings as the drive holds them now, for JSON.
  void RecordSettings(CliHost& host);
  int Show(CliHost& host, const Target& target);
  // Refuses, before anything is written, what the drive or the panel would
  // not let a user pick.
  int Check(const Target& target, const std::uint8_t* image);
  int Write(CliHost& host, const Target& target);
  Json DriveJson() const;

  const Invocation& invocation_;
  UiLanguage language_;
  std::vector<std::string> argv_;
  std::vector<std::string> messages_;
  std::vector<std::string> notes_;
  std::string error_;
  int exit_ = kExitDone;
  Json fields_ = Json::object();
  Json command_ = nullptr;
  // --all: each drive's output, in text.
  std::vector<std::string> errors_;
};

}  // namespace vdu_cli
