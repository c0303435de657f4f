// The drive's settings image and the forms of the three setting writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "settings/rules.h"
#include "settings/status_sink.h"
#include "transport/drive_command.h"

// Bytes of the 256-byte settings image (READ BUFFER, buffer 0xF4).
inline constexpr std::size_t kImageQuietMode = 2;
inline constexpr std::size_t kImageReadErrorOn = 4;
inline constexpr std::size_t kImageReadErrorLevel = 5;
inline constexpr std::size_t kImageReadErrorOffered = 9;
inline constexpr std::size_t kImagePprOffered = 16;
inline constexpr std::size_t kImagePprOn = 17;
inline constexpr std::uint32_t kSettingsImageSize = 256;
// Bytes 0..17 are all the program decides from: a read that brings fewer is a
// failed read.
inline constexpr std::uint32_t kImageDecidedBytes = 18;

inline constexpr std::uint8_t kSettingsBufferId = 0xF4;
inline constexpr std::uint8_t kSettingRequestBufferId = 0xFA;
inline constexpr std::uint8_t kQuietFallbackBufferId = 0xED;
inline constexpr std::uint32_t kQuietFallbackOffset = 0x166;
inline constexpr std::uint32_t kDialogCommandTimeout = 10;

// QuietModeCode: the 2-bit number of a quiet-drive mode.
inline constexpr std::uint8_t kQuietStandard = 0;
inline constexpr std::uint8_t kQuietPerformance = 1;
inline constexpr std::uint8_t kQuietQuiet = 2;
inline constexpr std::uint8_t kQuietPersistent = 3;

enum ReadErrorMode : int { kReadErrorStandard = 0, kReadErrorMaster = 1, kReadErrorPerfect = 2 };

// Write-and-check attempts per setting: the first one and five more.
inline constexpr int SettingAttempts = 6;

// The 12-byte quiet-drive command: SET CD SPEED with vendor bits.
void QuietModeCdb(std::uint8_t mode, bool save, std::uint8_t (&cdb)[12]);
// Second byte of the quiet-mode fallback write.
std::uint8_t QuietFallbackCode(std::uint8_t mode);
// Bytes 0..5 of the read-error form of a SettingRequest.
void ReadErrorRequest(int mode, std::uint8_t (&form)[6]);

