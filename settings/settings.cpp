/*
 * Builds the drive commands that write three settings, reads the settings image back to confirm
 * them, and turns that image into report lines and flags. Commands pass through the shared
 * DriveCommandBlock, InBuffer and OutBuffer, so filling, running and decoding belong under one
 * hold of DriveMutex. ReadSettingsImage keeps a copy of each good read, and ApplySettings decides
 * each write from that copy. It reads no image before its first write, so a caller must have read
 * the drive through the handle now in use, or every setting asked for ends as Failed.
 */
#include "settings/settings.h"

#include <array>
#include <cstring>

#include "platform/threads.h"
#include "platform/writer_lock.h"
#include "res/resource.h"
#include "settings/rules.h"
#include "transport/drive_command.h"
#include "transport/pass_through.h"

// The mode fills the low two bits of byte 10 and the save request sets a bit in both byte 1 and
// byte 10. Mode 3 with save gives 0x08 and 0xC3; mode 2 without save gives 0x00 and 0x82. The mask
// keeps a larger mode number from spilling into the other bits.
void QuietModeCdb(std::uint8_t mode, bool save, std::uint8_t (&cdb)[12]) {
  std::memset(cdb, 0, sizeof(cdb));
  cdb[0] = 0xBB;
  cdb[1] = save ? 0x08 : 0x00;
  cdb[10] = static_cast<std::uint8_t>(0x80 | (save ? 0x40 : 0x00) | (mode & 0x03));
}

// kQuietQuiet has no case of its own: it shares 0xFF with any number outside the four modes.
std::uint8_t QuietFallbackCode(std::uint8_t mode) {
  switch (mode) {
    case kQuietStandard:
      return 0xFD;
    case kQuietPerformance:
      return 0xFE;
    case kQuietPersistent:
      return 0xFC;
    default:
      return 0xFF;
  }
}

// Bytes 2 and 3 serve twice: they are sent to the drive, and ApplySettings and HeldOf hand them to
// the read-back rule as the expected on and level values. A change here therefore changes what
// counts as confirmed. An unknown mode gives the standard form.
void ReadErrorRequest(int mode, std::uint8_t (&form)[6]) {
  form[0] = 0x01;
  form[1] = 0x80;
  form[5] = 0x00;
  switch (mode) {
    case kReadErrorMaster:
      form[2] = 0x01;
      form[3] = 0x08;
      form[4] = 0x40;
      break;
    case kReadErrorPerfect:
      form[2] = 0x01;
      form[3] = 0xFE;
      form[4] = 0x01;
      break;
    default:
      form[2] = 0x00;
      form[3] = 0x00;
      form[4] = 0x00;
      break;
  }
}

