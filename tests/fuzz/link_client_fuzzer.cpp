// The drive link client against a peer that answers every line as the input
// says: well-formed answers, any bytes, lines without end, silence, cut
// connections. The client must not crash, must write nothing outside the
// request block or past DataTransferLength bytes of the data area, and must
// give up within each request's bound.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/link/link_client.h"
#include "platform/link/link_protocol.h"
#include "tests/fuzz/fuzz_support.h"
#include "transport/pass_through.h"

namespace {

constexpr std::uint32_t kExtraWaitMs = 30;
// How much later than its bound a call may end. The time this thread waited
// for a CPU is not counted: on a loaded machine that alone passed 1 s.
constexpr std::uint64_t kSlackMs = 200;

// One answer of the peer to one line it received.
struct Answer {
  enum Kind : std::uint8_t { Proper, Raw, Cut, Silence } kind = Proper;
  std::string bytes;  // Raw: sent as they are; Cut: sent before closing
};

std::uint64_t WallMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Milliseconds this thread spent waiting to run (0 where the kernel keeps no count).
std::uint64_t RunQueueMs() {
  std::ifstream stats("/proc/thread-self/schedstat");
  std::uint64_t running = 0;
  std::uint64_t waiting = 0;
  stats >> running >> waiting;
  return stats ? waiting / 1000000 : 0;
}

// Time since its start, less what this thread spent waiting for a CPU.
class Stopwatch {
 public:
  Stopwatch() : wall_(WallMs()), queued_(RunQueueMs()) {}
  std::uint64_t ElapsedMs() const {
    const std::uint64_t wall = WallMs() - wall_;
    // The two counts are taken apart, so the second may run ahead a little.
    const std::uint64_t queued = std::min(wall, RunQueueMs() - queued_);
    return wall - queued;
  }

 private:
  std::uint64_t wall_;
  std::uint64_t queued_;
};

// A well-formed answer to `line`: HELLO, OK, or a good SPTD answer with as
// many data bytes as a data-in request asks for.
std::string ProperAnswer(const std::string& line) {
  if (line.rfind("HELLO", 0) == 0) return "HELLO 1\n";
  if (line.rfind("SPTD", 0) != 0) return "OK\n";
  drive_link::SptdRequest request;
  if (!drive_link::ParseRequest(line, 1u << 20, &request))
    return "0 00 " + std::string(64, '0') + " -\n";
  drive_link::SptdAnswer answer;
  answer.ioctl = true;
  if (request.dataIn == 1) answer.in.assign(request.transferLength, 0x5A);
  return drive_link::FormatAnswer(answer);
}

// The peer: a loopback listener and its connections, served on one thread.
class Peer {
 public:
  Peer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(local);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&local), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
      fuzz::Broken("no loopback listener");
    }
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] { Run(); });
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Answers for the next run, in the order lines arrive; past them every
  // line gets its proper answer.
  void Script(std::deque<Answer> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(answers);
  }

  // Drops every connection and waits until the peer has done so.
  void Reset() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t asked = ++resetAsked_;
    changed_.wait(lock, [&] { return resetDone_ >= asked; });
  }

 private:
  struct Connection {
    int fd;
    std::string pending;
  };

  Answer Next() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (script_.empty()) return {};
    Answer answer = std::move(script_.front());
    script_.pop_front();
    return answer;
  }

  static void Send(int fd, const std::string& bytes) {
    if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  // False when the connection is to be closed.
  bool Serve(Connection& c) {
    char chunk[4096];
    const ssize_t n = ::recv(c.fd, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    c.pending.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end = c.pending.find('\n'); end != std::string::npos;
         end = c.pending.find('\n')) {
      const std::string line = c.pending.substr(0, end);
      c.pending.erase(0, end + 1);
      const Answer answer = Next();
      switch (answer.kind) {
        case Answer::Proper:
          Send(c.fd, ProperAnswer(line));
          break;
        case Answer::Raw:
          Send(c.fd, answer.bytes);
          break;
        case Answer::Cut:
          Send(c.fd, answer.bytes);
          return false;
        case Answer::Silence:
          break;
      }
    }
    return true;
  }

  void DropAll(std::vector<Connection>& connections) {
    for (const Connection& c : connections) ::close(c.fd);
    connections.clear();
  }

  [[noreturn]] void Run() {
    std::vector<Connection> connections;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (resetDone_ < resetAsked_) {
          DropAll(connections);
          resetDone_ = resetAsked_;
          changed_.notify_all();
        }
      }
      std::vector<pollfd> fds;
      fds.push_back({listener_, POLLIN, 0});
      for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 2) <= 0) continue;
      if ((fds[0].revents & POLLIN) != 0) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections.push_back({fd, {}});
      }
      std::vector<Connection> kept;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        Connection& c = connections[i - 1];
        if (fds[i].revents != 0 && !Serve(c)) {
          ::close(c.fd);
        } else {
          kept.push_back(std::move(c));
        }
      }
      for (std::size_t i = fds.size() - 1; i < connections.size(); ++i) {
        kept.push_back(std::move(connections[i]));
      }
      connections.swap(kept);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Answer> script_;
  std::uint64_t resetAsked_ = 0;
  std::uint64_t resetDone_ = 0;
  std::thread thread_;
};

