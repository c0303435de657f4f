/*
 * Gives the drive link its loopback TCP connection, byte transfer, clock and lock on POSIX
 * systems. A descriptor from ConnectLoopback serves SendAll and ReceiveSome until CloseSocket
 * gives it back; Shutdown only ends the traffic, so the descriptor still has to be closed
 * afterwards. Sending and receiving repeat a system call that a signal interrupted, and the
 * receive wait is measured with NowMs.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/link/socket.h"

namespace link_socket {

Socket ConnectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  // Without this, Nagle's algorithm could hold a short line back until earlier data is
  // acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

bool SendAll(Socket socket, const char* data, std::size_t size) {
  while (size > 0) {
    // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a broken
    // connection into an error return instead of a SIGPIPE, which by default ends the process.
    const ssize_t sent = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

ReceiveResult ReceiveSome(Socket socket, char* buffer, std::size_t size, std::uint32_t timeoutMs,
                          std::size_t* received) {
  // A fixed deadline keeps signals from stretching the wait: interrupted 30 ms into a 100 ms wait,
  // the next poll gets 70 ms.
  const std::uint64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    const std::uint64_t now = NowMs();
    if (now >= deadline) return ReceiveResult::TimedOut;
    pollfd entry{static_cast<int>(socket), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(deadline - now));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ReceiveResult::Error;
    if (ready == 0) continue;
    const ssize_t n = ::recv(static_cast<int>(socket), buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReceiveResult::Error;
    if (n == 0) return ReceiveResult::Closed;
    *received = static_cast<std::size_t>(n);
    return ReceiveResult::Data;
  }
}

void Shutdown(Socket socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void CloseSocket(Socket socket) {
  if (socket != kNoSocket) ::close(static_cast<int>(socket));
}

std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

Lock::Lock() : impl_(new std::mutex) {}
Lock::~Lock() { delete static_cast<std::mutex*>(impl_); }
void Lock::Acquire() { static_cast<std::mutex*>(impl_)->lock(); }
bool Lock::TryAcquire() { return static_cast<std::mutex*>(impl_)->try_lock(); }
void Lock::Release() { static_cast<std::mutex*>(impl_)->unlock(); }

}  // namespace link_socket
