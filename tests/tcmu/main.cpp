// tcmu-drive: plays one of the DriveModel's drives behind the Linux SCSI target
// as a TCMU user-space device, so that programs reach the model through the
// kernel's own SCSI stack (tcm_loop, sr, sg). See README.md beside this file.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/native/test_hooks.h"
#include "tests/model/drive_model.h"
#include "tests/model/scenario.h"
#include "tests/tcmu/ring.h"
#include "transport/pass_through.h"

namespace {

const char kUsage[] =
    "usage: tcmu-drive serve --name NAME --control SOCKET --trace FILE [--letter L]\n"
    "                  [--scenario FILE] [--DIRECTIVE L:ARGS ...]\n"
    "       tcmu-drive ctl SOCKET LINE\n"
    "  serve: answers the TCMU device whose UIO name holds /NAME/ with the model's\n"
    "  drive L (default E; without any drive, a maker's drive plays E).\n"
    "  ctl: sends one control line (a scenario directive, reset, case NAME,\n"
    "  mark NAME, release, held, wait-idle) and prints the answer; exit 0 when\n"
    "  it was \"ok ...\".\n";

// A model request as long as the drive could ever be asked for: the same
// bound as the drive link's.
constexpr std::uint32_t kMaxTransfer = 2u * 1024u * 1024u;
// The drive's own patience for held requests, beyond the kernel's (30 s).
constexpr std::uint32_t kHeldSeconds = 60;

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

// The CDB length of an operation code's group, as the kernel cuts it.
std::size_t GroupLength(std::uint8_t opcode) {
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

// The ring carries no direction: data out only for the commands that send
// some (the drive's write doors, and what a kernel could write to a CD drive).
bool SendsData(std::uint8_t opcode) {
  switch (opcode) {
    case 0x3B:  // WRITE BUFFER
    case 0x15:  // MODE SELECT(6)
    case 0x55:  // MODE SELECT(10)
    case 0x2A:  // WRITE(10)
    case 0xAA:  // WRITE(12)
    case 0xBF:  // SEND DVD STRUCTURE
    case 0x5D:  // SEND CUE SHEET
    case 0xA2:  // SEND EVENT
    case 0xA3:  // SEND KEY
      return true;
    default:
      return false;
  }
}

std::string FixedPoint(double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", seconds);
  return text;
}

class Trace {
 public:
  Trace() : start_(std::chrono::steady_clock::now()) {}
  bool Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
  }
  // Seconds since start, for the pauses and time-outs the checks measure.
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  // A control line, with the time it took effect: what a test did and the
  // commands that followed are then on one clock.
  void Event(const std::string& text) { Line(text + " t=" + FixedPoint(Seconds())); }
  void Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ == nullptr) return;
    std::fprintf(file_, "%s\n", text.c_str());
    std::fflush(file_);
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

// The model and what rebuilds it: the options given at start.
class Drive {
 public:
  Drive(char letter, std::vector<std::string> setup) : letter_(letter), setup_(std::move(setup)) {}