namespace {

// Only fills the shared block; RunDriveCommand sends it. The caller must hold DriveMutex from here
// until it has finished with the reply, or another command could replace these fields.
void SetBufferCommand(std::uint32_t code, std::uint8_t id, std::uint32_t offset,
                      std::uint32_t length) {
  DriveCommandBlock.code = code;
  DriveCommandBlock.timeoutSeconds = kDialogCommandTimeout;
  DriveCommandBlock.bufferId = id;
  DriveCommandBlock.bufferMode = 1;
  DriveCommandBlock.bufferOffset = offset;
  DriveCommandBlock.transferLength = length;
}

bool ReadGood() { return DriveCommandBlock.status == CMD_STATUS_GOOD; }

// What a read-back takes as a confirmed write: the checks after a write and
// --if-needed before one ask the same.
bool PeakPowerConfirmedBy(const std::uint8_t* image, std::uint8_t on) {
  // 0xFF passes whichever state was asked for, so a confirmed write does not prove that the image
  // shows the wanted value. HeldOf adds stricter tests for that reason.
  const std::uint8_t state = image[kImagePprOn];
  return state == on || state == 0xFF;
}

bool QuietConfirmedBy(const std::uint8_t* image, std::uint8_t mode) {
  const std::uint8_t state = image[kImageQuietMode];
  return state == mode || state == 0xFF;
}

bool ReadErrorConfirmedBy(const std::uint8_t* image, std::uint8_t on, std::uint8_t level) {
  // With the mode on, the level alone decides and the on byte is not looked at. With it off, the
  // level is ignored, since an old level may remain there.
  if (on == 1) return image[kImageReadErrorLevel] == level;
  return image[kImageReadErrorOn] == 0;
}

// The latest good read of the settings image and the drive it came from;
// read and written under DriveMutex.
struct LatestRead {
  bool good = false;
  std::uint64_t drive = 0;  // DriveHandleGeneration() at the read
  std::array<std::uint8_t, kImageDecidedBytes> image{};
};
LatestRead g_latestRead;

// What the next write is decided from: nullptr without a good read of the
// drive in use.
const std::uint8_t* WriteBasis() {
  // The generation ties the copy to one drive handle. After the handle changes, the old image no
  // longer counts and writes stay barred until a new good read.
  if (!g_latestRead.good || g_latestRead.drive != DriveHandleGeneration()) return nullptr;
  return g_latestRead.image.data();
}

bool PeakPowerWritable() {
  const std::uint8_t* image = WriteBasis();
  return image != nullptr && core::FlagsOfImage(image).peakPowerSupported;
}

bool QuietWritable(const core::ApplyRequest& request) {
  const std::uint8_t* image = WriteBasis();
  if (image == nullptr) return false;
  // The Peak Power Reducer write is behind this one and the latest read shows
  // what it left; only a request that turns it ON still counts, whatever the
  // drive then shows.
  const bool turnsOn = request.peakPower && request.peakPower->on;
  // A request to turn Peak Power Reducer OFF counts as Unchanged here, not as Off. If the drive
  // did not take it, the latest read still shows ON and the quiet-drive mode stays barred; passing
  // Off would trust the request over the drive.
  const core::PeakPowerChange change =
      turnsOn ? core::PeakPowerChange::On : core::PeakPowerChange::Unchanged;
  return core::QuietWriteRule(core::PanelOfferOf(image, ""), change) == core::QuietWrite::Allowed;
}

bool ReadErrorWritable() {
  const std::uint8_t* image = WriteBasis();
  return image != nullptr && core::FlagsOfImage(image).readErrorModeSupported;
}

// The report's lines for the image in `image`, and the flags it gives.
core::SettingsFlags ReportImage(const std::uint8_t* image, StatusSink& sink) {
  const core::SettingsFlags flags = core::FlagsOfImage(image);
  const bool pprOn = core::PanelOfferOf(image, "").peakPowerOn;
  sink.Append(IDS_PPR_LABEL);
  sink.Append(pprOn ? IDS_PPR_ON : (flags.peakPowerSupported ? IDS_PPR_OFF : IDS_NOT_SUPPORTED));
  sink.Append(IDS_LINE_END);

  sink.Append(IDS_QUIET_LABEL);
  // This test comes before the mode byte is used, because the byte says nothing useful while Peak
  // Power Reducer is ON.
  if (!flags.quietControlsActive) {
    sink.Append(IDS_QUIET_DISABLED);
  } else {
    sink.Append(flags.quietSupported ? core::QuietModeText(image[kImageQuietMode])
                                     : IDS_NOT_SUPPORTED);
  }
  sink.Append(IDS_LINE_END);

  sink.Append(IDS_SONVERA_LABEL);
  if (!flags.readErrorModeSupported) {
    sink.Append(IDS_NOT_SUPPORTED);
  } else {
    sink.Append(core::ReadErrorModeText(core::ReadErrorModeOfImage(image)));
  }
  return flags;
}

// Write-and-check attempts of one setting while `writable` allows its write;
// true when a check passed.
template <typename Writable, typename Attempt>
bool Attempts(Writable writable, Attempt attempt) {
  // The permission is asked again before every attempt, because the check inside the previous one
  // may have replaced the latest read. At most six writes go out, each followed by its read-back;
  // none goes out if the first question is answered no.
  for (int i = 0; i < SettingAttempts; ++i) {
    if (!writable()) return false;
    if (attempt()) return true;
  }
  return false;
}

// Failed covers both a write that was never confirmed and one that was barred before it was sent.
// The outcome's Sent flags tell the two apart.
core::SettingResult ResultOf(bool confirmed) {
  return confirmed ? core::SettingResult::Confirmed : core::SettingResult::Failed;
}

}  // namespace

