// The little of a TCP stack that the drive link needs, one implementation per
// build (POSIX sockets natively, Winsock in the link build).
#pragma once

#include <cstddef>
#include <cstdint>

namespace link_socket {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// Connects to 127.0.0.1:port. kNoSocket on failure.
Socket ConnectLoopback(std::uint16_t port);
// Sends every byte; false when the connection failed.
bool SendAll(Socket socket, const char* data, std::size_t size);

enum class ReceiveResult { Data, Closed, Error, TimedOut };
// Waits at most `timeoutMs` for some bytes and stores how many arrived.
ReceiveResult ReceiveSome(Socket socket, char* buffer, std::size_t size, std::uint32_t timeoutMs,
                          std::size_t* received);
// Ends both directions, waking a thread blocked in ReceiveSome.
void Shutdown(Socket socket);
void CloseSocket(Socket socket);

// Milliseconds from a steady clock.
std::uint64_t NowMs();

// A plain lock (the link build's toolchain has no std::mutex).
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void Acquire();
  bool TryAcquire();
  void Release();

 private:
  void* impl_;
};

class Hold {
 public:
  explicit Hold(Lock& lock) : lock_(lock) { lock_.Acquire(); }
  ~Hold() { lock_.Release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  Lock& lock_;
};

}  // namespace link_socket
