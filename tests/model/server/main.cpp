// drive-model: plays the DriveModel's drives over the drive link on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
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

#include "platform/link/link_protocol.h"
#include "platform/native/test_hooks.h"
#include "tests/model/control_socket.h"
#include "tests/model/drive_model.h"
#include "tests/model/scenario.h"
#include "transport/pass_through.h"

namespace {

constexpr std::uint32_t kMaxTransfer = 2u * 1024u * 1024u;  // the utility's data areas
// Room for two characters per byte of the largest transfer, plus 256 for the rest of the line:
// 4,194,560 characters.
constexpr std::size_t kMaxLine = 2 * std::size_t{kMaxTransfer} + 256;

// A volatile sig_atomic_t is a type that a signal handler may write. Setting it wakes nobody by
// itself; the accept loop and the control thread look at it from time to time.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int /*signal*/) { g_stop = 1; }

const char kUsage[] =
    "usage: drive-model [--port N] [--port-file FILE] [--scenario FILE] [--log FILE]\n"
    "                   [--control SOCKET] [--time-scale F] [--DIRECTIVE L:ARGS ...]\n"
    "       drive-model ctl SOCKET LINE\n"
    "  DIRECTIVE is any scenario directive (drive, remove, disc, image, identity, vendor,\n"
    "  product, revision, vendor-specific, fault, ignore-writes, fail-open), e.g.\n"
    "  --drive E:maker --disc E:loading,3 --image E:16=1,17=0 --product E:\"BD-RE X\"\n"
    "  Without any drive, a maker's drive plays E:.\n"
    "  --control: while it plays, a scenario directive sent with \"drive-model ctl\"\n"
    "  changes the drives (\"drive F maker\", \"remove F\"); ctl prints the answer\n"
    "  and exits 0 when it was \"ok\".\n";

// Shared by the connection threads and the control thread. The file has to be opened before they
// start, because Write tests file_ without taking the lock; with no file, Write does nothing.
class RequestLog {
 public:
  bool OpenFile(const std::string& path) {
    // Append mode keeps the lines of earlier runs.
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
  }
  ~RequestLog() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void Write(int connection, char letter, const std::string& line) {
    if (file_ == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(file_, "%d %c %s\n", connection, letter, line.c_str());
    // Flushed after each line, so a test can read the log while the program still runs.
    std::fflush(file_);
  }

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

// Cuts the byte stream of a socket into lines. One recv may bring half a line or several, so
// whatever follows a newline stays in pending_ for the next call. An unfinished last line is
// dropped when the stream ends.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // False on end of stream, an error, stop, or a line past kMaxLine.
  bool Next(std::string* line) {
    for (;;) {
      const auto end = pending_.find('\n');
      if (end != std::string::npos) {
        *line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
      }
      // Checked only while no newline has been found, so a peer that never ends its line cannot
      // make pending_ grow without limit.
      if (pending_.size() > kMaxLine) return false;
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) return false;
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string pending_;
};

// send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a vanished peer into a
// false result instead of a SIGPIPE.
bool Send(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::send(fd, data, left, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Rebuilds the pass-through block from a parsed request, runs it on the model and formats the
// outcome. One buffer serves both directions: it starts as zeros, receives the data-out bytes if
// there are any, and is where the drive puts its data-in bytes.
std::string Answer(model::DriveModel& drives, DeviceHandle handle,
                   const drive_link::SptdRequest& request) {
  std::vector<std::uint8_t> buffer(request.transferLength, 0);
  if (!request.out.empty()) std::copy(request.out.begin(), request.out.end(), buffer.begin());
  PassThroughBlock block{};
  block.sptd.Length = sizeof(ScsiPassThroughDirect);
  block.sptd.CdbLength = request.cdbLength;
  block.sptd.SenseInfoLength = kSenseInfoLength;
  block.sptd.DataIn = request.dataIn;
  block.sptd.DataTransferLength = request.transferLength;
  block.sptd.TimeOutValue = request.timeoutSeconds;
  // A request without a data area gets a null pointer, not the address of an empty vector.
  block.sptd.DataBuffer = buffer.empty() ? nullptr : buffer.data();
  block.sptd.SenseInfoOffset = offsetof(PassThroughBlock, sense);
  std::copy(request.cdb.begin(), request.cdb.end(), block.sptd.Cdb);

  std::uint32_t bytesIn = 0;
  drive_link::SptdAnswer answer;
  // A false result means the call itself failed; then no status, sense or data is copied into the
  // answer. A SCSI error is different: the call succeeds and the error travels in scsiStatus and
  // sense.
  answer.ioctl = drives.Transfer(handle, block, &bytesIn);
  if (answer.ioctl) {
    answer.scsiStatus = block.sptd.ScsiStatus;
    std::copy(std::begin(block.sense), std::end(block.sense), answer.sense.begin());
    // Sends only what the drive returned, so a short reply stays short. This relies on bytesIn
    // being no larger than transferLength.
    answer.in.assign(buffer.begin(), buffer.begin() + bytesIn);
  }
  return drive_link::FormatAnswer(answer);
}

// One client connection: HELLO, OPEN, then requests until CLOSE.
void Serve(int fd, int id, model::DriveModel& drives, RequestLog& log) {
  LineReader reader(fd);
  std::string line;
  DeviceHandle handle = kInvalidDeviceHandle;
  // Kept across requests: every log line names the drive.
  // cppcheck-suppress variableScope
  char letter = '-';
  // A client that does not start with exactly this greeting is disconnected without an answer.
  if (reader.Next(&line) && line == "HELLO 1" && Send(fd, "HELLO 1\n")) {
    while (reader.Next(&line)) {
      // Logged before it is handled, so a line that ends the connection is on record too. The OPEN
      // line itself still carries '-', since the letter is set only after the open succeeds.
      log.Write(id, letter, line);
      if (handle == kInvalidDeviceHandle) {
        // Exactly "OPEN " and one letter, six characters, as in "OPEN E", which becomes the device
        // path \\.\E: below.
        if (line.size() != 6 || line.compare(0, 5, "OPEN ") != 0) break;
        const std::string path = std::string("\\\\.\\") + line[5] + ":";
        std::uint32_t error = kErrorFileNotFound;
        // The letter is tested first, so a bad one never reaches Open and is refused with the
        // preset error number.
        if (line[5] < 'C' || line[5] > 'Z' ||
            (handle = drives.Open(path.c_str(), &error)) == kInvalidDeviceHandle) {
          Send(fd, "FAIL " + std::to_string(error) + "\n");
          break;
        }
        letter = line[5];
        if (!Send(fd, "OK\n")) break;
        continue;
      }
      if (line == "CLOSE") {
        drives.Close(handle);
        // Marks the handle as closed, so that the cleanup after the loop does not close it a
        // second time.
        handle = kInvalidDeviceHandle;
        Send(fd, "OK\n");
        break;
      }
      drive_link::SptdRequest request;
      // A request that cannot be parsed ends the connection without an answer.
      if (!drive_link::ParseRequest(line, kMaxTransfer, &request)) break;
      if (!Send(fd, Answer(drives, handle, request))) break;
    }
  }
  // Reached with an open handle when the client leaves without CLOSE or a request ends the loop;
  // the model then still records the close.
  if (handle != kInvalidDeviceHandle) drives.Close(handle);
  ::close(fd);
}

// Returns the listening socket, or -1 on failure. Port 0 lets the system pick a free port, which
// is why the real one is read back with getsockname into *bound.
int Listen(std::uint16_t port, std::uint16_t* bound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Loopback only, so other machines cannot connect.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  *bound = ntohs(address.sin_port);
  return fd;
}

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream file(path);
  if (!file) return false;
  std::stringstream content;
  content << file.rdbuf();
  *text = content.str();
  // An empty file counts as success and gives an empty text; only a file that cannot be opened
  // fails.
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "ctl") {
    if (argc != 4) {
      std::cerr << kUsage;
      return 2;
    }
    return model::SendControl(argv[2], argv[3], "drive-model");
  }
  model::DriveModel drives;
  model::ScenarioOptions options;
  RequestLog log;
  unsigned long port = 0;
  std::string portFile;
  std::string controlPath;
  std::string error;
  bool anyDrive = false;

  // Options act in the order given, so --drive E:maker must stand before --disc E:open. The
  // default drive is added only after this loop and cannot be set up by options.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Every option from here on takes a value, so one at the very end is an error.
    if (option.rfind("--", 0) != 0 || i + 1 >= argc) {
      std::cerr << "drive-model: bad argument '" << option << "'\n" << kUsage;
      return 2;
    }
    const std::string value = argv[++i];
    if (option == "--port") {
      char* end = nullptr;
      port = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port > 65535) {
        std::cerr << "drive-model: bad port '" << value << "'\n";
        return 2;
      }
    } else if (option == "--port-file") {
      portFile = value;
    } else if (option == "--control") {
      controlPath = value;
    } else if (option == "--log") {
      if (!log.OpenFile(value)) {
        std::cerr << "drive-model: cannot open log '" << value << "'\n";
        return 2;
      }
    } else if (option == "--scenario") {
      std::string text;
      if (!ReadFile(value, &text)) {
        std::cerr << "drive-model: cannot read scenario '" << value << "'\n";
        return 2;
      }
      if (!model::ApplyScenario(drives, text, &options, &error)) {
        std::cerr << "drive-model: " << value << ": " << error << "\n";
        return 2;
      }
    } else {
      // --KEYWORD L:ARGS is the directive "KEYWORD L ARGS".
      std::string directive = option.substr(2) + " " + value;
      const auto colon = directive.find(':');
      // Only the first colon is replaced: --product E:A:B becomes "product E A:B". time-scale has
      // no letter, so its value is passed on untouched.
      if (option != "--time-scale" && colon != std::string::npos) directive[colon] = ' ';
      if (!model::ApplyDirective(drives, directive, &options, &error)) {
        std::cerr << "drive-model: " << option << " " << value << ": " << error << "\n";
        return 2;
      }
    }
    // Any scenario file counts, even one that adds no drive; the default drive is then left out.
    if (option == "--drive" || option == "--scenario") anyDrive = true;
  }
  if (!anyDrive) drives.AddDrive('E', model::DeviceKind::MakerDrive);
  native_hooks::SetTimeScale(options.timeScale);