Peer* g_peer = nullptr;

std::string HexOf(fuzz::Reader& in, std::size_t bytes) {
  const std::string raw = in.Bytes(bytes);
  return drive_link::ToHex(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
}

Answer ReadAnswer(fuzz::Reader& in) {
  Answer answer;
  const std::uint8_t kind = in.Byte();
  switch (kind % 8) {
    case 0:
      answer.kind = Answer::Proper;
      break;
    case 1: {  // an answer line of the right shape with fields from the input
      answer.kind = Answer::Raw;
      const std::uint8_t form = in.Byte();
      answer.bytes = (form & 1) != 0 ? "1 " : "0 ";
      answer.bytes += HexOf(in, 1) + " ";
      answer.bytes += (form & 2) != 0 ? std::string(64, '0') : HexOf(in, 32);
      const std::size_t data = (form & 4) != 0 ? 0 : in.Word() % 1200;
      answer.bytes += " " + (data == 0 ? std::string("-") : std::string(data * 2, 'A'));
      if ((form & 8) != 0) answer.bytes += "\r";
      answer.bytes += "\n";
      if ((form & 16) != 0) answer.bytes += answer.bytes;  // a stale answer for the next request
      break;
    }
    case 2:
      answer.kind = Answer::Raw;
      answer.bytes = in.Bytes(in.Byte());
      break;
    case 3:
      answer.kind = Answer::Raw;
      answer.bytes = in.Bytes(in.Byte()) + "\n";
      break;
    case 4:
      answer.kind = Answer::Cut;
      answer.bytes = in.Bytes(in.Byte() % 40);
      break;
    case 5:
      answer.kind = Answer::Silence;
      break;
    case 6: {  // a line longer than any answer may be
      answer.kind = Answer::Raw;
      answer.bytes = std::string(in.Word() % 8000 + 64, '1');
      if ((kind & 0x80) != 0) answer.bytes += "\n";
      break;
    }
    default: {  // greetings and refusals
      static const char* const kLines[] = {"HELLO 1\n", "HELLO 2\n", "OK\n",   "FAIL\n",
                                           "FAIL 5\n",  "FAIL x\n",  "OK\r\n", "HELLO 1"};
      answer.kind = Answer::Raw;
      answer.bytes = kLines[(kind >> 3) & 7];
      break;
    }
  }
  return answer;
}

// A request block with guard bytes on both sides, and a data area with guards.
struct Guarded {
  static constexpr std::size_t kGuard = 64;
  static constexpr std::uint8_t kFill = 0xC3;
  std::array<std::uint8_t, kGuard> before{};
  PassThroughBlock block{};
  std::array<std::uint8_t, kGuard> after{};
};

void RunRequest(LinkDeviceService& link, DeviceHandle handle, fuzz::Reader& in, bool* slowAllowed) {
  auto guarded = std::make_unique<Guarded>();
  guarded->before.fill(Guarded::kFill);
  guarded->after.fill(Guarded::kFill);
  ScsiPassThroughDirect& sptd = guarded->block.sptd;
  const std::uint8_t shape = in.Byte();
  sptd.Length = sizeof(ScsiPassThroughDirect);
  sptd.CdbLength = static_cast<std::uint8_t>((shape & 0x80) != 0 ? in.Byte() : 12);
  static constexpr std::uint8_t kDirections[] = {kScsiDataIn, kScsiDataOut, kScsiDataUnspecified,
                                                 7};
  sptd.DataIn = kDirections[shape & 3];
  sptd.DataTransferLength = (shape & 4) != 0 ? 0 : in.Word() % 700;
  sptd.TimeOutValue = 0;
  if ((shape & 8) != 0 && *slowAllowed) {
    sptd.TimeOutValue = 1;
    *slowAllowed = false;
  }
  sptd.SenseInfoLength = kSenseInfoLength;
  sptd.SenseInfoOffset = offsetof(PassThroughBlock, sense);
  const std::string cdb = in.Bytes(16);
  std::memcpy(sptd.Cdb, cdb.data(), cdb.size());
  std::memset(guarded->block.sense, 0xEE, sizeof(guarded->block.sense));

  // The data area on its own heap block, guards on both sides.
  const std::size_t length = sptd.DataTransferLength;
  std::vector<std::uint8_t> area(length + 2 * Guarded::kGuard, Guarded::kFill);
  for (std::size_t i = 0; i < length; ++i) area[Guarded::kGuard + i] = static_cast<std::uint8_t>(i);
  const bool noBuffer = (shape & 0x40) != 0 && length != 0;
  sptd.DataBuffer = noBuffer ? nullptr : area.data() + Guarded::kGuard;
  const std::vector<std::uint8_t> areaBefore = area;
  using BlockBytes = std::array<std::uint8_t, sizeof(PassThroughBlock)>;
  BlockBytes blockBefore{};
  std::memcpy(blockBefore.data(), &guarded->block, sizeof(PassThroughBlock));

  const Stopwatch watch;
  const bool ok = link.PassThrough(handle, guarded->block);
  const std::uint64_t took = watch.ElapsedMs();

  fuzz::Require(took <= std::uint64_t{sptd.TimeOutValue} * 1000 + kExtraWaitMs + kSlackMs,
                "a request ends within its time-out and the extra wait",
                std::to_string(took) + " ms");
  for (std::size_t i = 0; i < Guarded::kGuard; ++i) {
    fuzz::Require(guarded->before[i] == Guarded::kFill && guarded->after[i] == Guarded::kFill,
                  "nothing written outside the request block");
    fuzz::Require(area[i] == Guarded::kFill, "nothing written before the data area");
    fuzz::Require(area[Guarded::kGuard + length + i] == Guarded::kFill,
                  "nothing written past DataTransferLength");
  }
  // What the call may change: the status and the sense area, on success only.
  BlockBytes blockAfter{};
  std::memcpy(blockAfter.data(), &guarded->block, sizeof(PassThroughBlock));
  if (ok) {
    const std::size_t status = offsetof(PassThroughBlock, sptd.ScsiStatus);
    const std::size_t sense = offsetof(PassThroughBlock, sense);
    blockBefore[status] = blockAfter[status];
    std::copy_n(blockAfter.begin() + sense, sizeof(PassThroughBlock::sense),
                blockBefore.begin() + sense);
    if (sptd.DataIn == kScsiDataIn) {
      // A data-in request tells how much arrived, and nothing lies past it.
      const std::size_t field = offsetof(PassThroughBlock, sptd.DataTransferLength);
      std::copy_n(blockAfter.begin() + field, sizeof(std::uint32_t), blockBefore.begin() + field);
      const std::size_t arrived = sptd.DataTransferLength;
      fuzz::Require(arrived <= length, "no more arrives than was asked for");
      for (std::size_t i = arrived; i < length; ++i) {
        fuzz::Require(area[Guarded::kGuard + i] == areaBefore[Guarded::kGuard + i],
                      "nothing written past what arrived");
      }
    }
  }
  fuzz::Require(blockBefore == blockAfter, ok ? "only the status, the sense and what arrived change"
                                              : "a failed call leaves the block");
  if (!ok || sptd.DataIn != kScsiDataIn) {
    // The client writes the area through DataBuffer, out of cppcheck's sight.
    // cppcheck-suppress knownConditionTrueFalse
    fuzz::Require(area == areaBefore, "no data written by a failed or data-out request");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  g_peer = new Peer;  // lives as long as the process
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  // The peer's part first, then the client's.
  const std::size_t scriptBytes = in.Word() % 4096;
  const std::string scriptPart = in.Bytes(scriptBytes);
  fuzz::Reader script(reinterpret_cast<const std::uint8_t*>(scriptPart.data()), scriptPart.size());
  std::deque<Answer> answers;
  while (!script.empty() && answers.size() < 64) answers.push_back(ReadAnswer(script));
  g_peer->Script(std::move(answers));

  {
    LinkDeviceService link(g_peer->address(), kExtraWaitMs);
    std::vector<DeviceHandle> handles;
    bool slowAllowed = true;
    for (int step = 0; step < 24 && !in.empty(); ++step) {
      const std::uint8_t action = in.Byte();
      switch (action % 4) {
        case 0: {
          static const char* const kPaths[] = {
              "\\\\.\\E:", "\\\\.\\e:", "\\\\.\\Z:", "\\\\.\\B:", "E:", "", "\\\\.\\E:x"};
          std::uint32_t error = 0;
          const Stopwatch watch;
          const DeviceHandle handle = link.Open(kPaths[(action >> 2) % 7], &error);
          fuzz::Require(watch.ElapsedMs() <= std::uint64_t{2} * kExtraWaitMs + kSlackMs,
                        "an open ends within two extra waits");
          if (handle != kInvalidDeviceHandle) handles.push_back(handle);
          break;
        }
        case 1: {
          const DeviceHandle handle =
              handles.empty() ? DeviceHandle{0x4000} : handles[in.Byte() % handles.size()];
          RunRequest(link, handle, in, &slowAllowed);
          break;
        }
        case 2:
          if (!handles.empty()) {
            const std::size_t index = in.Byte() % handles.size();
            const Stopwatch watch;
            link.Close(handles[index]);
            fuzz::Require(watch.ElapsedMs() <= kExtraWaitMs + kSlackMs,
                          "a close ends within the extra wait");
            handles.erase(handles.begin() + static_cast<std::ptrdiff_t>(index));
          }
          break;
        default:
          break;
      }
    }
    for (DeviceHandle handle : handles) link.Close(handle);
  }
  g_peer->Reset();
  return 0;
}
