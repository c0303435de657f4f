// vdu's commands: scan, show, set and restore, over the same drive work as
// the dialog.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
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
  if (invocation_.waitSeconds) {
    deadline_ = clock.nowMs() + static_cast<std::uint64_t>(*invocation_.waitSeconds) * 1000;
  }
  std::vector<Target> targets;
  if (const int code = Await(host, clock, &targets); code != kExitDone) return code;
  if (invocation_.all) return ActOnEach(host, clock, targets);
  int code = kExitDone;
  WhenReady(host, clock, targets, [&](std::size_t, Readiness readiness) {
    code = Finish(host, targets.front(), readiness);
  });
  return code;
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

int Run::ActOnEach(CliHost& host, const WaitClock& clock, const std::vector<Target>& targets) {
  // Each drive is written as soon as nothing keeps it back, and told in the
  // order found.
  std::vector<std::unique_ptr<Run>> runs;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    runs.push_back(std::make_unique<Run>(invocation_, language_));
  }
  WhenReady(host, clock, targets, [&](std::size_t i, Readiness readiness) {
    Run& drive = *runs[i];
    drive.exit_ = drive.Finish(host, targets[i], readiness);
    CloseDrive(&DriveHandle);
    // What the wait says belongs to the whole run.
    notes_.insert(notes_.end(), drive.notes_.begin(), drive.notes_.end());
    drive.notes_.clear();
  });
  Json drives = Json::array();
  int worst = kExitDone;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Run& drive = *runs[i];
    worst = std::max(worst, drive.exit_);
    changed_ = changed_ || drive.changed_;
    drives.push_back(drive.DriveJson());
    // Text: a heading line for each drive (as the run last identified it:
    // another may have taken its name during a wait), then what it said.
    const DeviceInfo found = InfoOf(targets[i].inquiry);
    const auto field = [&](const char* key, const std::string& otherwise) {
      return drive.fields_.contains(key) ? drive.fields_[key].get<std::string>() : otherwise;
    };
    messages_.push_back(targets[i].drive.name + "  " + field("vendor", found.vendor) + "  " +
                        field("product", found.product) + "  " + field("revision", found.revision));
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

Plan Run::PlanFor(const Target& target, const std::uint8_t* image) const {
  Plan plan;
  const std::string name = Subject(target.drive.name);
  const core::PanelOffer offer = core::PanelOfferOf(image, target.rowText);
  // Why not, or nothing: the first thing the drive or the panel would refuse.
  std::uint32_t refusal = 0;
  std::uint32_t what = 0;
  if (invocation_.command == Command::Restore) {
    if (!offer.restore) refusal = IDS_CLI_NO_RESTORE;
  } else if (invocation_.peakPower && !offer.peakPower) {
    what = IDS_CLI_NAME_PPR;
  } else if (invocation_.quiet && !offer.quietModes) {
    what = IDS_CLI_NAME_QUIET;
  } else if (invocation_.quiet && *invocation_.quiet == kQuietPersistent &&
             !offer.persistentQuiet) {
    what = IDS_CLI_NAME_PERSISTENT;
  } else if (invocation_.quiet &&
             core::QuietWriteRule(offer, core::PeakPowerChangeOf(invocation_.peakPower)) !=
                 core::QuietWrite::Allowed) {
    refusal = IDS_CLI_QUIET_WHILE_PPR_ON;
  } else if (invocation_.readError && !offer.readErrorMode) {
    what = IDS_CLI_NAME_READ_ERROR;
  }
  if (what != 0) {
    plan.code = kExitNotOffered;
    plan.text = IDS_CLI_NOT_OFFERED;
    plan.values = {name, Text(what, language_)};
    return plan;
  }
  if (refusal != 0) {
    plan.code = kExitNotOffered;
    plan.text = refusal;
    plan.values = {name};
    return plan;
  }
  if (invocation_.command == Command::Restore) {
    plan.named = core::FactoryDefaults(core::FlagsOfOffer(offer));
  } else {
    if (invocation_.peakPower) {
      plan.named.peakPower = core::PeakPowerChoice{*invocation_.peakPower, invocation_.save};
    }
    if (invocation_.quiet) {
      plan.named.quiet = core::QuietChoice{*invocation_.quiet, invocation_.save};
    }
    plan.named.readErrorMode = invocation_.readError;
  }
  plan.named.drivePath = target.drive.path;
  if (invocation_.ifNeeded) plan.held = core::HeldOf(image, plan.named);
  return plan;
}

