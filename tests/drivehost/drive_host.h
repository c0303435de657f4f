// What the programs that put the drive model behind a kernel's SCSI stack share
// (tcmu-drive behind the SCSI target, usb-drive behind usb-storage): the drive
// that each case rebuilds, one request through it, the trace of the commands it
// received and the control socket the guest scripts talk to.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/device.h"
#include "tests/model/drive_model.h"

namespace drivehost {

// Upper-case hex, "-" for no bytes.
std::string Hex(const std::uint8_t* data, std::size_t size);
std::string FixedPoint(double seconds);
// The CDB length of an operation code's group: what a kernel or a bridge that
// goes by the operation code keeps of a longer CDB.
std::size_t GroupLength(std::uint8_t opcode);
std::string ReadText(const std::string& path);

class Trace {
 public:
  Trace() : start_(std::chrono::steady_clock::now()) {}
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
  bool Open(const std::string& path);
  // Seconds since start, for the pauses and time-outs the checks measure.
  double Seconds() const;
  void Line(const std::string& text);
  // A control line, with the time it took effect: what a test did and the
  // commands that followed are then on one clock.
  void Event(const std::string& text);

 private:
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

// The model and what rebuilds it: the directives given at start.
class Drive {
 public:
  Drive(char letter, std::vector<std::string> setup) : letter_(letter), setup_(std::move(setup)) {}

  bool Build(std::string* error);
  // The model that answers the next request, and its handle.
  model::DriveModel* Current(DeviceHandle* handle);
  char Letter() const { return letter_; }

 private:
  char letter_;
  std::vector<std::string> setup_;
  std::mutex mutex_;
  std::unique_ptr<model::DriveModel> model_;
  // A request may still run on a model that a reset replaced; it lives on.
  std::vector<std::unique_ptr<model::DriveModel>> retired_;
  DeviceHandle handle_ = kInvalidDeviceHandle;
};

struct Answer {
  std::uint8_t status = model::kStatusGood;
  std::array<std::uint8_t, 18> sense{};
  bool hasSense = false;
  std::vector<std::uint8_t> in;
  bool failed = false;  // the model's call itself failed (held, then let go)
};

// One request through the model, as a pass-through request of the CDB, length
// and direction (kScsiData...) the initiator gave.
Answer Run(Drive& drive, const std::uint8_t* cdb, std::size_t cdbLength, std::uint32_t length,
           const std::vector<std::uint8_t>& out, std::uint8_t direction);
// An answer of CHECK CONDITION with this sense.
Answer CheckCondition(model::Sense sense);
// "K/AA/QQ", or "-" without sense.
std::string SenseText(const Answer& answer);

// One "cmd ..." line of the trace; `extra` (may be empty) is appended.
struct CommandRecord {
  const std::uint8_t* cdb = nullptr;
  std::size_t cdbLength = 0;
  std::uint8_t direction = 2;
  std::uint64_t length = 0;
  const std::vector<std::uint8_t>* out = nullptr;
  const Answer* answer = nullptr;
  std::size_t in = 0;
  double received = 0;
  double done = 0;
  std::string extra;
};
std::string CommandLine(const CommandRecord& record);

// Control lines: a scenario directive for the drive, "reset" (the drive as at
// start, faults and settings too), "case NAME" (a reset, and the line in the
// trace), "mark NAME" (the line alone), "release" (held requests end), "held"
// (how many are held now), "wait-idle" (returns once `busy` is false). A
// program's own lines go to `extension` first (nullopt: not its line); `onReset`
// runs at every reset.
class Controller {
 public:
  using Extension = std::function<std::optional<std::string>(const std::string& line)>;
  Controller(Drive& drive, Trace& trace, const std::atomic<bool>& busy)
      : drive_(drive), trace_(trace), busy_(busy) {}
  void SetExtension(Extension extension) { extension_ = std::move(extension); }
  void SetOnReset(std::function<void()> onReset) { onReset_ = std::move(onReset); }
  std::string Handle(const std::string& line);

 private:
  Drive& drive_;
  Trace& trace_;
  const std::atomic<bool>& busy_;
  Extension extension_;
  std::function<void()> onReset_;
};

// Answers the control socket `listener` (model::ListenControl) through
// `controller` until `stop` is set.
void ServeControl(int listener, Controller& controller, const std::atomic<bool>& stop);

// The options of "serve": --control, --trace, --letter, --scenario FILE and the
// model's --DIRECTIVE L:ARGS; `own` names the program's other options (each
// with a value), which land in `values`.
struct ServeOptions {
  std::string control;
  std::string trace;
  char letter = 'E';
  std::vector<std::string> setup;
  std::vector<std::pair<std::string, std::string>> values;
  std::optional<std::string> Value(const std::string& option) const;
};
bool ParseServeOptions(int argc, char** argv, int first, const std::vector<std::string>& own,
                       ServeOptions* options, std::string* error);

// The start of "PROGRAM serve ...": the options, with the program's one own
// option `own` required, the trace opened and the drive built. On failure it
// says why on standard error (with `usage` after a bad command line) and gives
// the exit code in `status`.
bool StartServe(const std::string& program, const char* usage, int argc, char** argv,
                const std::string& own, ServeOptions* options, Trace* trace,
                std::unique_ptr<Drive>* drive, int* status);

}  // namespace drivehost
