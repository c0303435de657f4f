// usb-drive: plays one of the DriveModel's drives as a USB mass-storage device
// (SCSI transparent command set, Bulk-Only Transport) through FunctionFS, so
// that programs reach the model through the kernel's usb-storage (on dummy_hcd
// in the QEMU guest) and its sr and sg nodes. See README.md beside this file.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/drivehost/drive_host.h"
#include "tests/model/control_socket.h"
#include "tests/usb/bot.h"
#include "transport/pass_through.h"

namespace {

using drivehost::Answer;

const char kUsage[] =
    "usage: usb-drive serve --ffs DIR --control SOCKET --trace FILE [--letter L]\n"
    "                 [--scenario FILE] [--DIRECTIVE L:ARGS ...]\n"
    "       usb-drive ctl SOCKET LINE\n"
    "  serve: writes the descriptors of a mass-storage interface (class 8, SCSI\n"
    "  transparent, Bulk-Only) to the FunctionFS instance mounted at DIR and\n"
    "  answers it with the model's drive L (default E).\n"
    "  ctl: one control line (those of tcmu-drive, and usb-stall, bridge) and\n"
    "  prints the answer; exit 0 when it was \"ok ...\".\n";

// Largest data phase the device takes: the drive link's bound.
constexpr std::uint32_t kMaxTransfer = 2u * 1024u * 1024u;

// ---------------------------------------------------------------- descriptors

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  Put16(out, static_cast<std::uint16_t>(value));
  Put16(out, static_cast<std::uint16_t>(value >> 16));
}

// One interface, class 8 subclass 6 (SCSI transparent) protocol 0x50 (Bulk-Only),
// with a bulk-in endpoint (ep1 of the instance) and a bulk-out endpoint (ep2).
void PutInterface(std::vector<std::uint8_t>& out, std::uint16_t maxPacket) {
  const std::uint8_t interface[] = {
      USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, USB_CLASS_MASS_STORAGE, 0x06, 0x50, 1};
  out.insert(out.end(), std::begin(interface), std::end(interface));
  for (const std::uint8_t address : {std::uint8_t{1 | USB_DIR_IN}, std::uint8_t{2 | USB_DIR_OUT}}) {
    out.insert(out.end(), {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_BULK});
    Put16(out, maxPacket);
    out.push_back(0);  // bInterval
  }
}

