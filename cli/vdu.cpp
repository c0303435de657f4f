#include "cli/vdu.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "discovery/discovery.h"
#include "platform/drives.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "platform/writer_lock.h"
#include "res/resource.h"
#include "res/utf8_texts.h"
#include "settings/settings.h"
#include "transport/drive_command.h"
#include "vdu_build.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int kJsonFormatVersion = 1;
constexpr char kVersion[] = VDU_VERSION;
// How long the end waits for a worker stuck in the drive before the program
// ends without it.
constexpr std::uint32_t kEndWaitMs = 3000;

std::string Text(std::uint32_t id, UiLanguage language) {
  const char* text = FindUtf8Text(id, language);
  return text != nullptr ? text : "";
}

// The text of `id` with %1, %2 and %3 replaced by `values`.
std::string Format(std::uint32_t id, UiLanguage language, const std::vector<std::string>& values) {
  const std::string pattern = Text(id, language);
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
        pattern[i + 1] <= '3') {
      const auto index = static_cast<std::size_t>(pattern[i + 1] - '1');
      if (index < values.size()) out += values[index];
      ++i;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

// The table's line ends are "\r\n"; a console line ends in "\n".
std::string PlainLines(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The operations' status lines, as the dialog's log box would show them.
class CliStatus final : public StatusSink {
 public:
  void Append(std::uint32_t id) override {
    // Their wording names the dialog's Apply button; the command line tells
    // the same in a line of its own.
    if (id == IDS_DISC_PRESENT || id == IDS_WRITER_BUSY || id == IDS_NO_RIGHTS) return;
    ids_.push_back(id);
  }
  void Reset() override { ids_.clear(); }

  std::vector<std::string> Lines(UiLanguage language) const {
    std::string text;
    for (std::uint32_t id : ids_) text += Text(id, language);
    return SplitLines(PlainLines(text));
  }

 private:
  std::vector<std::uint32_t> ids_;
};

class CliHost final : public CommandHost {};

// A drive's name as the subject of a message: "E:", "/dev/sg0:".
std::string Subject(const std::string& name) {
  return !name.empty() && name.back() == ':' ? name : name + ":";
}

// INQUIRY texts: printable ASCII only, trailing blanks dropped.
std::string InquiryText(const std::array<std::uint8_t, 254>& inquiry, std::size_t first,
                        std::size_t length) {
  std::string text;
  for (std::size_t i = first; i < first + length; ++i) {
    const std::uint8_t b = inquiry[i];
    text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '?';
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '?')) text.pop_back();
  return text;
}

struct DeviceInfo {
  std::string vendor, product, revision;
};

DeviceInfo InfoOf(const std::array<std::uint8_t, 254>& inquiry) {
  return {InquiryText(inquiry, 8, 8), InquiryText(inquiry, 16, 16), InquiryText(inquiry, 32, 4)};
}

// Columns of a console: a full-width (three-byte UTF-8) character takes two.
std::size_t DisplayWidth(const std::string& utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    width += bytes >= 3 ? 2 : 1;
    i += bytes;
  }
  return width;
}

bool IsOptical(const core::DriveProbe& probe) {
  constexpr std::uint8_t kCdDvdDevice = 0x05;
  return probe.inquiryRead && (probe.inquiry[0] & 0x1F) == kCdDvdDevice;
}

// The three settings of an image, as the panel offers them.
Json SettingsJson(const std::uint8_t* image) {
  const core::PanelOffer offer = core::PanelOfferOf(image, "");
  Json peak = {{"offered", offer.peakPower}, {"value", nullptr}};
  if (offer.peakPower) peak["value"] = offer.peakPowerOn ? "on" : "off";
  Json quiet = {{"offered", offer.quietModes}, {"value", nullptr}};
  if (offer.quietModes && !offer.peakPowerOn)
    quiet["value"] = QuietModeName(image[kImageQuietMode]);
  Json readError = {{"offered", offer.readErrorMode}, {"value", nullptr}};
  if (offer.readErrorMode)
    readError["value"] = ReadErrorModeName(core::ReadErrorModeOfImage(image));
  return {{"peak_power_reducer", peak}, {"quiet_mode", quiet}, {"read_error_mode", readError}};
}

