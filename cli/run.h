// What the parts of vdu share: one run of a command line, its texts, its
// output (text and JSON) and the drive it works on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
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
const char* CommandWord(Command command);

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

// One command line's run: what it found, what it says, how it ends.
class Run {
 public:
  Run(const Invocation& invocation, UiLanguage language)
      : invocation_(invocation), language_(language) {}

  int Fail(int code, std::uint32_t text, const std::vector<std::string>& values = {});
  // An open the device refused: rights (with what to do about them), or no device.
  int FailOpen(const DriveName& drive, std::uint32_t openError);
  int Execute(Session& session);
  void Print(CliOutput& output) const;

 private:
  int Scan(CliHost& host);
  // The drive asked for, or the first of the maker's drives; opened.
  int Resolve(CliHost& host, Target* target);
  // The image in `image`; false when it cannot be read.
  bool ReadImage(CliHost& host, std::array<std::uint8_t, kSettingsImageSize>* image);
  // The settings as the drive holds them now, for JSON.
  void RecordSettings(CliHost& host);
  int Show(CliHost& host);
  // Refuses, before anything is written, what the drive or the panel would
  // not let a user pick.
  int Check(const Target& target, const std::uint8_t* image);
  int Write(CliHost& host);

  const Invocation& invocation_;
  UiLanguage language_;
  std::vector<std::string> messages_;
  std::string error_;
  int exit_ = kExitDone;
  Json fields_ = Json::object();
};

}  // namespace vdu_cli