std::vector<std::uint8_t> Descriptors() {
  std::vector<std::uint8_t> body;
  Put32(body, 3);  // full-speed descriptors
  Put32(body, 3);  // high-speed descriptors
  PutInterface(body, 64);
  PutInterface(body, 512);
  std::vector<std::uint8_t> out;
  Put32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  Put32(out, static_cast<std::uint32_t>(12 + body.size()));
  Put32(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<std::uint8_t> Strings() {
  const std::string interface = "Vantora BD drive";
  std::vector<std::uint8_t> out;
  Put32(out, FUNCTIONFS_STRINGS_MAGIC);
  Put32(out, static_cast<std::uint32_t>(16 + 2 + interface.size() + 1));
  Put32(out, 1);  // strings
  Put32(out, 1);  // languages
  Put16(out, 0x0409);
  out.insert(out.end(), interface.begin(), interface.end());
  out.push_back(0);
  return out;
}

// ---------------------------------------------------------------- faults

// A stalled data phase: the device gives up the data phase of a matching
// command. Data in: the drive answers, `bytes` of its reply are sent, then the
// bulk-in pipe is halted. Data out: the bulk-out pipe is halted at once and the
// drive never sees the command. Either way the command fails with ABORTED
// COMMAND, DATA PHASE ERROR.
struct StallFault {
  int opcode = -1;
  int cdb1 = -1;
  int buffer = -1;
  int count = 1;  // -1: every matching command
  std::uint32_t bytes = 0;
};

bool ParseNumber(const std::string& text, long* value) {
  try {
    std::size_t used = 0;
    *value = std::stol(text, &used, 0);
    return used == text.size();
  } catch (...) {
    return false;
  }
}

std::optional<StallFault> ParseStall(const std::string& arguments, std::string* error) {
  StallFault fault;
  std::istringstream words(arguments);
  std::string word;
  while (words >> word) {
    const auto equals = word.find('=');
    long value = 0;
    const std::string key = word.substr(0, equals);
    const std::string text = equals == std::string::npos ? "" : word.substr(equals + 1);
    if (key == "count" && text == "sticky") {
      fault.count = -1;
      continue;
    }
    if (equals == std::string::npos || !ParseNumber(text, &value) || value < 0 ||
        value > 0xFFFFFF) {
      *error = "bad setting '" + word + "'";
      return std::nullopt;
    }
    if (key == "opcode") {
      fault.opcode = static_cast<int>(value);
    } else if (key == "cdb1") {
      fault.cdb1 = static_cast<int>(value);
    } else if (key == "buffer") {
      fault.buffer = static_cast<int>(value);
    } else if (key == "count") {
      fault.count = static_cast<int>(value);
    } else if (key == "bytes") {
      fault.bytes = static_cast<std::uint32_t>(value);
    } else {
      *error = "unknown setting '" + key + "'";
      return std::nullopt;
    }
  }
  if (fault.opcode < 0) {
    *error = "usb-stall needs opcode=N";
    return std::nullopt;
  }
  return fault;
}

// ---------------------------------------------------------------- the device

std::atomic<bool> g_stop{false};
// SIGUSR1 only ends a blocked transfer (see RunKicker); SIGTERM and SIGINT end
// the program where it stands: every trace line is already written.
void OnSignal(int signal) {
  if (signal != SIGUSR1) ::_exit(0);
}

class Device {
 public:
  Device(int ep0, int in, int out, drivehost::Drive& drive, drivehost::Trace& trace)
      : ep0_(ep0), in_(in), out_(out), drive_(drive), trace_(trace) {}

  std::atomic<bool>& Busy() { return busy_; }

  // What a case resets along with the drive.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    stalls_.clear();
    cut_ = false;
  }

  std::optional<std::string> Control(const std::string& line) {
    if (line.rfind("usb-stall ", 0) == 0 || line == "usb-stall") {
      std::string error;
      const std::optional<StallFault> fault = ParseStall(line.substr(9), &error);
      if (!fault) return "error " + error;
      std::lock_guard<std::mutex> lock(mutex_);
      stalls_.push_back(*fault);
    } else if (line == "bridge cut" || line == "bridge whole") {
      std::lock_guard<std::mutex> lock(mutex_);
      cut_ = line == "bridge cut";
    } else {
      return std::nullopt;
    }
    trace_.Event("ctl " + line);
    return "ok";
  }

  // The control endpoint: the function's events and class requests.
  void RunEp0() {
    usb_functionfs_event events[4];
    while (!g_stop) {
      const ssize_t n = ::read(ep0_, events, sizeof(events));
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        trace_.Line("usb ep0-error " + std::string(std::strerror(errno)));
        return;
      }
      for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(events[0])); ++i) {
        Event(events[i]);
      }
    }
  }

  // The bulk endpoints: one command after the other.
  void RunBulk() {
    bulkThread_ = pthread_self();
    bulkKnown_ = true;
    std::vector<std::uint8_t> buffer(512);
    while (!g_stop) {
      std::uint64_t generation = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        stateChanged_.wait_for(lock, std::chrono::milliseconds(200), [this] { return enabled_; });
        if (!enabled_) continue;
        generation = generation_;
      }
      ioGeneration_ = generation;
      const ssize_t n = Io(true, out_, buffer.data(), buffer.size(), generation);
      if (n < 0) continue;
      if (needsReset_) {
        // Until the host's Bulk-Only reset, every CBW meets halted pipes.
        Halt(in_, generation);
        Halt(out_, generation);
        continue;
      }
      if (usb::CheckCbw(buffer.data(), static_cast<std::size_t>(n)) != usb::CbwCheck::Good) {
        trace_.Line(
            "usb invalid-cbw " +
            drivehost::Hex(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(n), 31)));
        needsReset_ = true;
        Halt(in_, generation);
        Halt(out_, generation);
        continue;
      }
      busy_ = true;
      Command(usb::ParseCbw(buffer.data()), generation);
      busy_ = false;
    }
  }

  // Interrupts the bulk thread's transfer when the host reset or left: a
  // transfer of an earlier generation must not meet the next command.
  void RunKicker() {
    while (!g_stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (bulkKnown_ && inIo_ && ioGeneration_ != generation_) pthread_kill(bulkThread_, SIGUSR1);
    }
  }

 private:
  void NewGeneration(bool enabled) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      enabled_ = enabled;
      ++generation_;
    }
    stateChanged_.notify_all();
  }

  void Event(const usb_functionfs_event& event) {
    switch (event.type) {
      case FUNCTIONFS_BIND:
        trace_.Line("usb bind");
        break;
      case FUNCTIONFS_UNBIND:
        trace_.Line("usb unbind");
        NewGeneration(false);
        break;
      case FUNCTIONFS_ENABLE:
        MaxPacket();
        trace_.Line("usb enable max-packet=" + std::to_string(maxPacket_));
        NewGeneration(true);
        break;
      case FUNCTIONFS_DISABLE:
        trace_.Line("usb disable");
        NewGeneration(false);
        break;
      case FUNCTIONFS_SETUP:
        Setup(event.u.setup);
        break;
      case FUNCTIONFS_SUSPEND:
        trace_.Line("usb suspend");
        break;
      case FUNCTIONFS_RESUME:
        trace_.Line("usb resume");
        break;
      default:
        break;
    }
  }

  void Setup(const usb_ctrlrequest& request) {
    const std::uint16_t length = request.wLength;
    const bool in = (request.bRequestType & USB_DIR_IN) != 0;
    const std::uint8_t kind = request.bRequestType & (USB_TYPE_MASK | USB_RECIP_MASK);
    char text[64];
    std::snprintf(text, sizeof(text), "%02X %02X %04X %04X %04X", request.bRequestType,
                  request.bRequest, request.wValue, request.wIndex, length);
    if (kind == (USB_TYPE_CLASS | USB_RECIP_INTERFACE) && !in &&
        request.bRequest == usb::kRequestBulkOnlyReset && request.wValue == 0 && length == 0) {
      // Bulk-Only Mass Storage Reset: the next CBW starts afresh; the host
      // clears the halts itself.
      trace_.Line(std::string("usb bulk-only-reset setup=") + text);
      needsReset_ = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        latch_.Clear();
      }
      NewGeneration(true);
      (void)!::read(ep0_, nullptr, 0);  // status stage
      return;
    }
    if (kind == (USB_TYPE_CLASS | USB_RECIP_INTERFACE) && in &&
        request.bRequest == usb::kRequestGetMaxLun && request.wValue == 0 && length == 1) {
      trace_.Line(std::string("usb get-max-lun setup=") + text);
      const std::uint8_t maxLun = 0;
      (void)!::write(ep0_, &maxLun, 1);
      return;
    }
    // Anything else is refused with a stall of the control pipe: a transfer
    // against the request's direction.
    trace_.Line(std::string("usb setup-refused setup=") + text);
    std::uint8_t ignored = 0;
    if (in) {
      (void)!::read(ep0_, &ignored, 0);
    } else {
      (void)!::write(ep0_, &ignored, 0);
    }
  }

  void MaxPacket() {
    usb_endpoint_descriptor descriptor{};
    if (::ioctl(in_, FUNCTIONFS_ENDPOINT_DESC, &descriptor) == 0 &&
        descriptor.wMaxPacketSize != 0) {
      maxPacket_ = descriptor.wMaxPacketSize;
    }
  }

  // One transfer on a bulk endpoint; -1 when it failed or the generation
  // ended (a reset, a disconnection) before or while it ran.
  ssize_t Io(bool read, int fd, void* data, std::size_t size, std::uint64_t generation) {
    for (;;) {
      if (generation_ != generation || g_stop) return -1;
      inIo_ = true;
      const ssize_t n = read ? ::read(fd, data, size) : ::write(fd, data, size);
      inIo_ = false;
      if (n >= 0) return n;
      if (errno != EINTR) return -1;
    }
  }

  // A transfer against the endpoint's direction halts it. An IN endpoint
  // refuses (EAGAIN) while its FIFO still holds bytes the host has not
  // collected: a short write returns before the host read it.
  void Halt(int fd, std::uint64_t generation) {
    std::uint8_t ignored = 0;
    for (int attempt = 0; attempt < 500 && generation_ == generation; ++attempt) {
      const ssize_t n = fd == in_ ? ::read(fd, &ignored, 1) : ::write(fd, &ignored, 1);
      if (n < 0 && errno == EBADMSG) return;
      if (n >= 0 || (errno != EAGAIN && errno != EINTR)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (generation_ != generation) return;
    trace_.Line(std::string("usb halt-failed ") + (fd == in_ ? "in " : "out ") +
                std::strerror(errno));
  }

  bool TakeStall(const std::uint8_t* cdb, StallFault* taken) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = stalls_.begin(); it != stalls_.end(); ++it) {
      if (it->opcode != cdb[0] || (it->cdb1 >= 0 && it->cdb1 != cdb[1]) ||
          (it->buffer >= 0 && it->buffer != cdb[2])) {
        continue;
      }
      *taken = *it;
      if (it->count > 0 && --it->count == 0) stalls_.erase(it);
      return true;
    }
    return false;
  }

  void Command(const usb::Cbw& cbw, std::uint64_t generation) {
    const double received = trace_.Seconds();
    const std::uint8_t opcode = cbw.cdb[0];
    const std::uint8_t direction = cbw.length == 0 ? kScsiDataUnspecified
                                   : cbw.dataIn    ? kScsiDataIn
                                                   : kScsiDataOut;
    // What the drive sees: the CDB as the CBW carried it, or cut to its group's
    // length as a bridge that goes by the operation code would.
    std::array<std::uint8_t, 16> cdb = cbw.cdb;
    std::size_t cdbLength = cbw.cdbLength;
    bool cut = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cut = cut_ && drivehost::GroupLength(opcode) < cbw.cdbLength;
    }
    if (cut) {
      cdbLength = drivehost::GroupLength(opcode);
      std::fill(cdb.begin() + static_cast<std::ptrdiff_t>(cdbLength), cdb.end(), 0);
    }
    StallFault stall;
    const bool stalled = opcode != usb::kOpRequestSense && TakeStall(cdb.data(), &stall);

    usb::DriveReply reply;
    std::vector<std::uint8_t> out;
    Answer answer;
    std::string gave;
    if (direction == kScsiDataOut && !stalled) {
      if (cbw.length > kMaxTransfer) {
        answer = drivehost::CheckCondition({0x05, 0x24, 0x00});
      } else {
        out.resize(cbw.length);
        std::size_t got = 0;
        while (got < out.size()) {
          const ssize_t n = Io(true, out_, out.data() + got, out.size() - got, generation);
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
        if (got < out.size()) {
          Lost(cbw, received, "lost in data-out");
          return;
        }
        reply.outTaken = cbw.length;
      }
    }
    if (opcode == usb::kOpRequestSense) {
      // The device keeps the sense of a failed command for this request.
      std::lock_guard<std::mutex> lock(mutex_);
      const bool held = latch_.Holding();
      answer.in = latch_.Take(std::min<std::size_t>(cbw.cdb[4], cbw.dataIn ? cbw.length : 0));
      char text[16] = "-";
      if (held && answer.in.size() >= 14) {
        std::snprintf(text, sizeof(text), "%X/%02X/%02X", answer.in[2] & 0x0F, answer.in[12],
                      answer.in[13]);
      } else if (!held) {
        std::snprintf(text, sizeof(text), "none");
      }
      gave = text;
    } else {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        latch_.Clear();
      }
      if (direction == kScsiDataOut && stalled) {
        answer = drivehost::CheckCondition({0x0B, 0x4B, 0x00});
      } else if (answer.status == model::kStatusGood) {
        answer = drivehost::Run(drive_, cdb.data(), cdbLength, std::min(cbw.length, kMaxTransfer),
                                out, direction);
      }
      if (stalled && direction == kScsiDataIn) {
        std::vector<std::uint8_t> sent = answer.in;
        sent.resize(std::min<std::size_t>(sent.size(), stall.bytes));
        answer = drivehost::CheckCondition({0x0B, 0x4B, 0x00});
        answer.in = std::move(sent);
      }
    }
    reply.good = answer.status == model::kStatusGood;
    reply.stalled = stalled;
    reply.in = answer.in;
    if (!reply.good) {
      std::lock_guard<std::mutex> lock(mutex_);
      latch_.Fail(answer.hasSense ? answer.sense : model::FixedSense({0, 0, 0}));
    }
    if (generation_ != generation) {
      Lost(cbw, received, "lost after the drive answered");
      return;
    }
    const usb::Finish finish = usb::FinishCommand(cbw, reply, maxPacket_);
    std::size_t sent = 0;
    while (sent < finish.in.size()) {
      const ssize_t n = Io(false, in_, const_cast<std::uint8_t*>(finish.in.data()) + sent,
                           finish.in.size() - sent, generation);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (sent < finish.in.size()) {
      Lost(cbw, received, "lost in data-in");
      return;
    }
    if (finish.haltIn) Halt(in_, generation);
    if (finish.haltOut) Halt(out_, generation);
    std::array<std::uint8_t, usb::kCswSize> csw =
        usb::MakeCsw(cbw.tag, finish.residue, finish.status);
    const ssize_t n = Io(false, in_, csw.data(), csw.size(), generation);

    std::ostringstream extra;
    extra << "tag=" << cbw.tag << " cbw=" << int{cbw.cdbLength} << " residue=" << finish.residue
          << " csw=" << int{static_cast<std::uint8_t>(finish.status)} << " halt="
          << (finish.haltIn    ? "in"
              : finish.haltOut ? "out"
                               : "-");
    if (cut) extra << " cut=" << cdbLength;
    if (stalled) extra << " stalled";
    if (!gave.empty()) extra << " gave=" << gave;
    if (n != static_cast<ssize_t>(csw.size())) extra << " lost in status";
    drivehost::CommandRecord record;
    record.cdb = cbw.cdb.data();
    record.cdbLength = cbw.cdbLength;
    record.direction = direction;
    record.length = cbw.length;
    record.out = &out;
    record.answer = &answer;
    record.in = sent;
    record.received = received;
    record.done = trace_.Seconds();
    record.extra = extra.str();
    trace_.Line(drivehost::CommandLine(record));
  }

  // A command the host gave up (a reset, a disconnection) before it ended.
  void Lost(const usb::Cbw& cbw, double received, const std::string& why) {
    trace_.Line("usb lost cdb=" + drivehost::Hex(cbw.cdb.data(), cbw.cdbLength) +
                " tag=" + std::to_string(cbw.tag) + " t=" + drivehost::FixedPoint(received) +
                " done=" + drivehost::FixedPoint(trace_.Seconds()) + " " + why);
  }

  int ep0_;
  int in_;
  int out_;
  drivehost::Drive& drive_;
  drivehost::Trace& trace_;
  std::mutex mutex_;
  std::condition_variable stateChanged_;
  bool enabled_ = false;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> ioGeneration_{0};
  std::atomic<bool> inIo_{false};
  std::atomic<bool> busy_{false};
  std::atomic<bool> needsReset_{false};
  std::atomic<bool> bulkKnown_{false};
  pthread_t bulkThread_{};
  std::size_t maxPacket_ = 512;
  usb::SenseLatch latch_;
  std::vector<StallFault> stalls_;
  bool cut_ = false;
};

