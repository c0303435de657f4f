// A scripted drive-link peer for the client tests: it greets and opens as the
// script says, and answers each request line with whatever the test wants,
// hostile or not.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace link_test {

struct Reply {
  // Left empty with close false, it makes the model stay silent on an open connection.
  std::string bytes;   // sent as is (no line end is added)
  bool close = false;  // close the connection after sending
};

// One background thread accepts and serves, while the test thread calls the public methods. The
// script runs on that background thread, so whatever it captures by reference must outlive this
// object.
class FakeModel {
 public:
  using Script = std::function<Reply(const std::string& line)>;

  explicit FakeModel(Script onRequest, std::string helloAnswer = "HELLO 1\n",
                     std::string openAnswer = "OK\n")
      : onRequest_(std::move(onRequest)),
        helloAnswer_(std::move(helloAnswer)),
        openAnswer_(std::move(openAnswer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the system picks a free one and getsockname reads it back. The
    // socket listens before the constructor returns, so a client can connect at once.
    socklen_t size = sizeof(local);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&local), size);
    ::listen(listener_, 8);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] { Run(); });
  }

  ~FakeModel() {
    // Run and Serve look at the flag at least after each 20 ms poll. The listener is closed only
    // after the join, as Run still uses it until then.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Every line received, on every connection, in order.
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  int Connections() const { return connections_.load(); }

  // Waits until `count` lines have arrived (bounded).
  bool WaitForLines(std::size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before waiting, so lines that arrived earlier count too; after 10 s
    // the result is false.
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return lines_.size() >= count; });
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      // Runs on the accepting thread, so a second client waits in the listen queue until this one
      // is done.
      Serve(fd);
      ::close(fd);
    }
  }

  void Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }

  // Empty text counts as sent, which leaves the connection open. MSG_NOSIGNAL turns a closed peer
  // into an error return instead of a signal that would end the test program.
  bool Send(int fd, const std::string& text) {
    return text.empty() ||
           ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // One connection at a time is all these tests need.
  void Serve(int fd) {
    // Holds bytes not yet used: one recv may bring half a line or several, and complete lines are
    // served before more is read.
    std::string pending;
    int stage = 0;
    while (!stop_) {
      const auto end = pending.find('\n');
      if (end == std::string::npos) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) return;
        pending.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // Recorded before the answer goes out, so a client that has its answer finds its line in
      // Lines().
      Record(line);
      if (stage == 0) {
        ++stage;
        // Any greeting but the exact one is sent and then the connection closes, so the client
        // need not run into its timeout.
        if (!Send(fd, helloAnswer_) || helloAnswer_ != "HELLO 1\n") return;
      } else if (stage == 1) {
        ++stage;
        if (!Send(fd, openAnswer_) || openAnswer_ != "OK\n") return;
      } else if (line == "CLOSE") {
        Send(fd, "OK\n");
        return;
      } else {
        const Reply reply = onRequest_(line);
        if (!Send(fd, reply.bytes) || reply.close) return;
      }
    }
  }

  Script onRequest_;
  std::string helloAnswer_;
  std::string openAnswer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

}  // namespace link_test
