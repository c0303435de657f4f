/*
 * Puts SCSI commands from an initiator through an in-process drive model, traces them, and lets
 * control lines change that drive between commands. StartServe reads the options, opens the trace
 * and builds the first model; Run then answers a command from the model that Drive::Current
 * returns, and CommandLine formats the result for the trace. Controller::Handle works on the same
 * Drive and can replace its model while a request still runs on the old one, so replaced models
 * are kept. Drive::Build must have succeeded once before Run is called, because Current returns
 * null until then.
 */
#include "tests/drivehost/drive_host.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/native/test_hooks.h"
#include "tests/model/control_socket.h"
#include "tests/model/scenario.h"
#include "transport/pass_through.h"

namespace drivehost {

namespace {

// The drive's own patience for held requests, beyond a kernel's (30 s).
constexpr std::uint32_t kHeldSeconds = 60;

}  // namespace

std::string Hex(const std::uint8_t* data, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 15]);
  }
  return text.empty() ? "-" : text;
}

std::string FixedPoint(double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", seconds);
  return text;
}

std::size_t GroupLength(std::uint8_t opcode) {
  // The top three bits of the operation code are its group: 0x12 gives 0 and 6 bytes, 0x3C gives 1
  // and 10 bytes, 0xA8 gives 5 and 12 bytes. Groups 3, 6 and 7 also fall to 12.
  switch (opcode >> 5) {
    case 0:
      return 6;
    case 1:
    case 2:
      return 10;
    case 4:
      return 16;
    default:
      return 12;
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  // A file that cannot be opened ends up here as empty text, not as an error. Only line ends at
  // the very end are cut below; those between lines stay.
  std::string text = content.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

Trace::~Trace() {
  if (file_ != nullptr) std::fclose(file_);
}

bool Trace::Open(const std::string& path) {
  // Append mode keeps what an earlier run wrote to the same path.
  file_ = std::fopen(path.c_str(), "a");
  return file_ != nullptr;
}

double Trace::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Trace::Event(const std::string& text) { Line(text + " t=" + FixedPoint(Seconds())); }

void Trace::Line(const std::string& text) {
  // The lock keeps lines from different threads whole. Lines that come before a successful Open
  // are dropped.
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return;
  std::fprintf(file_, "%s\n", text.c_str());
  // Flushed per line, so that a script reading the file while the program runs sees each command
  // at once.
  std::fflush(file_);
}

// The new model is made ready outside the lock and swapped in last, so a bad directive or a failed
// open leaves the previous model and handle in use.
bool Drive::Build(std::string* error) {
  auto fresh = std::make_unique<model::DriveModel>();
  model::ScenarioOptions options;
  bool anyDrive = false;
  for (const std::string& line : setup_) {
    if (!model::ApplyScenario(*fresh, line, &options, error)) return false;
    // Stays true once the letter has had a drive, so the default drive is added only if no setup
    // line ever gave one.
    anyDrive = anyDrive || fresh->HasDrive(letter_);
  }
  if (!anyDrive) fresh->AddDrive(letter_, model::DeviceKind::MakerDrive);
  native_hooks::SetTimeScale(options.timeScale);
  std::uint32_t openError = 0;
  const std::string path = std::string("\\\\.\\") + letter_ + ":";
  const DeviceHandle handle = fresh->Open(path.c_str(), &openError);
  if (handle == kInvalidDeviceHandle) {
    *error = std::string("no drive on ") + letter_;
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // A held request stays held: the kernel's time-out and abort play out.
  retired_.push_back(std::move(model_));
  // Model and handle change under one lock, so Current cannot pair the handle of one model with
  // another.
  model_ = std::move(fresh);
  handle_ = handle;
  return true;
}

// The pointer stays valid after the lock is released, even across a reset, because replaced models
// live in retired_ until the Drive itself is destroyed.
model::DriveModel* Drive::Current(DeviceHandle* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  *handle = handle_;
  return model_.get();
}

Answer CheckCondition(model::Sense sense) {
  Answer answer;
  answer.status = model::kStatusCheckCondition;
  answer.sense = model::FixedSense(sense);
  answer.hasSense = true;
  return answer;
}

Answer Run(Drive& drive, const std::uint8_t* cdb, std::size_t cdbLength, std::uint32_t length,
           const std::vector<std::uint8_t>& out, std::uint8_t direction) {
  // Data-out shorter than `length` is padded with zeros, and longer data is cut to it.
  std::vector<std::uint8_t> buffer(length, 0);
  if (direction == kScsiDataOut) {
    std::copy_n(out.begin(), std::min<std::size_t>(out.size(), buffer.size()), buffer.begin());
  }
  PassThroughBlock block{};
  block.sptd.Length = sizeof(ScsiPassThroughDirect);
  // Programs send the vendor commands in their 12-byte form; a kernel that cut
  // them to their group's length dropped only zeros.
  block.sptd.CdbLength = static_cast<std::uint8_t>(std::max<std::size_t>(cdbLength, 12));
  block.sptd.SenseInfoLength = kSenseInfoLength;
  block.sptd.DataIn = direction;
  block.sptd.DataTransferLength = length;
  block.sptd.TimeOutValue = kHeldSeconds;
  block.sptd.DataBuffer = buffer.empty() ? nullptr : buffer.data();
  block.sptd.SenseInfoOffset = offsetof(PassThroughBlock, sense);
  // The block starts zeroed, so a 10-byte CDB goes out with length 12 and two zero bytes at its
  // end.
  std::copy_n(cdb, std::min<std::size_t>(cdbLength, sizeof(block.sptd.Cdb)), block.sptd.Cdb);

  DeviceHandle handle = kInvalidDeviceHandle;
  // Fetched once per request. Transfer then runs without the Drive's lock, so a reset need not
  // wait for a held request.
  model::DriveModel* current = drive.Current(&handle);
  std::uint32_t bytesIn = 0;
  if (!current->Transfer(handle, block, &bytesIn)) {
    // A request the drive dropped: what a target says of a task it ended.
    Answer answer = CheckCondition({0x0B, 0x00, 0x00});
    answer.failed = true;
    return answer;
  }
  Answer answer;
  answer.status = block.sptd.ScsiStatus;
  if (answer.status == model::kStatusCheckCondition) {
    std::copy_n(std::begin(block.sense), answer.sense.size(), answer.sense.begin());
    answer.hasSense = true;
  }
  // Only the bytes the model really brought are returned: a 256-byte read answered with 18 gives
  // an `in` of 18.
  if (answer.status == model::kStatusGood && direction == kScsiDataIn) {
    answer.in.assign(buffer.begin(), buffer.begin() + bytesIn);
  }
  return answer;
}

std::string SenseText(const Answer& answer) {
  if (!answer.hasSense) return "-";
  char text[16];
  // Fixed-format sense has the key in the low half of byte 2 and the additional code and qualifier
  // in bytes 12 and 13. Bytes 0x02, 0x3A and 0x00 there give "2/3A/00".
  std::snprintf(text, sizeof(text), "%X/%02X/%02X", answer.sense[2] & 0x0F, answer.sense[12],
                answer.sense[13]);
  return text;
}

std::string CommandLine(const CommandRecord& record) {
  // Indexed by direction; 2 and anything above it read "none".
  static const char* const kDirections[] = {"out", "in", "none"};
  const std::vector<std::uint8_t> none;
  const std::vector<std::uint8_t>& out = record.out != nullptr ? *record.out : none;
  std::ostringstream line;
  line << "cmd cdb=" << Hex(record.cdb, record.cdbLength)
       << " dir=" << kDirections[std::min<std::uint8_t>(record.direction, 2)]
       << " len=" << record.length << " out=" << Hex(out.data(), out.size())
       << " status=" << Hex(&record.answer->status, 1) << " sense=" << SenseText(*record.answer)
       << " in=" << record.in << " t=" << FixedPoint(record.received)
       << " done=" << FixedPoint(record.done) << (record.answer->failed ? " dropped" : "");
  if (!record.extra.empty()) line << " " << record.extra;
  return line.str();
}

std::string Controller::Handle(const std::string& line) {
  if (extension_) {
    // The extension is asked before the built-in lines, so it can also take over "reset" or
    // "case", and then no rebuild happens here.
    if (std::optional<std::string> reply = extension_(line)) return *reply;
  }
  DeviceHandle handle = kInvalidDeviceHandle;
  std::string error;
  if (line == "reset" || line.rfind("case ", 0) == 0) {
    // A case starts from the drive as it was at start, and is named in the trace.
    if (!drive_.Build(&error)) return "error " + error;
    // Runs only after a successful rebuild, with the new model already in place and before the
    // reset is traced.
    if (onReset_) onReset_();
    trace_.Event(line == "reset" ? "ctl reset" : line);
    return "ok";
  }
  if (line.rfind("mark ", 0) == 0) {
    // A case that goes on with the drive as it is (a dialog that stays up).
    trace_.Event("case " + line.substr(5));
    return "ok";
  }
  model::DriveModel* current = drive_.Current(&handle);
  if (line == "release") {
    // Reaches the current model only; a request held on a model that a reset replaced stays held.
    current->ReleaseHeld();
    trace_.Event("ctl release");
    return "ok";
  }
  if (line == "held") return "ok " + std::to_string(current->HeldRequests());
  if (line == "wait-idle") {
    // Until the drive has answered what it holds (at most a minute).
    for (int i = 0; i < 600 && busy_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return busy_ ? "error still busy" : "ok";
  }
  model::ScenarioOptions options;
  if (!model::ApplyDirective(*current, line, &options, &error)) return "error " + error;
  // Traced only once the directive has been applied, so a refused one leaves no line.
  trace_.Event("ctl " + line);
  return "ok";
}

void ServeControl(int listener, Controller& controller, const std::atomic<bool>& stop) {
  model::ServeControl(
      listener, [&stop] { return stop.load(); },
      [&controller](const std::string& line) { return controller.Handle(line); });
}

std::optional<std::string> ServeOptions::Value(const std::string& option) const {
  for (const auto& [name, value] : values) {
    // The first value wins when an own option is repeated, whereas a repeated --control or --trace
    // keeps the last.
    if (name == option) return value;
  }
  return std::nullopt;
}

bool ParseServeOptions(int argc, char** argv, int first, const std::vector<std::string>& own,
                       ServeOptions* options, std::string* error) {
  for (int i = first; i < argc; ++i) {
    const std::string option = argv[i];
    if (option.rfind("--", 0) != 0 || i + 1 >= argc) {
      *error = "bad argument '" + option + "'";
      return false;
    }
    const std::string value = argv[++i];
    // Own options are matched first, so one that shares a name with a common option hides it.
    if (std::find(own.begin(), own.end(), option) != own.end()) {
      options->values.emplace_back(option, value);
    } else if (option == "--control") {
      options->control = value;
    } else if (option == "--trace") {
      options->trace = value;
    } else if (option == "--letter" && value.size() == 1) {
      options->letter = value[0];
    } else if (option == "--scenario") {
      // The file's whole text becomes one setup entry, applied in command-line order with the
      // directives around it.
      options->setup.push_back(ReadText(value));
    } else {
      std::string directive = option.substr(2) + " " + value;
      const auto colon = directive.find(':');
      // "--NAME E:ARGS" becomes "NAME E ARGS". Only the first colon is replaced, so later ones in
      // ARGS survive.
      if (option != "--time-scale" && colon != std::string::npos) directive[colon] = ' ';
      options->setup.push_back(directive);
    }
  }
  if (options->control.empty() || options->trace.empty()) {
    *error = "--control and --trace are required";
    return false;
  }
  return true;
}

bool StartServe(const std::string& program, const char* usage, int argc, char** argv,
                const std::string& own, ServeOptions* options, Trace* trace,
                std::unique_ptr<Drive>* drive, int* status) {
  std::string error;
  *status = 2;
  // Parsing starts at index 2, after the program name and "serve". An empty `error` here means the
  // line parsed but lacked the required own option.
  if (!ParseServeOptions(argc, argv, 2, {own}, options, &error) || !options->Value(own)) {
    std::cerr << program << ": " << (error.empty() ? own + " is required" : error) << "\n" << usage;
    return false;
  }
  if (!trace->Open(options->trace)) {
    std::cerr << program << ": cannot open " << options->trace << "\n";
    return false;
  }
  *drive = std::make_unique<Drive>(options->letter, options->setup);
  // The first build happens here, so a bad scenario stops the start with exit code 2, which stands
  // until everything has succeeded.
  if (!(*drive)->Build(&error)) {
    std::cerr << program << ": " << error << "\n";
    return false;
  }
  *status = 0;
  return true;
}

}  // namespace drivehost
