// vdu's commands: scan, show, set and restore, over the same drive work as
// the dialog.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/drives.h"
#include "platform/threads.h"
#include "platform/writer_lock.h"
#include "res/resource.h"
#include "settings/rules.h"

namespace vdu_cli {

namespace {

// How long the end waits for a worker stuck in the drive before the program
// ends without it.
constexpr std::uint32_t kEndWaitMs = 3000;

}  // namespace

Session::Session() : ok_(AllocCommandAreas() && MakeDriveMutex()) {}

Session::~Session() {
  // A worker stuck in the drive gets a few seconds; then the program ends
  // without it (it works on its own copies, freed as it ends).
  WaitForLateWorker(kEndWaitMs);
  CloseDrive(&DriveHandle);
  OnDriveCommandDone(host);
  FreeCommandAreas();
}

int Run::Execute(Session& session, const WaitClock& clock) {
  CliHost& host = session.host;
  if (invocation_.command == Command::Scan) return Scan(host);
  std::vector<Target> targets;
  if (const int code = Await(host, clock, &targets); code != kExitDone) return code;
  if (invocation_.all) return ActOnEach(host, targets);
  if (const int code = Open(targets.front()); code != kExitDone) return code;
  return Act(host, targets.front());
}

int Run::Act(CliHost& host, const Target& target) {
  switch (invocation_.command) {
    case Command::Show:
      return Show(host, target);
    case Command::Set:
    case Command::Restore:
      return Write(host, target);
    default:
      return kExitBadCommandLine;
  }
}

int Run::ActOnEach(CliHost& host, const std::vector<Target>& targets) {
  Json drives = Json::array();
  int worst = kExitDone;
  for (const Target& target : targets) {
    Run drive(invocation_, language_);
    int code = drive.Open(target);
    if (code == kExitDone) code = drive.Act(host, target);
    CloseDrive(&DriveHandle);
    drive.exit_ = code;
    worst = std::max(worst, code);
    drives.push_back(drive.DriveJson());
    // Text: a heading line for each drive, then what it said.
    const DeviceInfo info = InfoOf(target.inquiry);
    messages_.push_back(target.drive.name + "  " + info.vendor + "  " + info.product + "  " +
                        info.revision);
    std::transform(drive.messages_.begin(), drive.messages_.end(), std::back_inserter(messages_),
                   [](const std::string& line) { return "  " + line; });
    if (!drive.error_.empty()) errors_.push_back(drive.error_);
  }
  fields_["drives"] = drives;
  exit_ = worst;
  return worst;
}

int Run::Scan(CliHost& host) {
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

bool Run::ReadImage(CliHost& host, std::array<std::uint8_t, kSettingsImageSize>* image) {
  ScopedLock lock(*DriveMutex);
  if (!core::ReadSettingsImage(host)) return false;
  std::memcpy(image->data(), InBuffer, image->size());
  return true;
}

void Run::RecordSettings(CliHost& host) {
  std::array<std::uint8_t, kSettingsImageSize> image{};
  fields_["settings"] = ReadImage(host, &image) ? SettingsJson(image.data()) : Json(nullptr);
}

int Run::Show(CliHost& host, const Target& target) {
  CliStatus status;
  const core::ReportResult report = core::ReportSettings(host, status);
  messages_ = status.Lines(language_);
  fields_["settings"] = report.read ? SettingsJson(InBuffer) : Json(nullptr);
  fields_["results"] = Json::array();
  if (!report.read) {
    return Fail(kExitDriveFailed, IDS_CLI_READ_FAILED, {Subject(target.drive.name)});
  }
  return kExitDone;
}

int Run::Check(const Target& target, const std::uint8_t* image) {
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
    const core::PeakPowerChange change = core::PeakPowerChangeOf(invocation_.peakPower);
    if (core::QuietWriteRule(offer, change) != core::QuietWrite::Allowed) {
      return Fail(kExitNotOffered, IDS_CLI_QUIET_WHILE_PPR_ON, {name});
    }
  }
  if (invocation_.readError && !offer.readErrorMode) return notOffered(IDS_CLI_NAME_READ_ERROR);
  return kExitDone;
}

int Run::Write(CliHost& host, const Target& target) {
  const std::string name = Subject(target.drive.name);
  // Held from before the read that decides to the last write: a refusal
  // reflects the drive as it is, not as another writer left it.
  DriveWriterLock writer(target.drive.path);
  if (!writer.Acquire(core::kWriterWaitMs)) {
    // Nothing was written; the settings as the drive holds them still belong in
    // the record of the refusal.
    if (invocation_.json) RecordSettings(host);
    if (writer.denied()) return Fail(kExitNoRights, IDS_CLI_WRITER_NO_RIGHTS, {name});
    return Fail(kExitRefused, IDS_CLI_WRITER_BUSY, {name});
  }
  std::array<std::uint8_t, kSettingsImageSize> image{};
  if (!ReadImage(host, &image)) return Fail(kExitDriveFailed, IDS_CLI_READ_FAILED, {name});
  fields_["settings"] = SettingsJson(image.data());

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
    if (invocation_.quiet) request.quiet = core::QuietChoice{*invocation_.quiet, invocation_.save};
    request.readErrorMode = invocation_.readError;
  }
  request.drivePath = target.drive.path;
  request.writerHeld = true;

  CliStatus status;
  core::ApplyOutcome outcome = restore ? core::RestoreFactoryDefaults(host, request, status)
                                       : core::ApplySettings(host, request, status);
  messages_ = status.Lines(language_);
  // The quiet-drive fallback writes without a read-back of its own (the
  // dialog says nothing): what the drive holds now tells whether it took.
  bool viaFallback = false;
  bool readAfter = false;
  // Only a mode that went through that door: one barred before its write was never sent.
  if (request.quiet && outcome.quietFallbackSent && ReadImage(host, &image)) {
    readAfter = true;
    fields_["settings"] = SettingsJson(image.data());
    const std::uint8_t held = image[kImageQuietMode];
    if (held == request.quiet->mode) {
      viaFallback = true;
      outcome.quiet = core::SettingResult::Confirmed;
      const bool othersFailed = outcome.peakPower == core::SettingResult::Failed ||
                                outcome.readErrorMode == core::SettingResult::Failed;
      if (!othersFailed) {
        outcome.succeeded = true;
        messages_ = {PlainLines(Text(restore ? IDS_DEFAULT_SETTING : IDS_COMPLETE, language_))};
      }
    }
  }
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
    if (viaFallback) results.back()["via"] = "fallback";
  }
  if (request.readErrorMode) {
    result("read_error_mode", ReadErrorModeName(*request.readErrorMode), outcome.readErrorMode,
           IDS_CLI_NAME_READ_ERROR);
  }
  fields_["results"] = results;
  if (invocation_.json && !readAfter) RecordSettings(host);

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

}  // namespace vdu_cli
