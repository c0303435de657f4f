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

// No window waits on vdu's commands: a slow drive's media probe is given
// the worker's wait for each of its requests.
class CliHost final : public CommandHost {
 public:
  bool WaitsForEachRequest() const override { return true; }
};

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
  std::function<std::uint64_t()> asleepMs;
};

// How a drive stands when a write run may begin.
enum class Readiness {
  Ready,     // go on: nothing to wait for (or nothing the wait could mend)
  Busy,      // a disc is in it
  NotKnown,  // its probe did not end in time: looked at again, not a disc
  Gone,      // it went away while its disc was waited for
  TimedOut,  // the wait ran out with the disc still in
};

// What a write run does with a drive, decided from one read of its image.
struct Plan {
  // A refusal: its exit code and text; nothing is written then.
  int code = 0;
  std::uint32_t text = 0;
  std::vector<std::string> values;
  core::ApplyRequest named;  // every setting the command names
  core::HeldSettings held;   // with --if-needed: those the drive holds already
  core::ApplyRequest ToWrite() const { return core::WithoutHeld(named, held); }
};

// One command line's run: what it found, what it says, how it ends.
class Run {
 public:
  Run(const Invocation& invocation, UiLanguage language, std::vector<std::string> argv = {})
      : invocation_(invocation), language_(language), argv_(std::move(argv)) {}

  int Fail(int code, std::uint32_t text, const std::vector<std::string>& values = {});
  // A line on standard error before the error itself ("waited 30 seconds ...").
  void Note(std::uint32_t text, const std::vector<std::string>& values);
  // A note that cannot wait for the end of a long wait: written at once where
  // text goes to a console (and the journal), kept with the notes for JSON.
  void Progress(std::uint32_t text, const std::vector<std::string>& values);
  void SetLiveOutput(CliOutput* output) { live_ = output; }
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
  // Select, again while --wait allows, until the drive is there.
  int Await(CliHost& host, const WaitClock& clock, std::vector<Target>* targets);
  // For a write under --wait: calls `act` for each target once nothing keeps
  // it from being written (no disc, or nothing to write), watching the others
  // gently until the wait runs out; without --wait at once.
  void WhenReady(CliHost& host, const WaitClock& clock, const std::vector<Target>& targets,
                 const std::function<void(std::size_t, Readiness)>& act);
  // The first look at a drive: Ready or Busy.
  Readiness FirstLook(CliHost& host, const Target& target);
  // One look while its disc is waited for: one TEST UNIT READY, the full probe
  // once that says the disc has left (no sooner than `probeAfterMs`).
  Readiness Watch(CliHost& host, const Target& target, std::uint64_t now,
                  std::uint64_t* probeAfterMs);
  // Open and Act on a drive as its wait left it.
  int Finish(CliHost& host, const Target& waited, Readiness readiness);
  // The drive on `waited`'s name as it is now, in `target`; a refusal when it
  // is no longer one this command would choose.
  int Identify(CliHost& host, const Target& waited, Target* target);
  // The drive asked for; false with the error set when it is none of the maker's.
  int Resolve(CliHost& host, Target* target);
  // Records the drive in the output.
  void Record(const Target& target);
  // Records the drive in the output and opens it.
  int Open(const Target& target);
  int Act(CliHost& host, const Target& target);
  // --all: each drive in a run of its own, the worst exit code.
  int ActOnEach(CliHost& host, const WaitClock& clock, const std::vector<Target>& targets);
  // The image in `image`; false when it cannot be read.
  bool ReadImage(CliHost& host, std::array<std::uint8_t, kSettingsImageSize>* image);
  // The settings as the drive holds them now, for JSON.
  void RecordSettings(CliHost& host);
  int Show(CliHost& host, const Target& target);
  // What set or restore writes to a drive whose image is `image`; refuses,
  // before anything is written, what the drive or the panel would not let a
  // user pick.
  Plan PlanFor(const Target& target, const std::uint8_t* image) const;
  int Write(CliHost& host, const Target& target);
  // --dry-run: the checks a write would make after its plan, and what it
  // would write.
  int DryRun(CliHost& host, const Target& target, const Plan& plan, const Json& before);
  // The lines and results of each setting a plan names: of a dry run
  // (`unconfirmed` null), or of a run with `outcome`, adding the names of the
  // settings not confirmed to `unconfirmed`.
  // `before`: the settings as the read that decided found them.
  void Tell(const Plan& plan, const core::ApplyOutcome& outcome, bool viaFallback,
            const Json& before, std::vector<std::string>* unconfirmed);
  // A line of text `text` about one setting: its report label and value.
  std::string SettingLine(std::uint32_t text, std::uint32_t label, std::uint32_t valueText) const;
  Json DriveJson() const;

  const Invocation& invocation_;
  UiLanguage language_;
  CliOutput* live_ = nullptr;
  // set, restore: a write command reached the drive (--dry-run: would have).
  bool changed_ = false;
  // The last FailOpen was of a drive another program holds.
  bool inUse_ = false;
  // When --wait ends; set by Execute.
  std::uint64_t deadline_ = 0;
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