  std::uint16_t bound = 0;
  const int listener = Listen(static_cast<std::uint16_t>(port), &bound);
  if (listener < 0) {
    std::cerr << "drive-model: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  // Handlers are in place before the port file and the "listening" line appear, so whoever waits
  // for either can stop the program cleanly from then on.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // Send already suppresses the signal for its own writes; this covers the others, such as
  // standard output to a closed pipe.
  std::signal(SIGPIPE, SIG_IGN);

  if (!portFile.empty()) {
    // Written whole under another name first, so a reader never sees half a number.
    const std::string temporary = portFile + ".tmp";
    {
      std::ofstream file(temporary);
      file << bound << "\n";
    }
    if (std::rename(temporary.c_str(), portFile.c_str()) != 0) {
      std::cerr << "drive-model: cannot write port file '" << portFile << "'\n";
      ::close(listener);
      return 1;
    }
  }
  int control = -1;
  std::thread controller;
  if (!controlPath.empty()) {
    control = model::ListenControl(controlPath);
    if (control < 0) {
      std::cerr << "drive-model: cannot listen on " << controlPath << "\n";
      ::close(listener);
      return 1;
    }
    // Borrows drives and log from main's stack, which works because the thread is joined before
    // main returns.
    controller = std::thread([control, &drives, &log] {
      model::ServeControl(
          control, [] { return g_stop != 0; },
          [&drives, &log](const std::string& line) {
            // A time-scale line only changes this throwaway object; the scale was set once, before
            // listening.
            model::ScenarioOptions ignored;
            std::string why;
            if (!model::ApplyDirective(drives, line, &ignored, &why)) return "error " + why;
            // In the request log too: what a connection did before and after it.
            log.Write(0, '-', "ctl " + line);
            return std::string("ok");
          });
    });
  }
  std::cout << "drive-model listening on 127.0.0.1:" << bound << std::endl;

  std::vector<std::thread> threads;
  std::mutex fdsMutex;
  std::vector<int> fds;
  int nextId = 1;
  while (g_stop == 0) {
    pollfd entry{listener, POLLIN, 0};
    // The 100 ms limit makes the loop look at g_stop again even when the signal was delivered to
    // another thread. Time-outs and interrupted calls both just go round.
    if (::poll(&entry, 1, 100) <= 0) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    {
      std::lock_guard<std::mutex> lock(fdsMutex);
      fds.push_back(fd);
    }
    // Starts at 1, since the log uses connection 0 for control lines.
    const int id = nextId++;
    threads.emplace_back([fd, id, &drives, &log] { Serve(fd, id, drives, log); });
  }
  ::close(listener);
  {
    // Wake every connection: blocked reads end, held requests are let go.
    std::lock_guard<std::mutex> lock(fdsMutex);
    for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
  }
  // A request held by a Hang fault ignores its time-out, so without this the join below could wait
  // forever.
  drives.ReleaseHeld();
  for (std::thread& thread : threads) thread.join();
  if (controller.joinable()) controller.join();
  // The control socket is closed only after its thread has ended, as that thread uses it until
  // then.
  if (control >= 0) {
    ::close(control);
    ::unlink(controlPath.c_str());
  }
  return 0;
}