const char* CommandWord(Command command) {
  switch (command) {
    case Command::Scan:
      return "scan";
    case Command::Show:
      return "show";
    case Command::Set:
      return "set";
    case Command::Restore:
      return "restore";
    default:
      return nullptr;
  }
}

// The shared records a run of drive commands needs, for as long as it runs.
class Session {
 public:
  Session() : ok_(AllocCommandAreas() && MakeDriveMutex()) {}
  ~Session() {
    // A worker stuck in the drive gets a few seconds; then the program ends
    // without it (it works on its own copies, freed as it ends).
    WaitForLateWorker(kEndWaitMs);
    CloseDrive(&DriveHandle);
    OnDriveCommandDone(host);
    FreeCommandAreas();
  }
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

class Run {
 public:
  Run(const Invocation& invocation, UiLanguage language)
      : invocation_(invocation), language_(language) {}

  int Fail(int code, std::uint32_t text, const std::vector<std::string>& values = {}) {
    error_ = Format(text, language_, values);
    exit_ = code;
    return code;
  }

  // An open the device refused: rights (with what to do about them), or no device.
  int FailOpen(const DriveName& drive, std::uint32_t openError) {
    const std::string subject = Subject(drive.name);
    if (openError == kErrorSharingViolation) {
      return Fail(kExitRefused, IDS_CLI_DRIVE_IN_USE, {subject});
    }
    if (openError != kErrorAccessDenied) {
      return Fail(kExitNoSuchDrive, IDS_CLI_NO_SUCH_DRIVE, {subject});
    }
    std::string owner, group;
    if (DeviceOwner(drive, &owner, &group)) {
      return Fail(kExitNoRights, IDS_CLI_NO_RIGHTS_NODE, {subject, owner, group});
    }
    return Fail(kExitNoRights, IDS_CLI_NO_RIGHTS, {subject});
  }

  int Execute(Session& session) {
    switch (invocation_.command) {
      case Command::Scan:
        return Scan(session.host);
      case Command::Show:
        return Show(session.host);
      case Command::Set:
      case Command::Restore:
        return Write(session.host);
      default:
        return kExitBadCommandLine;
    }
  }

