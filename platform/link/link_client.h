// DeviceService over the drive link: each open handle is one TCP connection
// on loopback to a drive model.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/device.h"
#include "platform/link/socket.h"

class LinkDeviceService final : public DeviceService {
 public:
  static constexpr std::uint32_t kDefaultExtraWaitMs = 5000;

  // `address` is "HOST:PORT" with a loopback HOST; any other text leaves the
  // service without a model, and every open fails. A request waits for its
  // answer at most its own time-out plus `extraWaitMs`.
  explicit LinkDeviceService(std::string_view address,
                             std::uint32_t extraWaitMs = kDefaultExtraWaitMs);
  ~LinkDeviceService() override;
  LinkDeviceService(const LinkDeviceService&) = delete;
  LinkDeviceService& operator=(const LinkDeviceService&) = delete;

  using DeviceService::Open;
  // A refused open reports the model's error number (FAIL <error>; a bare
  // FAIL is 2), as GetLastError would.
  DeviceHandle Open(const char* path, std::uint32_t* error) override;
  bool PassThrough(DeviceHandle handle, PassThroughBlock& block) override;
  void Close(DeviceHandle handle) override;

  bool configured() const { return port_ != 0; }

 private:
  struct Connection;

  bool ReadLine(Connection& connection, std::size_t maxLength, std::uint64_t timeoutMs,
                std::string* line);
  // HELLO and OPEN on a new connection; true when the model opened the letter.
  bool Greet(Connection& connection, char letter, std::uint32_t* error);
  bool Exchange(Connection& connection, const std::string& line, std::size_t maxAnswer,
                std::uint64_t timeoutMs, std::string* answer);
  void Release(Connection* connection);

  std::uint16_t port_ = 0;
  std::uint32_t extraWaitMs_;
  link_socket::Lock tableLock_;
  std::map<DeviceHandle, Connection*> handles_;
  DeviceHandle nextHandle_ = 0x4000;
};
