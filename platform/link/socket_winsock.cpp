/*
 * Provides the same loopback connection, transfer, clock and lock on Winsock and Win32 calls.
 * ConnectLoopback is also where Winsock gets started, so it has to come before the other socket
 * functions. Receiving relies on a time-out set on the socket itself, which each ReceiveSome call
 * sets anew, so one socket should have one receiving thread at a time.
 */
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/link/socket.h"

namespace link_socket {
namespace {

INIT_ONCE g_startOnce = INIT_ONCE_STATIC_INIT;
bool g_started = false;

// Returns TRUE even when WSAStartup fails, which marks the one-time start as done: it is not tried
// again, and g_started stays false so that later connects fail at once.
BOOL CALLBACK StartWinsock(PINIT_ONCE /*once*/, PVOID /*param*/, PVOID* /*context*/) {
  WSADATA data;
  g_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  return TRUE;
}

// The casts keep the bits, so kNoSocket (-1) and INVALID_SOCKET (all bits set) are the same value.
SOCKET Raw(Socket socket) { return static_cast<SOCKET>(socket); }

}  // namespace

Socket ConnectLoopback(std::uint16_t port) {
  InitOnceExecuteOnce(&g_startOnce, StartWinsock, nullptr, nullptr);
  if (!g_started) return kNoSocket;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
  return static_cast<Socket>(s);
}

bool SendAll(Socket socket, const char* data, std::size_t size) {
  while (size > 0) {
    // Winsock takes an int length, so large buffers go out in pieces: 150000 bytes become 65536,
    // 65536 and 18928 when each send takes its whole piece.
    const int chunk = size > 0x10000 ? 0x10000 : static_cast<int>(size);
    const int sent = ::send(Raw(socket), data, chunk, 0);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// A blocking receive with the socket's own time-out: polling first and then
// receiving costs Wine's server a busy loop for every answer.
ReceiveResult ReceiveSome(Socket socket, char* buffer, std::size_t size, std::uint32_t timeoutMs,
                          std::size_t* received) {
  // An SO_RCVTIMEO of 0 means no time-out at all, so a zero wait must end here or recv could block
  // forever.
  if (timeoutMs == 0) return ReceiveResult::TimedOut;
  const DWORD timeout = timeoutMs;
  if (::setsockopt(Raw(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                   sizeof(timeout)) != 0) {
    return ReceiveResult::Error;
  }
  const int chunk = size > 0x10000 ? 0x10000 : static_cast<int>(size);
  const int n = ::recv(Raw(socket), buffer, chunk, 0);
  if (n < 0)
    return WSAGetLastError() == WSAETIMEDOUT ? ReceiveResult::TimedOut : ReceiveResult::Error;
  if (n == 0) return ReceiveResult::Closed;
  *received = static_cast<std::size_t>(n);
  return ReceiveResult::Data;
}

void Shutdown(Socket socket) { ::shutdown(Raw(socket), SD_BOTH); }

void CloseSocket(Socket socket) {
  if (socket != kNoSocket) ::closesocket(Raw(socket));
}

std::uint64_t NowMs() { return GetTickCount64(); }

Lock::Lock() : impl_(new SRWLOCK) { InitializeSRWLock(static_cast<SRWLOCK*>(impl_)); }
Lock::~Lock() { delete static_cast<SRWLOCK*>(impl_); }
void Lock::Acquire() { AcquireSRWLockExclusive(static_cast<SRWLOCK*>(impl_)); }
bool Lock::TryAcquire() { return TryAcquireSRWLockExclusive(static_cast<SRWLOCK*>(impl_)) != 0; }
void Lock::Release() { ReleaseSRWLockExclusive(static_cast<SRWLOCK*>(impl_)); }

}  // namespace link_socket