  void Print(CliOutput& output) const {
    if (!error_.empty()) output.Err("vdu: " + error_ + "\n");
    if (!invocation_.json) {
      for (const std::string& line : messages_) output.Out(line + "\n");
      return;
    }
    Json json;
    json["json_format_version"] = kJsonFormatVersion;
    const char* command = CommandWord(invocation_.command);
    json["command"] = command != nullptr ? Json(command) : Json(nullptr);
    json["exit_code"] = exit_;
    Json messages(messages_);
    if (!error_.empty()) messages.push_back(error_);
    json["messages"] = messages;
    for (const auto& [key, value] : fields_.items()) json[key] = value;
    output.Out(json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  }

 private:
  int Scan(CliHost& host) {
    Json drives = Json::array();
    std::vector<std::array<std::string, 6>> rows;
    bool refusedAny = false;
    DriveName refused;
    std::string silent;  // the devices that kept a command past its wait
    for (const DriveName& drive : CandidateDrives()) {
      const core::DriveProbe probe = core::ExamineDrive(host, drive, true);
      if (!probe.opened) {
        if (probe.openError == kErrorAccessDenied && !refusedAny && IsCdromDrive(drive)) {
          refusedAny = true;
          refused = drive;
        }
        continue;
      }
      if (!probe.answering) {
        silent += (silent.empty() ? "" : ", ") + Subject(drive.name);
        drives.push_back({{"device", drive.name}, {"answering", false}});
        continue;
      }
      if (!probe.family && !IsOptical(probe)) continue;
      // "present" also stands for a drive that gives no clear answer.
      bool disc = true;
      DriveHandle = OpenDrivePath(drive.path.c_str());
      if (DriveHandle != kInvalidDeviceHandle) disc = core::QueryMediaBusy(host);
      CloseDrive(&DriveHandle);
      const DeviceInfo info = InfoOf(probe.inquiry);
      drives.push_back({{"device", drive.name},
                        {"vendor", info.vendor},
                        {"product", info.product},
                        {"revision", info.revision},
                        {"family", probe.family},
                        {"disc", disc ? "present" : "none"}});
      rows.push_back({drive.name, info.vendor, info.product, info.revision,
                      Text(probe.family ? IDS_CLI_MAKERS_DRIVE : IDS_CLI_OTHER_DRIVE, language_),
                      Text(disc ? IDS_CLI_DISC : IDS_CLI_NO_DISC, language_)});
    }
    fields_["drives"] = drives;
    if (rows.empty()) {
      if (!silent.empty()) return Fail(kExitDriveFailed, IDS_CLI_NOT_ANSWERING, {silent});
      if (refusedAny) return FailOpen(refused, kErrorAccessDenied);
      messages_.push_back(Text(IDS_CLI_NO_OPTICAL_DRIVE, language_));
      return kExitDone;
    }
    // Columns as wide as their widest entry (at least the INQUIRY field's
    // width), two blanks apart; the last one unpadded.
    std::array<std::size_t, 6> width = {0, 8, 16, 4, 0, 0};
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        width[i] = std::max(width[i], DisplayWidth(row[i]));
      }
    }
    for (const auto& row : rows) {
      std::string line;
      for (std::size_t i = 0; i + 1 < row.size(); ++i) {
        line += row[i] + std::string(width[i] - DisplayWidth(row[i]) + 2, ' ');
      }
      messages_.push_back(line + row.back());
    }
    if (!silent.empty()) return Fail(kExitDriveFailed, IDS_CLI_NOT_ANSWERING, {silent});
    return kExitDone;
  }

  // The drive asked for, or the first of the maker's drives; opened.
  int Resolve(CliHost& host, Target* target) {
    if (!invocation_.drive.empty()) {
      DriveName drive;
      if (!ParseDriveName(invocation_.drive, &drive)) {
        return Fail(kExitBadCommandLine, IDS_CLI_BAD_DRIVE_NAME,
                    {invocation_.drive, DriveNameExample()});
      }
      const core::DriveProbe probe = core::ExamineDrive(host, drive, true);
      if (!probe.opened) return FailOpen(drive, probe.openError);
      if (!probe.family) {
        const std::string subject = Subject(drive.name);
        if (IsOptical(probe)) return Fail(kExitNoSuchDrive, IDS_CLI_NOT_MAKERS, {subject});
        return Fail(kExitNoSuchDrive,
                    probe.inquiryRead ? IDS_CLI_NOT_OPTICAL : IDS_CLI_NO_SUCH_DRIVE, {subject});
      }
      *target = {drive, probe.inquiry, core::RowText(drive.name, probe.inquiry)};
    } else {
      const core::Discovery found = core::DiscoverDrives(host, CandidateDrives());
      if (found.drives.empty()) {
        if (found.accessDenied) return FailOpen(found.refused, kErrorAccessDenied);
        return Fail(kExitNoSuchDrive, IDS_CLI_NO_MAKERS_DRIVE);
      }
      const core::FoundDrive& first = found.drives.front();
      *target = {first.drive, first.inquiry, first.rowText};
    }
    const DeviceInfo info = InfoOf(target->inquiry);
    fields_["device"] = target->drive.name;
    fields_["vendor"] = info.vendor;
    fields_["product"] = info.product;
    fields_["revision"] = info.revision;
    std::uint32_t openError = 0;
    DriveHandle = OpenDrivePath(target->drive.path.c_str(), &openError);
    if (DriveHandle == kInvalidDeviceHandle) return FailOpen(target->drive, openError);
    return kExitDone;
  }