// The drive work shared by the dialog and the command line.
namespace core {

// ---------------------------------------------------------------------------
// Reading and reporting. Every operation below runs on one thread, the one
// that also waits for the command workers; those that send take DriveMutex
// themselves (it is re-entrant) unless they say otherwise.

// What a good read of the image says the drive offers, as the report derives
// it; these decide what Apply and Restore Factory Default write.
struct SettingsFlags {
  bool peakPowerSupported = false;
  bool quietControlsActive = true;  // false while Peak Power Reducer is ON
  bool quietSupported = false;
  bool readErrorModeSupported = false;
};

PanelOffer PanelOfferOf(const std::uint8_t* image, const std::string& rowText);
// The model rule: one model of the family ("MZK-481" in its drive-box row)
// has no Persistent Quiet Mode.
bool ModelOffersPersistentQuiet(const std::string& rowText);

// The flags a good read of `image` gives, as the report derives them.
SettingsFlags FlagsOfImage(const std::uint8_t* image);
// The flags as the panel's rules read a drive: what vdu writes from, so that
// it never writes what the drive did not plainly offer.
SettingsFlags FlagsOfOffer(const PanelOffer& offer);
// The report's text of a quiet-drive mode (a QuietModeCode) and of a read-error
// mode (a ReadErrorMode): vdu names the modes it writes with the same.
std::uint32_t QuietModeText(std::uint8_t mode);
std::uint32_t ReadErrorModeText(int mode);
// The read-error mode (a ReadErrorMode) the image holds, where it offers one.
int ReadErrorModeOfImage(const std::uint8_t* image);

// READ BUFFER of the 256-byte image into InBuffer. The caller holds DriveMutex.
// True when the command ended CMD_STATUS_GOOD and brought the bytes the
// program decides from; a shorter reply ends CMD_STATUS_ERROR. A good read is
// also what the next writes to this drive are decided from.
bool ReadSettingsImage(CommandHost& host);

struct ReportResult {
  bool read = false;  // the image could be read
  // From the image on a good read; nothing offered after a failed one, so that
  // no write follows a read that showed nothing.
  SettingsFlags flags{};
};
// The "Check setting" report: reads the image, empties the sink and appends
// the report's lines (heading, line end and string 120 when the read fails).
ReportResult ReportSettings(CommandHost& host, StatusSink& sink);

// ---------------------------------------------------------------------------
// Writes and read-back checks. The writes run inside a caller that holds
// DriveMutex; the checks, the fallback and the disc question take it again.

void WritePeakPowerReducer(CommandHost& host, bool on, bool save);
bool CheckPeakPowerReducer(CommandHost& host, std::uint8_t on);
void WriteQuietMode(CommandHost& host, std::uint8_t mode, bool save);
bool CheckQuietMode(CommandHost& host, std::uint8_t mode);
bool WriteQuietModeFallback(CommandHost& host, std::uint8_t mode);
void WriteReadErrorMode(CommandHost& host, int mode);
bool CheckReadErrorMode(CommandHost& host, std::uint8_t on, std::uint8_t level);
// What the media probe found: no disc, a disc (or a drive that gives no
// clear answer), or nothing yet, since its worker did not end in time.
enum class Media { None, Disc, NotKnown };
Media ProbeMedia(CommandHost& host);
// One TEST UNIT READY: None only when the drive says no medium is present. A
// wait for a disc to leave watches with it and runs ProbeMedia once it says so.
Media WatchMedia(CommandHost& host);
// True when a disc is in the drive or being set up, or the drive gives no
// clear answer in time.
bool QueryMediaBusy(CommandHost& host);

// ---------------------------------------------------------------------------
// Apply and Restore Factory Default.

struct PeakPowerChoice {
  bool on = false;
  bool save = false;
};
struct QuietChoice {
  std::uint8_t mode = kQuietQuiet;  // a QuietModeCode
  bool save = false;
};

// The factory settings: what Restore Factory Default shows in the panel and
// writes, each where the drive offers it.
inline constexpr PeakPowerChoice kFactoryPeakPower{false, true};
inline constexpr QuietChoice kFactoryQuiet{kQuietQuiet, true};
inline constexpr int kFactoryReadErrorMode = kReadErrorStandard;

// What one Apply writes: each setting that is present, in this order.
struct ApplyRequest {
  std::optional<PeakPowerChoice> peakPower;
  std::optional<QuietChoice> quiet;
  std::optional<int> readErrorMode;  // a ReadErrorMode
  // The drive's path (DriveName::path) whose writer lock the run takes.
  std::string drivePath;
  // The caller holds that lock already, taken before the read it decided
  // from; the run then takes it no more.
  bool writerHeld = false;
};

enum class SettingResult { NotWritten, Confirmed, Failed };

struct ApplyOutcome {
  bool discPresent = false;  // string 117; nothing written
  // With discPresent: the probe did not end in time, so no disc was seen
  // either (the dialog refuses all the same).
  bool mediaNotKnown = false;
  bool writerBusy = false;    // another writer held the drive; nothing written
  bool writerDenied = false;  // the writer lock refused this user; nothing written
  SettingResult peakPower = SettingResult::NotWritten;
  SettingResult quiet = SettingResult::NotWritten;
  SettingResult readErrorMode = SettingResult::NotWritten;
  // A write of each setting reached the drive; one barred before its first
  // write never does.
  bool peakPowerSent = false;
  bool quietSent = false;
  bool readErrorModeSent = false;
  // The quiet-drive mode went through the fallback door (unconfirmed by the sequence).
  bool quietFallbackSent = false;
  // Every setting written was confirmed and the last command ended good.
  bool succeeded = false;
};

// How long a writer waits for another writer of the same drive to finish.
// Longer than any Apply that the drive answers, short enough that a script or
// a user is not left waiting on a writer that hangs.
inline constexpr std::uint32_t kWriterWaitMs = 10000;

// The write sequence behind Apply: the disc check, then each setting of the
// request with its write-and-check attempts, the quiet-drive pause and
// fallback, and the closing status line. Before each write the latest good
// read of the drive in use decides: a setting it shows as not offered, or a
// quiet-drive mode while Peak Power Reducer is or stays ON, is not written and
// counts as failed (no fallback).
ApplyOutcome ApplySettings(CommandHost& host, const ApplyRequest& request, StatusSink& sink);
// The factory settings of what the drive offers, the quiet-drive mode where
// the quiet-drive rule allows it after Peak Power Reducer's.
ApplyRequest FactoryDefaults(const SettingsFlags& flags);
// Which settings of a request the drive holds already, as `image` shows them:
// each exactly as its read-back would confirm it and the report would name it.
// Whether a setting was saved cannot be read, so a held one counts as held
// whatever the request's save says.
struct HeldSettings {
  bool peakPower = false;
  bool quiet = false;
  bool readErrorMode = false;
};
HeldSettings HeldOf(const std::uint8_t* image, const ApplyRequest& request);
// `request` without the settings `held` names.
ApplyRequest WithoutHeld(ApplyRequest request, const HeldSettings& held);
// True when the request names no setting to write.
bool NothingToWrite(const ApplyRequest& request);

// ApplySettings of `request`, then string 121 in place of 119 on success.
ApplyOutcome RestoreFactoryDefaults(CommandHost& host, const ApplyRequest& request,
                                    StatusSink& sink);

}  // namespace core
