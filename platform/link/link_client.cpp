/*
 * Turns device calls into a line-based dialogue over TCP: each open handle owns one connection,
 * greeted with HELLO and OPEN, then used for one request line and one answer line at a time.
 * handles_ maps handle numbers to connections under tableLock_, which is not held while an answer
 * is awaited; the io lock of a connection keeps a request and its answer together. A user count
 * lets Close overlap a running PassThrough, and the last one to let go frees the connection. After
 * a failed exchange in PassThrough the connection is marked dead and sends no further request.
 */
#include "platform/link/link_client.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/link/link_protocol.h"
#include "platform/pass_through_request.h"

namespace {

constexpr std::size_t kShortLine = 64;

// Accepts exactly the six characters of \\.\X: and gives the letter in upper case, so \\.\e:
// yields E. A and B are refused, and a refused path leaves the output untouched.
bool LetterOfPath(const char* path, char* letter) {
  if (path == nullptr || std::strlen(path) != 6 || std::strncmp(path, "\\\\.\\", 4) != 0 ||
      path[5] != ':') {
    return false;
  }
  char c = path[4];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'C' || c > 'Z') return false;
  *letter = c;
  return true;
}

}  // namespace

struct LinkDeviceService::Connection {
  link_socket::Socket socket = link_socket::kNoSocket;
  link_socket::Lock io;  // one request at a time on a connection
  std::string pending;   // bytes received past the last line read
  std::atomic<bool> dead{false};
  int users = 0;        // guarded by tableLock_
  bool closed = false;  // guarded by tableLock_

  ~Connection() { link_socket::CloseSocket(socket); }
};

LinkDeviceService::LinkDeviceService(std::string_view address, std::uint32_t extraWaitMs)
    : extraWaitMs_(extraWaitMs) {
  std::uint16_t port = 0;
  if (drive_link::ParseLinkAddress(address, &port)) port_ = port;
}

// Entries are deleted without a look at users, so no request may still be running on another
// thread.
LinkDeviceService::~LinkDeviceService() {
  std::map<DeviceHandle, Connection*> left;
  {
    link_socket::Hold hold(tableLock_);
    left.swap(handles_);
  }
  for (const auto& entry : left) delete entry.second;
}

// The time limit covers the whole line, not each receive. Bytes past the newline stay in pending
// for the next call.
bool LinkDeviceService::ReadLine(Connection& connection, std::size_t maxLength,
                                 std::uint64_t timeoutMs, std::string* line) {
  const std::uint64_t deadline = link_socket::NowMs() + timeoutMs;
  char chunk[4096];
  for (;;) {
    const std::size_t end = connection.pending.find('\n');
    if (end != std::string::npos) {
      std::string text = connection.pending.substr(0, end);
      connection.pending.erase(0, end + 1);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (text.size() > maxLength) return false;
      *line = std::move(text);
      return true;
    }
    // A peer that never ends its line cannot make us hold more than one line.
    if (connection.pending.size() > maxLength + 1) return false;
    const std::uint64_t now = link_socket::NowMs();
    if (now >= deadline) return false;
    const std::uint64_t left = deadline - now;
    const auto wait = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 0x7FFFFFFF));
    // Room for maxLength characters plus CR and LF: with a limit of 64 and 60 bytes pending, at
    // most 6 more are read. The length check above keeps this at 1 or more, so the subtraction
    // cannot wrap.
    const std::size_t room = std::min(sizeof(chunk), maxLength + 2 - connection.pending.size());
    std::size_t received = 0;
    if (link_socket::ReceiveSome(connection.socket, chunk, room, wait, &received) !=
        link_socket::ReceiveResult::Data) {
      return false;
    }
    connection.pending.append(chunk, received);
  }
}

bool LinkDeviceService::Exchange(Connection& connection, const std::string& line,
                                 std::size_t maxAnswer, std::uint64_t timeoutMs,
                                 std::string* answer) {
  if (!link_socket::SendAll(connection.socket, line.data(), line.size())) return false;
  return ReadLine(connection, maxAnswer, timeoutMs, answer);
}

// Failures other than a well-formed FAIL answer, such as a time-out or an unexpected HELLO reply,
// are reported as file not found.
bool LinkDeviceService::Greet(Connection& connection, char letter, std::uint32_t* error) {
  *error = kErrorFileNotFound;
  if (connection.socket == link_socket::kNoSocket) return false;
  std::string answer;
  if (!Exchange(connection, "HELLO 1\n", kShortLine, extraWaitMs_, &answer)) return false;
  if (answer != "HELLO 1") return false;
  const std::string open = std::string("OPEN ") + letter + "\n";
  if (!Exchange(connection, open, kShortLine, extraWaitMs_, &answer)) return false;
  if (answer == "OK") return true;
  drive_link::ParseOpenFailure(answer, error);
  return false;
}