  // The image in `image`; false when it cannot be read.
  bool ReadImage(CliHost& host, std::array<std::uint8_t, kSettingsImageSize>* image) {
    ScopedLock lock(*DriveMutex);
    if (!core::ReadSettingsImage(host)) return false;
    std::memcpy(image->data(), InBuffer, image->size());
    return true;
  }

  // The settings as the drive holds them now, for JSON.
  void RecordSettings(CliHost& host) {
    std::array<std::uint8_t, kSettingsImageSize> image{};
    fields_["settings"] = ReadImage(host, &image) ? SettingsJson(image.data()) : Json(nullptr);
  }

  int Show(CliHost& host) {
    Target target;
    if (const int code = Resolve(host, &target); code != kExitDone) return code;
    CliStatus status;
    const core::ReportResult report = core::ReportSettings(host, status);
    messages_ = status.Lines(language_);
    fields_["settings"] = report.read ? SettingsJson(InBuffer) : Json(nullptr);
    if (!report.read) {
      return Fail(kExitDriveFailed, IDS_CLI_READ_FAILED, {Subject(target.drive.name)});
    }
    return kExitDone;
  }

  // Refuses, before anything is written, what the drive or the panel would
  // not let a user pick.
  int Check(const Target& target, const std::uint8_t* image) {
    const core::PanelOffer offer = core::PanelOfferOf(image, target.rowText);
    const std::string name = Subject(target.drive.name);
    const auto notOffered = [&](std::uint32_t what) {
      return Fail(kExitNotOffered, IDS_CLI_NOT_OFFERED, {name, Text(what, language_)});
    };
    if (invocation_.peakPower && !offer.peakPower) return notOffered(IDS_CLI_NAME_PPR);
    if (invocation_.quiet) {
      if (!offer.quietModes) return notOffered(IDS_CLI_NAME_QUIET);
      if (*invocation_.quiet == kQuietPersistent && !offer.persistentQuiet) {
        return notOffered(IDS_CLI_NAME_PERSISTENT);
      }
      const bool pprOnAfter = invocation_.peakPower ? *invocation_.peakPower : offer.peakPowerOn;
      if (pprOnAfter) return Fail(kExitNotOffered, IDS_CLI_QUIET_WHILE_PPR_ON, {name});
    }
    if (invocation_.readError && !offer.readErrorMode) return notOffered(IDS_CLI_NAME_READ_ERROR);
    return kExitDone;
  }