namespace {

// One setting a plan names, as the output tells it.
struct NamedSetting {
  const char* key = nullptr;  // in JSON
  const char* value = nullptr;
  std::uint32_t name = 0;       // in an error line
  std::uint32_t label = 0;      // the report's label ...
  std::uint32_t valueText = 0;  // ... and value
  bool save = false;
  bool held = false;
  core::SettingResult result = core::SettingResult::NotWritten;
  bool sent = false;
};

// At most the three settings, in the order they are written.
struct NamedSettings {
  std::array<NamedSetting, 3> items{};
  std::size_t count = 0;
  void push_back(const NamedSetting& setting) { items[count++] = setting; }
  const NamedSetting* begin() const { return items.data(); }
  const NamedSetting* end() const { return items.data() + count; }
};

NamedSettings SettingsOf(const Plan& plan, const core::ApplyOutcome& outcome) {
  NamedSettings settings;
  const core::ApplyRequest& named = plan.named;
  if (named.peakPower) {
    settings.push_back(
        {"peak_power_reducer", named.peakPower->on ? "on" : "off", IDS_CLI_NAME_PPR, IDS_PPR_LABEL,
         static_cast<std::uint32_t>(named.peakPower->on ? IDS_PPR_ON : IDS_PPR_OFF),
         named.peakPower->save, plan.held.peakPower, outcome.peakPower, outcome.peakPowerSent});
  }
  if (named.quiet) {
    settings.push_back({"quiet_mode", QuietModeName(named.quiet->mode), IDS_CLI_NAME_QUIET,
                        IDS_QUIET_LABEL, core::QuietModeText(named.quiet->mode), named.quiet->save,
                        plan.held.quiet, outcome.quiet, outcome.quietSent});
  }
  if (named.readErrorMode) {
    settings.push_back({"read_error_mode", ReadErrorModeName(*named.readErrorMode),
                        IDS_CLI_NAME_READ_ERROR, IDS_SONVERA_LABEL,
                        core::ReadErrorModeText(*named.readErrorMode), false,
                        plan.held.readErrorMode, outcome.readErrorMode, outcome.readErrorModeSent});
  }
  return settings;
}

}  // namespace

std::string Run::SettingLine(std::uint32_t text, std::uint32_t label,
                             std::uint32_t valueText) const {
  return Format(text, language_, {Text(label, language_) + Text(valueText, language_)});
}