bool WriteAll(int fd, const std::vector<std::uint8_t>& data) {
  return ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

int Serve(int argc, char** argv) {
  drivehost::ServeOptions options;
  drivehost::Trace trace;
  std::unique_ptr<drivehost::Drive> drivePointer;
  int status = 0;
  if (!drivehost::StartServe("usb-drive", kUsage, argc, argv, "--ffs", &options, &trace,
                             &drivePointer, &status)) {
    return status;
  }
  drivehost::Drive& drive = *drivePointer;
  const std::string ffs = *options.Value("--ffs");
  const int ep0 = ::open((ffs + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (ep0 < 0) {
    std::cerr << "usb-drive: cannot open " << ffs << "/ep0: " << std::strerror(errno) << "\n";
    return 1;
  }
  if (!WriteAll(ep0, Descriptors()) || !WriteAll(ep0, Strings())) {
    std::cerr << "usb-drive: " << ffs << "/ep0 refused the descriptors: " << std::strerror(errno)
              << "\n";
    return 1;
  }
  // The endpoint files appear once the descriptors are in: ep1 bulk-in, ep2 bulk-out.
  const int in = ::open((ffs + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
  const int out = ::open((ffs + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
  if (in < 0 || out < 0) {
    std::cerr << "usb-drive: no endpoint files in " << ffs << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a signal ends a blocked transfer.
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGUSR1, &action, nullptr);

  Device device(ep0, in, out, drive, trace);
  drivehost::Controller controller(drive, trace, device.Busy());
  controller.SetExtension([&device](const std::string& line) { return device.Control(line); });
  controller.SetOnReset([&device] { device.Reset(); });
  // The control socket last: its presence tells the guest the function is ready.
  const int listener = model::ListenControl(options.control);
  if (listener < 0) {
    std::cerr << "usb-drive: cannot listen on " << options.control << "\n";
    return 1;
  }
  trace.Event("ctl start " + ffs);
  std::cout << "usb-drive: serving " << ffs << std::endl;
  std::thread control(drivehost::ServeControl, listener, std::ref(controller), std::cref(g_stop));
  std::thread bulk([&device] { device.RunBulk(); });
  std::thread kicker([&device] { device.RunKicker(); });
  device.RunEp0();
  g_stop = true;
  kicker.join();
  bulk.join();
  control.join();
  ::close(listener);
  ::unlink(options.control.c_str());
  ::close(in);
  ::close(out);
  ::close(ep0);
  trace.Event("ctl end");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve") return Serve(argc, argv);
  if (mode == "ctl" && argc == 4) return model::SendControl(argv[2], argv[3], "usb-drive");
  std::cerr << kUsage;
  return mode == "--help" ? 0 : 2;
}