namespace core {

SettingsFlags FlagsOfImage(const std::uint8_t* image) {
  // The row text bears only on persistentQuiet, which the flags do not carry, so none is needed
  // here.
  SettingsFlags flags = FlagsOfOffer(PanelOfferOf(image, ""));
  // The one flag where the report is more generous than the panel: any value
  // but 0 offers the read-error mode.
  flags.readErrorModeSupported = image[kImageReadErrorOffered] != 0;
  // With byte 9 at 2, for example, these flags offer the read-error mode while PanelOfferOf does
  // not.
  return flags;
}

SettingsFlags FlagsOfOffer(const PanelOffer& offer) {
  SettingsFlags flags;
  flags.peakPowerSupported = offer.peakPower;
  flags.quietControlsActive = QuietControlsInUse(QuietWriteRule(offer, PeakPowerChange::Unchanged));
  flags.quietSupported = offer.quietModes;
  flags.readErrorModeSupported = offer.readErrorMode;
  return flags;
}

std::uint32_t QuietModeText(std::uint8_t mode) {
  static constexpr std::uint32_t kNames[] = {IDS_QUIET_STANDARD, IDS_QUIET_PERFORMANCE,
                                             IDS_QUIET_QUIET, IDS_QUIET_PERSISTENT};
  // The mask keeps the index inside the table but also gives a name to bytes that are no mode:
  // 0xFF becomes 3, Persistent. Callers holding a raw image byte must check that it is a mode
  // first, as ReportImage does with quietSupported.
  return kNames[mode & 3];
}

std::uint32_t ReadErrorModeText(int mode) {
  static constexpr std::uint32_t kNames[] = {IDS_SONVERA_STANDARD, IDS_SONVERA_MASTER,
                                             IDS_SONVERA_PERFECT};
  return mode >= kReadErrorStandard && mode <= kReadErrorPerfect ? kNames[mode] : IDS_NOT_SUPPORTED;
}

int ReadErrorModeOfImage(const std::uint8_t* image) {
  if (image[kImageReadErrorOn] == 0) return kReadErrorStandard;
  // Any level other than 0xFE reads as Master once the on byte is nonzero, so this is looser than
  // ReadErrorConfirmedBy, which wants the exact level.
  return image[kImageReadErrorLevel] == 0xFE ? kReadErrorPerfect : kReadErrorMaster;
}

bool ModelOffersPersistentQuiet(const std::string& rowText) {
  return rowText.find("MZK-481") == std::string::npos;
}

PanelOffer PanelOfferOf(const std::uint8_t* image, const std::string& rowText) {
  PanelOffer offer;
  offer.peakPower = image[kImagePprOffered] == 1;
  // The ON byte counts only where the feature is offered, so a stray 1 in byte 17 cannot bar the
  // quiet-drive mode on a drive without it.
  offer.peakPowerOn = offer.peakPower && image[kImagePprOn] == 1;
  offer.quietModes = image[kImageQuietMode] <= kQuietPersistent;
  offer.persistentQuiet = offer.quietModes && ModelOffersPersistentQuiet(rowText);
  offer.readErrorMode = image[kImageReadErrorOffered] == 1;
  // Wider than quietModes: a byte 2 of 0x10 is no quiet-drive mode, yet Restore Factory Default
  // stays usable.
  offer.restore = image[kImageQuietMode] != 0xFF;
  return offer;
}

bool ReadSettingsImage(CommandHost& host) {
  SetBufferCommand(CMD_READ_BUFFER, kSettingsBufferId, 0, kSettingsImageSize);
  RunDriveCommand(host);
  // A command can end good and still bring too little. With 17 bytes, byte 17 would be left over
  // from an earlier transfer, so the status is turned into an error before anyone decodes
  // InBuffer.
  if (ReadGood() && DriveCommandBlock.dataInLength < kImageDecidedBytes) {
    DriveCommandBlock.status = CMD_STATUS_ERROR;
  }
  // A failed read leaves the earlier copy in place, so later attempts on the same handle are still
  // decided from the last good image.
  if (ReadGood()) {
    g_latestRead.good = true;
    g_latestRead.drive = DriveHandleGeneration();
    std::memcpy(g_latestRead.image.data(), InBuffer, g_latestRead.image.size());
  }
  return ReadGood();
}

ReportResult ReportSettings(CommandHost& host, StatusSink& sink) {
  ReportResult result;
  if (DriveMutex == nullptr) return result;
  // Held until the lines are built, because ReportImage decodes InBuffer directly and another
  // command could overwrite it.
  ScopedLock lock(*DriveMutex);
  result.read = ReadSettingsImage(host);
  sink.Reset();
  sink.Append(IDS_REPORT_HEADING);
  sink.Append(IDS_LINE_END);
  if (!result.read) {
    // Never decode a stale buffer; the flags say nothing is offered.
    sink.Append(IDS_UNEXPECTED_ERROR);
    return result;
  }
  result.flags = ReportImage(InBuffer, sink);
  return result;
}

void WritePeakPowerReducer(CommandHost& host, bool on, bool save) {
  // The whole 256-byte form is sent although only four bytes are set here. The caller must have
  // cleared the rest of OutBuffer, as ApplySettings does before its attempts.
  SetBufferCommand(CMD_WRITE_BUFFER, kSettingRequestBufferId, 0, kSettingsImageSize);
  OutBuffer[0] = 0x0A;
  OutBuffer[1] = 0x00;
  OutBuffer[2] = on ? 1 : 0;
  OutBuffer[3] = save ? 1 : 0;
  RunDriveCommand(host);
}

bool CheckPeakPowerReducer(CommandHost& host, std::uint8_t on) {
  ScopedLock lock(*DriveMutex);
  return ReadSettingsImage(host) && PeakPowerConfirmedBy(InBuffer, on);
}

void WriteQuietMode(CommandHost& host, std::uint8_t mode, bool save) {
  DriveCommandBlock.code = CMD_RAW_CDB;
  DriveCommandBlock.timeoutSeconds = kDialogCommandTimeout;
  QuietModeCdb(mode, save, DriveCommandBlock.rawCdb);
  DriveCommandBlock.rawDirection = 1;
  // The mode travels in the command bytes themselves, so no data follows and OutBuffer is not
  // used.
  DriveCommandBlock.transferLength = 0;
  RunDriveCommand(host);
}

bool CheckQuietMode(CommandHost& host, std::uint8_t mode) {
  ScopedLock lock(*DriveMutex);
  return ReadSettingsImage(host) && QuietConfirmedBy(InBuffer, mode);
}

bool WriteQuietModeFallback(CommandHost& host, std::uint8_t mode) {
  ScopedLock lock(*DriveMutex);
  SetBufferCommand(CMD_WRITE_BUFFER, kQuietFallbackBufferId, kQuietFallbackOffset, 2);
  OutBuffer[0] = 0xFF;
  OutBuffer[1] = QuietFallbackCode(mode);
  RunDriveCommand(host);
  // The result says nothing about how the command ended, and no read-back follows.
  return true;
}

void WriteReadErrorMode(CommandHost& host, int mode) {
  SetBufferCommand(CMD_WRITE_BUFFER, kSettingRequestBufferId, 0, kSettingsImageSize);
  std::uint8_t form[6] = {};
  ReadErrorRequest(mode, form);
  std::memcpy(OutBuffer, form, sizeof(form));
  RunDriveCommand(host);
}

bool CheckReadErrorMode(CommandHost& host, std::uint8_t on, std::uint8_t level) {
  ScopedLock lock(*DriveMutex);
  return ReadSettingsImage(host) && ReadErrorConfirmedBy(InBuffer, on, level);
}

namespace {
Media MediaBy(CommandHost& host, decltype(DriveCommandBlock.code) code) {
  ScopedLock lock(*DriveMutex);
  DriveCommandBlock.code = code;
  DriveCommandBlock.timeoutSeconds = kDialogCommandTimeout;
  RunDriveCommand(host);
  // The time check comes before mediaBusy is read, because a worker that has not ended has given
  // no answer yet.
  if (!LastCommandInTime()) return Media::NotKnown;
  return DriveCommandBlock.mediaBusy == 1 ? Media::Disc : Media::None;
}
}  // namespace

Media ProbeMedia(CommandHost& host) { return MediaBy(host, CMD_PROBE_MEDIA); }

Media WatchMedia(CommandHost& host) { return MediaBy(host, CMD_WATCH_MEDIA); }

// NotKnown counts as busy, so a caller does not go ahead on a missing answer.
bool QueryMediaBusy(CommandHost& host) { return ProbeMedia(host) != Media::None; }

ApplyOutcome ApplySettings(CommandHost& host, const ApplyRequest& request, StatusSink& sink) {
  ApplyOutcome outcome;
  if (DriveMutex == nullptr || InBuffer == nullptr || OutBuffer == nullptr) return outcome;
  // Another writer of the same drive first: waiting for it under DriveMutex
  // would stop the status poller for as long.
  DriveWriterLock writer(request.drivePath);
  const bool takeWriter = !request.writerHeld && !request.drivePath.empty();
  if (takeWriter && !writer.Acquire(kWriterWaitMs)) {
    // A lock this user may not open tells of missing rights, not of another
    // writer: the rights hint says what to do.
    if (writer.denied()) {
      sink.Append(IDS_NO_RIGHTS);
      outcome.writerDenied = true;
    } else {
      sink.Append(IDS_WRITER_BUSY);
      outcome.writerBusy = true;
    }
    return outcome;
  }
  ScopedLock lock(*DriveMutex);
  if (const Media media = ProbeMedia(host); media != Media::None) {
    sink.Append(IDS_DISC_PRESENT);
    outcome.discPresent = true;
    outcome.mediaNotKnown = media == Media::NotKnown;
    return outcome;
  }

  if (request.peakPower) {
    const PeakPowerChoice choice = *request.peakPower;
    // Removes what an earlier command left behind, since the write fills only the first bytes of
    // the form it sends.
    std::memset(OutBuffer, 0, kSettingsImageSize);
    outcome.peakPower = ResultOf(Attempts(PeakPowerWritable, [&] {
      outcome.peakPowerSent = true;
      WritePeakPowerReducer(host, choice.on, choice.save);
      return CheckPeakPowerReducer(host, choice.on ? 1 : 0);
    }));
    if (outcome.peakPower == SettingResult::Failed) sink.Append(IDS_PPR_FAILED);
  }

  std::memset(DriveCommandBlock.rawCdb, 0, sizeof(DriveCommandBlock.rawCdb));
  if (request.quiet) {
    const QuietChoice choice = *request.quiet;
    const auto writable = [&] { return QuietWritable(request); };
    outcome.quiet = ResultOf(Attempts(writable, [&] {
      outcome.quietSent = true;
      WriteQuietMode(host, choice.mode, choice.save);
      return CheckQuietMode(host, choice.mode);
    }));
    // Asking the permission again separates a drive that did not confirm from a setting that was
    // barred: a barred mode must not reach the drive through the fallback. The result stays Failed
    // even after the fallback, so such a run never ends in the completion line.
    if (outcome.quiet == SettingResult::Failed && writable()) {
      // No line of its own: the drive may take the mode through the other door.
      SleepMs(1000);
      WriteQuietModeFallback(host, choice.mode);
      WriteQuietModeFallback(host, choice.mode);
      outcome.quietFallbackSent = true;
    }
  }

  if (request.readErrorMode) {
    const int mode = *request.readErrorMode;
    std::memset(OutBuffer, 0, kSettingsImageSize);
    outcome.readErrorMode = ResultOf(Attempts(ReadErrorWritable, [&] {
      outcome.readErrorModeSent = true;
      WriteReadErrorMode(host, mode);
      // The expected values come from the form just sent: for Master, byte 2 is 1 and byte 3 is
      // 0x08, so the read-back must show level 0x08.
      return CheckReadErrorMode(host, OutBuffer[2], OutBuffer[3]);
    }));
    if (outcome.readErrorMode == SettingResult::Failed) sink.Append(IDS_SONVERA_FAILED);
  }

  const bool anyFailed = outcome.peakPower == SettingResult::Failed ||
                         outcome.quiet == SettingResult::Failed ||
                         outcome.readErrorMode == SettingResult::Failed;
  // NotWritten does not count as a failure. With an empty request the last command is the disc
  // probe, so its status alone decides.
  if (!anyFailed && DriveCommandBlock.status == CMD_STATUS_GOOD) {
    sink.Reset();
    sink.Append(IDS_COMPLETE);
    outcome.succeeded = true;
  }
  return outcome;
}

ApplyRequest FactoryDefaults(const SettingsFlags& flags) {
  ApplyRequest request;
  if (flags.peakPowerSupported) request.peakPower = kFactoryPeakPower;
  // The flags as the rule reads a drive: Peak Power Reducer ON where they keep
  // the quiet-drive mode out of use. Turning it OFF first puts the mode back.
  PanelOffer drive;
  drive.quietModes = flags.quietSupported;
  drive.peakPowerOn = !flags.quietControlsActive;
  // For a drive with Peak Power Reducer ON, the drive is set up as ON and the change is Off, so
  // the quiet-drive mode joins the request. ApplySettings still checks the image after the OFF
  // write before it sends the mode.
  const PeakPowerChange change = PeakPowerChangeOf(
      request.peakPower ? std::optional<bool>(request.peakPower->on) : std::nullopt);
  if (QuietWriteRule(drive, change) == QuietWrite::Allowed) {
    request.quiet = kFactoryQuiet;
  }
  if (flags.readErrorModeSupported) request.readErrorMode = kFactoryReadErrorMode;
  return request;
}

HeldSettings HeldOf(const std::uint8_t* image, const ApplyRequest& request) {
  HeldSettings held;
  const PanelOffer offer = PanelOfferOf(image, "");
  if (request.peakPower) {
    const bool on = request.peakPower->on;
    // The last comparison settles the 0xFF that the read-back accepts for both states. With byte
    // 17 at 0xFF, a request for OFF is held, as the report would say OFF, while a request for ON
    // is not.
    held.peakPower =
        offer.peakPower && PeakPowerConfirmedBy(image, on ? 1 : 0) && offer.peakPowerOn == on;
  }
  // While Peak Power Reducer is ON the image's mode byte tells nothing: the
  // mode is held only where the report would name it.
  if (request.quiet) {
    const std::uint8_t mode = request.quiet->mode;
    // The final comparison rules out 0xFF, which QuietConfirmedBy would accept for any mode.
    held.quiet = QuietWriteRule(offer, PeakPowerChange::Unchanged) == QuietWrite::Allowed &&
                 QuietConfirmedBy(image, mode) && image[kImageQuietMode] == mode;
  }
  if (request.readErrorMode && offer.readErrorMode) {
    std::uint8_t form[6] = {};
    ReadErrorRequest(*request.readErrorMode, form);
    // The level byte as the read-back checks it, and the mode as the report names it.
    const bool checked = ReadErrorConfirmedBy(image, form[2], form[3]);
    // The level alone is not enough: an image with the on byte 0 and level 0x08 passes the Master
    // check, but its mode reads as Standard, so Master is not held and is still written.
    held.readErrorMode = checked && ReadErrorModeOfImage(image) == *request.readErrorMode;
  }
  return held;
}

// Works on its own copy, so the caller's request stays whole; the drive path and writerHeld carry
// over unchanged.
ApplyRequest WithoutHeld(ApplyRequest request, const HeldSettings& held) {
  if (held.peakPower) request.peakPower.reset();
  if (held.quiet) request.quiet.reset();
  if (held.readErrorMode) request.readErrorMode.reset();
  return request;
}

bool NothingToWrite(const ApplyRequest& request) {
  return !request.peakPower && !request.quiet && !request.readErrorMode;
}

ApplyOutcome RestoreFactoryDefaults(CommandHost& host, const ApplyRequest& request,
                                    StatusSink& sink) {
  ApplyOutcome outcome = ApplySettings(host, request, sink);
  // After a failed or refused run the sink keeps the lines ApplySettings left, so the reason stays
  // visible.
  if (outcome.succeeded) {
    sink.Reset();
    sink.Append(IDS_DEFAULT_SETTING);
  }
  return outcome;
}

}  // namespace core
