// tcmu-drive: plays one of the DriveModel's drives behind the Linux SCSI target
// as a TCMU user-space device, so that programs reach the model through the
// kernel's own SCSI stack (tcm_loop, sr, sg). See README.md beside this file.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/drivehost/drive_host.h"
#include "tests/model/control_socket.h"
#include "tests/model/drive_model.h"
#include "tests/tcmu/ring.h"
#include "transport/pass_through.h"

namespace {

using drivehost::Answer;
using drivehost::Drive;
using drivehost::Trace;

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
      cdbLength = drivehost::GroupLength(map_[entry.cdbOffset]);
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
      answer =
          drivehost::Run(drive, cdb, cdbLength, static_cast<std::uint32_t>(total), out, direction);
    } else {
      answer = drivehost::CheckCondition({0x05, 0x24, 0x00});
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

    drivehost::CommandRecord record;
    record.cdb = cdb;
    record.cdbLength = cdbLength;
    record.direction = direction;
    record.length = total;
    record.out = &out;
    record.answer = &answer;
    record.in = written;
    record.received = received;
    record.done = trace.Seconds();
    trace.Line(drivehost::CommandLine(record));
  }

  int fd_;
  std::uint8_t* map_;
  std::size_t size_;
};

// The UIO device of the TCMU device NAME: its name is tcm-user/HBA/NAME/...
bool FindUio(const std::string& name, std::string* device, std::size_t* size) {
  DIR* dir = ::opendir("/sys/class/uio");
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* item = ::readdir(dir)) {
    const std::string uio = item->d_name;
    if (uio.rfind("uio", 0) != 0) continue;
    const std::string base = "/sys/class/uio/" + uio;
    const std::string text = drivehost::ReadText(base + "/name");
    if (text.rfind("tcm-user/", 0) != 0 || text.find("/" + name + "/") == std::string::npos) {
      continue;
    }
    *device = "/dev/" + uio;
    *size = std::strtoull(drivehost::ReadText(base + "/maps/map0/size").c_str(), nullptr, 0);
    found = *size != 0;
    break;
  }
  ::closedir(dir);
  return found;
}

void OnSignal(int /*signal*/) { g_stop = true; }

int Serve(int argc, char** argv) {
  drivehost::ServeOptions options;
  Trace trace;
  std::unique_ptr<Drive> drivePointer;
  int status = 0;
  if (!drivehost::StartServe("tcmu-drive", kUsage, argc, argv, "--name", &options, &trace,
                             &drivePointer, &status)) {
    return status;
  }
  Drive& drive = *drivePointer;
  const std::string name = *options.Value("--name");
  const std::string& controlPath = options.control;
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
  const int listener = model::ListenControl(controlPath);
  if (listener < 0) {
    std::cerr << "tcmu-drive: cannot listen on " << controlPath << "\n";
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  drivehost::Controller controller(drive, trace, g_draining);
  std::thread control(drivehost::ServeControl, listener, std::ref(controller), std::cref(g_stop));

  trace.Event("ctl start " + device);
  std::cout << "tcmu-drive: serving " << device << std::endl;
  Ring ring(fd, static_cast<std::uint8_t*>(map), size);
  status = 0;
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
  if (mode == "ctl" && argc == 4) return model::SendControl(argv[2], argv[3], "tcmu-drive");
  std::cerr << kUsage;
  return mode == "--help" ? 0 : 2;
}