DeviceHandle LinkDeviceService::Open(const char* path, std::uint32_t* error) {
  char letter = 0;
  *error = kErrorFileNotFound;
  if (port_ == 0 || !LetterOfPath(path, &letter)) return kInvalidDeviceHandle;
  auto* connection = new Connection;
  connection->socket = link_socket::ConnectLoopback(port_);
  if (!Greet(*connection, letter, error)) {
    delete connection;
    return kInvalidDeviceHandle;
  }
  link_socket::Hold hold(tableLock_);
  // The counter only goes up, in steps of 4, so a stale handle finds no entry instead of reaching
  // a drive opened later.
  const DeviceHandle handle = nextHandle_;
  nextHandle_ += 4;
  handles_[handle] = connection;
  return handle;
}

void LinkDeviceService::Release(Connection* connection) {
  bool last = false;
  {
    link_socket::Hold hold(tableLock_);
    // Count and closed flag are read under the lock Close also takes, so only one side finds
    // itself last. Once closed, the entry has left the table and the count cannot rise again.
    last = --connection->users == 0 && connection->closed;
  }
  if (last) delete connection;
}

bool LinkDeviceService::PassThrough(DeviceHandle handle, PassThroughBlock& block) {
  Connection* connection = nullptr;
  {
    link_socket::Hold hold(tableLock_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return false;
    connection = it->second;
    // Counted while the table is locked, so a Close from here on leaves the connection for Release
    // to free.
    ++connection->users;
  }

  bool ok = false;
  {
    link_socket::Hold io(connection->io);
    const ScsiPassThroughDirect& sptd = block.sptd;
    drive_link::SptdRequest request;
    request.cdbLength = sptd.CdbLength;
    request.dataIn = sptd.DataIn;
    request.transferLength = sptd.DataTransferLength;
    request.timeoutSeconds = sptd.TimeOutValue;
    std::copy(std::begin(sptd.Cdb), std::end(sptd.Cdb), request.cdb.begin());
    const bool needsBuffer = request.transferLength != 0 &&
                             (request.dataIn == kScsiDataIn || request.dataIn == kScsiDataOut);
    // A transfer without a buffer fails before anything is sent, which leaves the connection in
    // step for the next request.
    if (!connection->dead && !(needsBuffer && sptd.DataBuffer == nullptr)) {
      if (request.dataIn == kScsiDataOut && request.transferLength != 0) {
        const auto* data = static_cast<const std::uint8_t*>(sptd.DataBuffer);
        request.out.assign(data, data + request.transferLength);
      }
      // A 10 second request with 5000 ms extra waits 15000 ms. The 64-bit product keeps large
      // time-outs from wrapping.
      const std::uint64_t wait = std::uint64_t{request.timeoutSeconds} * 1000 + extraWaitMs_;
      std::string line;
      drive_link::SptdAnswer answer;
      if (Exchange(*connection, drive_link::FormatRequest(request),
                   drive_link::MaxAnswerLength(request.transferLength), wait, &line) &&
          drive_link::ParseAnswer(line, request, &answer)) {
        // With ioctl false the exchange itself worked: the call fails and block stays unchanged,
        // but the connection remains usable.
        if (answer.ioctl) {
          if (!answer.in.empty()) {
            // ParseAnswer has already limited the data to transferLength bytes, so the copy fits
            // the caller's buffer.
            std::memcpy(sptd.DataBuffer, answer.in.data(), answer.in.size());
          }
          // What the model sent is what arrived.
          if (request.dataIn == kScsiDataIn) {
            block.sptd.DataTransferLength = static_cast<std::uint32_t>(answer.in.size());
          }
          block.sptd.ScsiStatus = answer.scsiStatus;
          std::memcpy(block.sense, answer.sense.data(), sizeof(block.sense));
          ok = true;
        }
      } else {
        // Lost, late or garbled: nothing more can be trusted on this connection.
        connection->dead = true;
        // A late answer would otherwise be taken for that of the next request. The socket is
        // closed only when the connection is freed.
        link_socket::Shutdown(connection->socket);
      }
    }
  }
  Release(connection);
  return ok;
}

void LinkDeviceService::Close(DeviceHandle handle) {
  Connection* connection = nullptr;
  bool idle = false;
  {
    link_socket::Hold hold(tableLock_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    connection = it->second;
    handles_.erase(it);
    connection->closed = true;
    idle = connection->users == 0;
    // A request still running on a worker ends now; its thread frees the connection.
    if (!idle) link_socket::Shutdown(connection->socket);
  }
  // Out of the table and without users, the connection belongs to this thread alone, so CLOSE can
  // await its answer without holding up other handles. That answer is ignored, since the
  // connection is freed either way.
  if (!idle) return;
  if (!connection->dead) {
    std::string answer;
    Exchange(*connection, "CLOSE\n", kShortLine, extraWaitMs_, &answer);
  }
  delete connection;
}