  bool Build(std::string* error) {
    auto fresh = std::make_unique<model::DriveModel>();
    model::ScenarioOptions options;
    bool anyDrive = false;
    for (const std::string& line : setup_) {
      if (!model::ApplyScenario(*fresh, line, &options, error)) return false;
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
    model_ = std::move(fresh);
    handle_ = handle;
    return true;
  }

  // The model that answers the next request, and its handle.
  model::DriveModel* Current(DeviceHandle* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    *handle = handle_;
    return model_.get();
  }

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

// One request through the model, as a pass-through request of the length and
// direction the initiator would have given.
Answer Run(Drive& drive, const std::uint8_t* cdb, std::size_t cdbLength, std::uint32_t length,
           const std::vector<std::uint8_t>& out, std::uint8_t direction) {
  std::vector<std::uint8_t> buffer(length, 0);
  if (direction == kScsiDataOut) std::copy(out.begin(), out.end(), buffer.begin());
  PassThroughBlock block{};
  block.sptd.Length = sizeof(ScsiPassThroughDirect);
  // Programs send the vendor commands in their 12-byte form; the kernel cuts
  // them to their group's length and the rest was zero.
  block.sptd.CdbLength = static_cast<std::uint8_t>(std::max<std::size_t>(cdbLength, 12));
  block.sptd.SenseInfoLength = kSenseInfoLength;
  block.sptd.DataIn = direction;
  block.sptd.DataTransferLength = length;
  block.sptd.TimeOutValue = kHeldSeconds;
  block.sptd.DataBuffer = buffer.empty() ? nullptr : buffer.data();
  block.sptd.SenseInfoOffset = offsetof(PassThroughBlock, sense);
  std::copy_n(cdb, std::min<std::size_t>(cdbLength, sizeof(block.sptd.Cdb)), block.sptd.Cdb);

  DeviceHandle handle = kInvalidDeviceHandle;
  model::DriveModel* current = drive.Current(&handle);
  std::uint32_t bytesIn = 0;
  Answer answer;
  if (!current->Transfer(handle, block, &bytesIn)) {
    // A request the drive dropped: what a target says of a task it ended.
    answer.failed = true;
    answer.status = model::kStatusCheckCondition;
    answer.sense = model::FixedSense({0x0B, 0x00, 0x00});
    answer.hasSense = true;
    return answer;
  }
  answer.status = block.sptd.ScsiStatus;
  if (answer.status == model::kStatusCheckCondition) {
    std::copy_n(std::begin(block.sense), answer.sense.size(), answer.sense.begin());
    answer.hasSense = true;
  }
  if (answer.status == model::kStatusGood && direction == kScsiDataIn) {
    answer.in.assign(buffer.begin(), buffer.begin() + bytesIn);
  }
  return answer;
}

std::string SenseText(const Answer& answer) {
  if (!answer.hasSense) return "-";
  char text[16];
  std::snprintf(text, sizeof(text), "%X/%02X/%02X", answer.sense[2] & 0x0F, answer.sense[12],
                answer.sense[13]);
  return text;
}

std::atomic<bool> g_stop{false};
// True while the ring thread answers entries (a held one included).
std::atomic<bool> g_draining{false};

class Ring {
 public:
  Ring(int fd, std::uint8_t* map, std::size_t size) : fd_(fd), map_(map), size_(size) {}

  // Answers every entry the kernel has queued; false when the ring is broken.
  bool Drain(Drive& drive, Trace& trace) {
    g_draining = true;
    struct Idle {
      ~Idle() { g_draining = false; }
    } idle;
    bool any = false;
    while (tcmu_ring_tail(map_) != tcmu_ring_head(map_)) {
      TcmuEntry entry{};
      if (tcmu_ring_entry(map_, &entry) != 0) return false;
      if (entry.kind == kTcmuEntryCommand) Handle(drive, trace, entry);
      // After this the entry, and its data blocks, are the kernel's again.
      tcmu_ring_advance(map_, entry.length);
      any = true;
    }
    if (any) {
      const std::uint32_t one = 1;
      if (::write(fd_, &one, sizeof(one)) != static_cast<ssize_t>(sizeof(one))) return false;
    }
    return true;
  }

 private:
  struct Segment {
    std::uint64_t offset;
    std::uint64_t length;
  };

  bool InMap(std::uint64_t offset, std::uint64_t size) const {
    return offset <= size_ && size <= size_ - offset;
  }

  void Handle(Drive& drive, Trace& trace, const TcmuEntry& entry) {
    std::vector<Segment> segments(entry.iovCount);
    for (std::uint32_t i = 0; i < entry.iovCount; ++i) {
      tcmu_ring_iov(map_, i, &segments[i].offset, &segments[i].length);
    }
    std::uint8_t cdb[16] = {};
    std::size_t cdbLength = 0;
    if (InMap(entry.cdbOffset, 1)) {
      cdbLength = GroupLength(map_[entry.cdbOffset]);
      if (InMap(entry.cdbOffset, cdbLength)) {
        std::memcpy(cdb, map_ + entry.cdbOffset, cdbLength);
      } else {
        cdbLength = 0;
      }
    }
    std::uint64_t total = 0;
    bool valid = cdbLength != 0;
    for (const Segment& segment : segments) {
      valid = valid && InMap(segment.offset, segment.length);
      total += segment.length;
    }
    valid = valid && total <= kMaxTransfer;

    const std::uint8_t opcode = cdb[0];
    const std::uint8_t direction = total == 0          ? kScsiDataUnspecified
                                   : SendsData(opcode) ? kScsiDataOut
                                                       : kScsiDataIn;
    std::vector<std::uint8_t> out;
    if (valid && direction == kScsiDataOut) {
      for (const Segment& segment : segments) {
        const std::uint8_t* data = map_ + segment.offset;
        out.insert(out.end(), data, data + segment.length);
      }
    }
    const double received = trace.Seconds();
    Answer answer;
    if (valid) {
      answer = Run(drive, cdb, cdbLength, static_cast<std::uint32_t>(total), out, direction);
    } else {
      answer.status = model::kStatusCheckCondition;
      answer.sense = model::FixedSense({0x05, 0x24, 0x00});
      answer.hasSense = true;
    }

    std::size_t written = 0;
    for (const Segment& segment : segments) {
      if (written >= answer.in.size()) break;
      const std::size_t n = std::min<std::size_t>(segment.length, answer.in.size() - written);
      std::memcpy(map_ + segment.offset, answer.in.data() + written, n);
      written += n;
    }
    // How much came back, so that a short answer reaches the initiator as a
    // residue.
    const bool reportLength = tcmu_ring_reads_length(map_) != 0 && direction == kScsiDataIn &&
                              answer.status == model::kStatusGood;
    tcmu_ring_answer(map_, answer.status, answer.hasSense ? answer.sense.data() : nullptr,
                     answer.hasSense ? answer.sense.size() : 0,
                     reportLength ? static_cast<std::int64_t>(written) : -1);

    static const char* const kDirections[] = {"out", "in", "none"};
    std::ostringstream line;
    line << "cmd cdb=" << Hex(cdb, cdbLength) << " dir=" << kDirections[direction]
         << " len=" << total << " out=" << Hex(out.data(), out.size())
         << " status=" << Hex(&answer.status, 1) << " sense=" << SenseText(answer)
         << " in=" << written << " t=" << FixedPoint(received)
         << " done=" << FixedPoint(trace.Seconds()) << (answer.failed ? " dropped" : "");
    trace.Line(line.str());
  }

  int fd_;
  std::uint8_t* map_;
  std::size_t size_;
};

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  std::string text = content.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The UIO device of the TCMU device NAME: its name is tcm-user/HBA/NAME/...
bool FindUio(const std::string& name, std::string* device, std::size_t* size) {
  DIR* dir = ::opendir("/sys/class/uio");
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* item = ::readdir(dir)) {
    const std::string uio = item->d_name;
    if (uio.rfind("uio", 0) != 0) continue;
    const std::string base = "/sys/class/uio/" + uio;
    const std::string text = ReadText(base + "/name");
    if (text.rfind("tcm-user/", 0) != 0 || text.find("/" + name + "/") == std::string::npos) {
      continue;
    }
    *device = "/dev/" + uio;
    *size = std::strtoull(ReadText(base + "/maps/map0/size").c_str(), nullptr, 0);
    found = *size != 0;
    break;
  }
  ::closedir(dir);
  return found;
}

void OnSignal(int /*signal*/) { g_stop = true; }

// Control lines: a scenario directive for the drive, "reset" (the drive as at
// start, faults and settings too), "case NAME" (a reset, and the line in the
// trace), "mark NAME" (the line alone), "release" (held requests end), "held"
// (how many are held now), "wait-idle" (returns once no entry is being
// answered).
std::string Control(Drive& drive, Trace& trace, const std::string& line) {
  DeviceHandle handle = kInvalidDeviceHandle;
  std::string error;
  if (line == "reset" || line.rfind("case ", 0) == 0) {
    // A case starts from the drive as it was at start, and is named in the trace.
    if (!drive.Build(&error)) return "error " + error;
    trace.Event(line == "reset" ? "ctl reset" : line);
    return "ok";
  }
  if (line.rfind("mark ", 0) == 0) {
    // A case that goes on with the drive as it is (a dialog that stays up).
    trace.Event("case " + line.substr(5));
    return "ok";
  }
  model::DriveModel* current = drive.Current(&handle);
  if (line == "release") {
    current->ReleaseHeld();
    trace.Event("ctl release");
    return "ok";
  }
  if (line == "held") return "ok " + std::to_string(current->HeldRequests());
  if (line == "wait-idle") {
    // Until the ring thread has answered what it holds (at most a minute).
    for (int i = 0; i < 600 && g_draining; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return g_draining ? "error still busy" : "ok";
  }
  model::ScenarioOptions options;
  if (!model::ApplyDirective(*current, line, &options, &error)) return "error " + error;
  trace.Event("ctl " + line);
  return "ok";
}

void ServeControl(int listener, Drive& drive, Trace& trace) {
  while (!g_stop) {
    pollfd entry{listener, POLLIN, 0};
    if (::poll(&entry, 1, 200) <= 0) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string line;
    char c = 0;
    while (line.size() < 4096 && ::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    const std::string reply = Control(drive, trace, line) + "\n";
    (void)!::write(fd, reply.data(), reply.size());
    ::close(fd);
  }
}

int ListenControl(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int SendControl(const std::string& path, const std::string& line) {
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return 2;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    std::cerr << "tcmu-drive: cannot reach " << path << "\n";
    if (fd >= 0) ::close(fd);
    return 2;
  }
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  std::string reply;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) reply.append(buffer, buffer + n);
  ::close(fd);
  std::cout << reply;
  return reply.rfind("ok", 0) == 0 ? 0 : 1;
}

int Serve(int argc, char** argv) {
  std::string name;
  std::string controlPath;
  std::string tracePath;
  char letter = 'E';
  std::vector<std::string> setup;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option.rfind("--", 0) != 0 || i + 1 >= argc) {
      std::cerr << "tcmu-drive: bad argument '" << option << "'\n" << kUsage;
      return 2;
    }
    const std::string value = argv[++i];
    if (option == "--name") {
      name = value;
    } else if (option == "--control") {
      controlPath = value;
    } else if (option == "--trace") {
      tracePath = value;
    } else if (option == "--letter" && value.size() == 1) {
      letter = value[0];
    } else if (option == "--scenario") {
      setup.push_back(ReadText(value));
    } else {
      std::string directive = option.substr(2) + " " + value;
      const auto colon = directive.find(':');
      if (option != "--time-scale" && colon != std::string::npos) directive[colon] = ' ';
      setup.push_back(directive);
    }
  }
  if (name.empty() || controlPath.empty() || tracePath.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  Trace trace;
  if (!trace.Open(tracePath)) {
    std::cerr << "tcmu-drive: cannot open " << tracePath << "\n";
    return 2;
  }
  Drive drive(letter, setup);
  std::string error;
  if (!drive.Build(&error)) {
    std::cerr << "tcmu-drive: " << error << "\n";
    return 2;
  }
  std::string device;
  std::size_t size = 0;
  if (!FindUio(name, &device, &size)) {
    std::cerr << "tcmu-drive: no UIO device of tcm-user/*/" << name << "\n";
    return 1;
  }
  const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  void* map =
      fd < 0 ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    std::cerr << "tcmu-drive: cannot map " << device << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  if (tcmu_ring_check(map, size) != 0) {
    std::cerr << "tcmu-drive: " << device << " holds no version 2 command ring\n";
    return 1;
  }
  const int listener = ListenControl(controlPath);
  if (listener < 0) {
    std::cerr << "tcmu-drive: cannot listen on " << controlPath << "\n";
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::thread control(ServeControl, listener, std::ref(drive), std::ref(trace));

  trace.Event("ctl start " + device);
  std::cout << "tcmu-drive: serving " << device << std::endl;
  Ring ring(fd, static_cast<std::uint8_t*>(map), size);
  int status = 0;
  // Entries queued before the first wake-up are answered too.
  if (!ring.Drain(drive, trace)) status = 1;
  while (!g_stop && status == 0) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 200);
    if (ready < 0 && errno != EINTR) status = 1;
    if (ready <= 0) continue;
    std::uint32_t events = 0;
    if (::read(fd, &events, sizeof(events)) != static_cast<ssize_t>(sizeof(events))) {
      // The device was disabled or deleted.
      break;
    }
    if (!ring.Drain(drive, trace)) status = 1;
  }
  g_stop = true;
  control.join();
  ::close(listener);
  ::unlink(controlPath.c_str());
  ::munmap(map, size);
  ::close(fd);
  trace.Event("ctl end");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve") return Serve(argc, argv);
  if (mode == "ctl" && argc == 4) return SendControl(argv[2], argv[3]);
  std::cerr << kUsage;
  return mode == "--help" ? 0 : 2;
}
