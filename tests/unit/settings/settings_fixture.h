// The settings scenarios: one maker's drive on D:, the dialog started on it,
// and the drive commands that a sequence must send, spelt out byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "tests/support/env.h"
#include "transport/pass_through.h"

namespace settings_test {

inline constexpr char kDrive = 'D';

// One request as the drive must receive it.
struct WireRequest {
  std::array<std::uint8_t, 12> cdb{};
  std::uint8_t cdbLength = 12;
  std::uint8_t dataIn = kScsiDataIn;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> dataOut;  // the whole data-out block
  std::string what;
};

// READ BUFFER mode 1 of the 256-byte settings image.
inline WireRequest SettingsRead() {
  return {{0x3C, 0x01, 0xF4, 0, 0, 0, 0, 0x01, 0x00, 0, 0, 0},
          12,
          kScsiDataIn,
          256,
          {},
          "settings read"};
}

// WRITE BUFFER to buffer 0xFA: `form` first, zeros up to 256 bytes.
inline WireRequest SettingWrite(std::initializer_list<std::uint8_t> form, const std::string& what) {
  std::vector<std::uint8_t> payload(256, 0);
  std::size_t i = 0;
  for (std::uint8_t b : form) payload[i++] = b;
  return {
      {0x3B, 0x01, 0xFA, 0, 0, 0, 0, 0x01, 0x00, 0, 0, 0}, 12, kScsiDataOut, 256, payload, what};
}

inline WireRequest PprWrite(std::uint8_t on, std::uint8_t save) {
  return SettingWrite({0x0A, 0x00, on, save}, "peak power write");
}

// The read-error forms by name, as the drive's protocol lays them out.
inline WireRequest SonveraStandardWrite() {
  return SettingWrite({0x01, 0x80, 0x00, 0x00, 0x00, 0x00}, "read-error Standard write");
}
inline WireRequest SonveraMasterWrite() {
  return SettingWrite({0x01, 0x80, 0x01, 0x08, 0x40, 0x00}, "read-error Master write");
}
inline WireRequest SonveraPerfectWrite() {
  return SettingWrite({0x01, 0x80, 0x01, 0xFE, 0x01, 0x00}, "read-error Perfect write");
}

// The quiet-drive command, given as its bytes 1 and 10.
inline WireRequest QuietCommand(std::uint8_t byte1, std::uint8_t byte10) {
  return {{0xBB, byte1, 0, 0, 0, 0, 0, 0, 0, 0, byte10, 0},
          12,
          kScsiDataIn,
          0,
          {},
          "quiet-drive command"};
}

inline WireRequest QuietFallback(std::uint8_t code) {
  return {{0x3B, 0x01, 0xED, 0x00, 0x01, 0x66, 0x00, 0x00, 0x02, 0, 0, 0},
          12,
          kScsiDataOut,
          2,
          {0xFF, code},
          "quiet fallback"};
}

// The media-busy probe on a drive without a disc: READ DISC INFORMATION,
// READ TRACK INFORMATION, then READ DISC INFORMATION again, whose "no medium"
// ends it.
inline std::vector<WireRequest> ProbeNoDisc() {
  const WireRequest discInfo{
      {0x51, 0, 0, 0, 0, 0, 0, 0, 0x22, 0, 0, 0}, 10, kScsiDataIn, 34, {}, "READ DISC INFORMATION"};
  const WireRequest trackInfo{{0x52, 0, 0, 0, 0, 0, 0, 0, 0x64, 0, 0, 0},
                              12,
                              kScsiDataIn,
                              100,
                              {},
                              "READ TRACK INFORMATION"};
  return {discInfo, trackInfo, discInfo};
}

// The whole probe, as a drive holding a disc answers it.
inline std::vector<WireRequest> ProbeFull() {
  std::vector<WireRequest> probe = ProbeNoDisc();
  probe.push_back(probe[1]);
  probe.push_back(
      {{0x43, 0, 0, 0, 0, 0, 0x01, 0, 0x30, 0, 0, 0}, 10, kScsiDataIn, 48, {}, "READ TOC"});
  probe.push_back({{}, 6, kScsiDataUnspecified, 0, {}, "TEST UNIT READY"});
  probe.push_back({{0x4A, 0, 0, 0, 0x10, 0, 0, 0, 0x08, 0, 0, 0},
                   10,
                   kScsiDataIn,
                   8,
                   {},
                   "GET EVENT STATUS NOTIFICATION"});
  return probe;
}

inline void Append(std::vector<WireRequest>& to, const std::vector<WireRequest>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// `attempts` write-and-check pairs of one setting.
inline void Attempts(std::vector<WireRequest>& to, const WireRequest& write, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    to.push_back(write);
    to.push_back(SettingsRead());
  }
}

inline std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  std::ostringstream out;
  static const char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) out << ' ';
    out << kDigits[bytes[i] >> 4] << kDigits[bytes[i] & 0xF];
  }
  return out.str();
}