int Run::Write(CliHost& host, const Target& target) {
  const std::string name = Subject(target.drive.name);
  // Held from before the read that decides to the last write: a refusal
  // reflects the drive as it is, not as another writer left it. A dry run
  // writes nothing and keeps no writer waiting.
  DriveWriterLock writer(target.drive.path);
  if (!invocation_.dryRun && !writer.Acquire(core::kWriterWaitMs)) {
    // Nothing was written; the settings as the drive holds them still belong in
    // the record of the refusal.
    if (invocation_.json) RecordSettings(host);
    if (writer.denied()) return Fail(kExitNoRights, IDS_CLI_WRITER_NO_RIGHTS, {name});
    return Fail(kExitRefused, IDS_CLI_WRITER_BUSY, {name});
  }
  std::array<std::uint8_t, kSettingsImageSize> image{};
  if (!ReadImage(host, &image)) return Fail(kExitDriveFailed, IDS_CLI_READ_FAILED, {name});
  fields_["settings"] = SettingsJson(image.data());
  // "settings" ends as the drive holds them after the writes; each result
  // keeps what the read that decided found, for a before-and-after.
  const Json before = fields_["settings"];

  const Plan plan = PlanFor(target, image.data());
  if (plan.code != kExitDone) return Fail(plan.code, plan.text, plan.values);
  if (invocation_.dryRun) return DryRun(host, target, plan, before);
  core::ApplyRequest request = plan.ToWrite();
  request.writerHeld = true;
  const bool restore = invocation_.command == Command::Restore;

  CliStatus status;
  core::ApplyOutcome outcome;
  // Nothing left to write: no disc check either, the drive receives reads only.
  if (!core::NothingToWrite(request)) {
    outcome = restore ? core::RestoreFactoryDefaults(host, request, status)
                      : core::ApplySettings(host, request, status);
  }
  std::vector<std::string> lines = status.Lines(language_);
  // The dialog's line says a disc is in; the probe did not say so in time.
  if (outcome.mediaNotKnown) lines.clear();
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
        lines = {PlainLines(Text(restore ? IDS_DEFAULT_SETTING : IDS_COMPLETE, language_))};
      }
    }
  }
  // A drive written again after a sleep keeps what its first write did.
  changed_ = changed_ || outcome.peakPowerSent || outcome.quietSent || outcome.readErrorModeSent;
  // A refusal leaves every setting as it was, and names none.
  const bool refused = outcome.writerDenied || outcome.writerBusy || outcome.discPresent;
  std::vector<std::string> unconfirmed;
  static const Plan kNothing;
  Tell(refused ? kNothing : plan, outcome, viaFallback, before, &unconfirmed);
  messages_.insert(messages_.end(), lines.begin(), lines.end());
  if (invocation_.json && !readAfter) RecordSettings(host);

  if (outcome.writerDenied) return Fail(kExitNoRights, IDS_CLI_WRITER_NO_RIGHTS, {name});
  if (outcome.writerBusy) return Fail(kExitRefused, IDS_CLI_WRITER_BUSY, {name});
  // Not known is not a disc: 5, as for any drive that did not answer in time
  // (a script retries it, where 4 tells it to wait for the disc).
  if (outcome.mediaNotKnown) return Fail(kExitDriveFailed, IDS_CLI_MEDIA_NOT_KNOWN, {name});
  if (outcome.discPresent) return Fail(kExitRefused, IDS_CLI_DISC_PRESENT, {name});
  if (!unconfirmed.empty()) {
    std::string what;
    for (const std::string& setting : unconfirmed) what += (what.empty() ? "" : ", ") + setting;
    return Fail(kExitDriveFailed, IDS_CLI_NOT_CONFIRMED, {name, what});
  }
  if (!core::NothingToWrite(request) && !outcome.succeeded) {
    return Fail(kExitDriveFailed, IDS_CLI_COMMAND_FAILED, {name});
  }
  return kExitDone;
}

int Run::DryRun(CliHost& host, const Target& target, const Plan& plan, const Json& before) {
  const bool anyWrite = !core::NothingToWrite(plan.ToWrite());
  // The check a write makes before its first command: no disc in the drive.
  const core::Media media = anyWrite ? core::ProbeMedia(host) : core::Media::None;
  if (media == core::Media::NotKnown) {
    return Fail(kExitDriveFailed, IDS_CLI_MEDIA_NOT_KNOWN, {Subject(target.drive.name)});
  }
  if (media == core::Media::Disc) {
    return Fail(kExitRefused, IDS_CLI_DISC_PRESENT, {Subject(target.drive.name)});
  }
  changed_ = anyWrite;
  Tell(plan, {}, false, before, nullptr);
  messages_.push_back(Text(IDS_CLI_DRY_RUN, language_));
  return kExitDone;
}

void Run::Tell(const Plan& plan, const core::ApplyOutcome& outcome, bool viaFallback,
               const Json& before, std::vector<std::string>* unconfirmed) {
  const bool dry = unconfirmed == nullptr;
  messages_.clear();
  Json results = Json::array();
  for (const NamedSetting& setting : SettingsOf(plan, outcome)) {
    if (!dry && !setting.held && setting.result == core::SettingResult::NotWritten) continue;
    const std::uint32_t text = setting.held   ? IDS_CLI_HELD
                               : !dry         ? 0
                               : setting.save ? IDS_CLI_WOULD_WRITE_SAVED
                                              : IDS_CLI_WOULD_WRITE;
    if (text != 0) messages_.push_back(SettingLine(text, setting.label, setting.valueText));
    Json entry;
    entry["setting"] = setting.key;
    entry["value"] = setting.value;
    entry["before"] = before[setting.key]["value"];
    entry["written"] = setting.sent;
    if (dry) {
      entry["would_write"] = !setting.held;
    } else {
      entry["confirmed"] = setting.held || setting.result == core::SettingResult::Confirmed;
      if (viaFallback && setting.name == IDS_CLI_NAME_QUIET) entry["via"] = "fallback";
      if (setting.result == core::SettingResult::Failed) {
        unconfirmed->push_back(Text(setting.name, language_));
      }
    }
    results.push_back(std::move(entry));
  }
  fields_["results"] = std::move(results);
}

}  // namespace vdu_cli