  int Write(CliHost& host) {
    Target target;
    if (const int code = Resolve(host, &target); code != kExitDone) return code;
    const std::string name = Subject(target.drive.name);
    // Held from before the read that decides to the last write: a refusal
    // reflects the drive as it is, not as another writer left it.
    DriveWriterLock writer(target.drive.path);
    if (!writer.Acquire(core::kWriterWaitMs)) {
      if (writer.denied()) return Fail(kExitNoRights, IDS_CLI_WRITER_NO_RIGHTS, {name});
      return Fail(kExitRefused, IDS_CLI_WRITER_BUSY, {name});
    }
    std::array<std::uint8_t, kSettingsImageSize> image{};
    if (!ReadImage(host, &image)) return Fail(kExitDriveFailed, IDS_CLI_READ_FAILED, {name});

    const bool restore = invocation_.command == Command::Restore;
    core::ApplyRequest request;
    if (restore) {
      if (!core::PanelOfferOf(image.data(), target.rowText).restore) {
        return Fail(kExitNotOffered, IDS_CLI_NO_RESTORE, {name});
      }
      request = core::FactoryDefaults(core::FlagsOfImage(image.data()));
    } else {
      if (const int code = Check(target, image.data()); code != kExitDone) return code;
      if (invocation_.peakPower) {
        request.peakPower = core::PeakPowerChoice{*invocation_.peakPower, invocation_.save};
      }
      if (invocation_.quiet)
        request.quiet = core::QuietChoice{*invocation_.quiet, invocation_.save};
      request.readErrorMode = invocation_.readError;
    }
    request.drivePath = target.drive.path;
    request.writerHeld = true;

    CliStatus status;
    const core::ApplyOutcome outcome = restore ? core::RestoreFactoryDefaults(host, request, status)
                                               : core::ApplySettings(host, request, status);
    messages_ = status.Lines(language_);
    Json results = Json::array();
    std::vector<std::string> unconfirmed;
    const auto result = [&](const char* setting, const std::string& value, core::SettingResult r,
                            std::uint32_t what) {
      if (r == core::SettingResult::NotWritten) return;
      results.push_back({{"setting", setting},
                         {"value", value},
                         {"confirmed", r == core::SettingResult::Confirmed}});
      if (r == core::SettingResult::Failed) unconfirmed.push_back(Text(what, language_));
    };
    if (request.peakPower) {
      result("peak_power_reducer", request.peakPower->on ? "on" : "off", outcome.peakPower,
             IDS_CLI_NAME_PPR);
    }
    if (request.quiet) {
      result("quiet_mode", QuietModeName(request.quiet->mode), outcome.quiet, IDS_CLI_NAME_QUIET);
    }
    if (request.readErrorMode) {
      result("read_error_mode", ReadErrorModeName(*request.readErrorMode), outcome.readErrorMode,
             IDS_CLI_NAME_READ_ERROR);
    }
    fields_["results"] = results;
    if (invocation_.json) RecordSettings(host);

    if (outcome.writerDenied) return Fail(kExitNoRights, IDS_CLI_WRITER_NO_RIGHTS, {name});
    if (outcome.writerBusy) return Fail(kExitRefused, IDS_CLI_WRITER_BUSY, {name});
    if (outcome.discPresent) return Fail(kExitRefused, IDS_CLI_DISC_PRESENT, {name});
    if (!unconfirmed.empty()) {
      std::string what;
      for (const std::string& setting : unconfirmed) what += (what.empty() ? "" : ", ") + setting;
      return Fail(kExitDriveFailed, IDS_CLI_NOT_CONFIRMED, {name, what});
    }
    if (!outcome.succeeded) return Fail(kExitDriveFailed, IDS_CLI_COMMAND_FAILED, {name});
    return kExitDone;
  }

  const Invocation& invocation_;
  UiLanguage language_;
  std::vector<std::string> messages_;
  std::string error_;
  int exit_ = kExitDone;
  Json fields_ = Json::object();
};

std::string HelpText(UiLanguage language, bool demoAvailable) {
  std::string text = Text(IDS_CLI_USAGE, language) + Text(IDS_CLI_COMMANDS, language) +
                     Format(IDS_CLI_OPTIONS, language, {DriveNameExample()});
  if (demoAvailable) text += Text(IDS_CLI_DEMO_OPTION, language);
  text += Text(IDS_CLI_EXIT_CODES, language);
  return PlainLines(text);
}

}  // namespace

int RunVdu(const std::vector<std::string>& args, const CliBuild& build, CliOutput& output) {
  Invocation invocation;
  ArgumentError argumentError;
  const bool parsed =
      ParseArguments(args, static_cast<bool>(build.startDemo), &invocation, &argumentError);
  const UiLanguage language = invocation.language.value_or(SystemUiLanguage());
  Run run(invocation, language);
  if (!parsed) {
    const int code = run.Fail(kExitBadCommandLine, argumentError.text, argumentError.values);
    run.Print(output);
    return code;
  }
  if (invocation.command == Command::Help) {
    output.Out(HelpText(language, static_cast<bool>(build.startDemo)));
    return kExitDone;
  }
  if (invocation.command == Command::Version) {
    output.Out(VDU_VERSION_BANNER);
    return kExitDone;
  }
  if (invocation.demo) build.startDemo();
  int code = kExitDone;
  {
    Session session;
    code = session.ok() ? run.Execute(session) : run.Fail(kExitDriveFailed, IDS_CLI_OUT_OF_MEMORY);
  }
  run.Print(output);
  return code;
}