// Compares every field a sequence is responsible for.
inline void ExpectRequest(const model::RecordedRequest& got, const WireRequest& want,
                          std::size_t index) {
  SCOPED_TRACE("request " + std::to_string(index) + " (" + want.what + ")");
  std::array<std::uint8_t, 16> cdb{};
  std::copy(want.cdb.begin(), want.cdb.end(), cdb.begin());
  EXPECT_EQ(Hex(got.cdb.data(), got.cdb.size()), Hex(cdb.data(), cdb.size()));
  EXPECT_EQ(got.cdbLength, want.cdbLength);
  EXPECT_EQ(got.dataIn, want.dataIn);
  EXPECT_EQ(got.dataTransferLength, want.length);
  EXPECT_EQ(got.timeOutValue, 10u);
  EXPECT_EQ(got.letter, kDrive);
  if (want.dataIn == kScsiDataOut) {
    EXPECT_EQ(Hex(got.dataOut.data(), got.dataOut.size()),
              Hex(want.dataOut.data(), want.dataOut.size()));
  }
}

inline void ExpectWire(const std::vector<model::RecordedRequest>& got,
                       const std::vector<WireRequest>& want) {
  ASSERT_EQ(got.size(), want.size()) << "requests on the wire";
  for (std::size_t i = 0; i < want.size(); ++i) ExpectRequest(got[i], want[i], i);
}

// The dialog started on one maker's drive on D:, with the start's own report
// drained and its requests forgotten.
class SettingsTest : public testenv::DialogTest {
 protected:
  void StartWith(const model::SettingsImage& image) {
    model::DriveSpec spec = model::MakerDriveSpec();
    spec.image = image;
    StartWithSpec(spec);
  }

  void StartWithSpec(const model::DriveSpec& spec) {
    model.AddDrive(kDrive, spec);
    // Quicker poller turns, so that stopping it at the end costs little; the
    // wait for each command's worker stays far above what the model needs.
    native_hooks::SetTimeScale(0.25);
    Start();
    ASSERT_TRUE(dialog->Started());
    Log();
    model.ClearRequests();
  }

  // The poller's reads (READ BUFFER mode 0) would take a fault meant for the
  // dialog's own reads; the scenarios that plant one stop it first.
  void StopPoller() { dialog->StopStatusPoller(); }

  // Every request the dialog sent, without the poller's reads.
  std::vector<model::RecordedRequest> Wire() const {
    std::vector<model::RecordedRequest> wire;
    for (const auto& r : model.Requests()) {
      if (testenv::IsPollerRead(r)) continue;
      wire.push_back(r);
    }
    return wire;
  }

  // The log box after the timer has moved every queued line into it.
  std::string Shown() { return Log(); }
};

inline model::SettingsImage Image(
    std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  model::SettingsImage image = model::DefaultImage();
  for (const auto& [index, value] : bytes) image[index] = value;
  return image;
}

}  // namespace settings_test
