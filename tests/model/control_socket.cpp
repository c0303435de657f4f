/*
 * Both ends of a one-line exchange over a Unix stream socket. The server listens first, then takes
 * one connection at a time: it reads to the newline, hands the line to the callback, writes the
 * reply and closes. The client depends on that close, because it reads until end of file.
 */
#include "tests/model/control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

namespace model {

int ListenControl(const std::string& path) {
  sockaddr_un address{};
  // The copy below takes the terminating zero too: with Linux's 108-byte sun_path the longest path
  // is 107 characters.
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

void ServeControl(int listener, const std::function<bool()>& stopped,
                  const std::function<std::string(const std::string&)>& answer) {
  while (!stopped()) {
    pollfd entry{listener, POLLIN, 0};
    // A time-out and a failed poll both go back to stopped(), so the loop can end without a
    // client.
    if (::poll(&entry, 1, 200) <= 0) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string line;
    char c = 0;
    while (line.size() < 4096 && ::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    const std::string reply = answer(line) + "\n";
    (void)!::write(fd, reply.data(), reply.size());
    ::close(fd);
  }
}

int SendControl(const std::string& path, const std::string& line, const char* program) {
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return 2;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    std::cerr << program << ": cannot reach " << path << "\n";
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
  // Searching from position 0 makes this a prefix test; an empty reply gives 1.
  return reply.rfind("ok", 0) == 0 ? 0 : 1;
}

}  // namespace model
