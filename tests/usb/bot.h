// The USB mass-storage Bulk-Only Transport as a device speaks it: command
// block wrappers (CBW) in, the data phase with its residue and stalls, the
// command status wrapper (CSW) out, and the sense data a failed command leaves
// for the host's REQUEST SENSE. No I/O here: usb-drive moves the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace usb {

inline constexpr std::size_t kCbwSize = 31;
inline constexpr std::size_t kCswSize = 13;
inline constexpr std::uint32_t kCbwSignature = 0x43425355;  // "USBC"
inline constexpr std::uint32_t kCswSignature = 0x53425355;  // "USBS"
inline constexpr std::uint8_t kOpRequestSense = 0x03;
// Class requests of the interface.
inline constexpr std::uint8_t kRequestBulkOnlyReset = 0xFF;
inline constexpr std::uint8_t kRequestGetMaxLun = 0xFE;

enum class CswStatus : std::uint8_t { Passed = 0, Failed = 1, PhaseError = 2 };

struct Cbw {
  std::uint32_t tag = 0;
  std::uint32_t length = 0;  // dCBWDataTransferLength
  bool dataIn = false;       // bmCBWFlags bit 7
  std::uint8_t lun = 0;
  std::uint8_t cdbLength = 0;  // bCBWCBLength, 1..16
  std::array<std::uint8_t, 16> cdb{};
};

enum class CbwCheck { Good, Invalid, NotMeaningful };

// Valid: 31 bytes with the signature. Meaningful: reserved bits clear, a LUN
// the device has (only 0 here) and a CDB length of 1 to 16.
CbwCheck CheckCbw(const std::uint8_t* data, std::size_t size);
Cbw ParseCbw(const std::uint8_t* data);
std::vector<std::uint8_t> MakeCbw(const Cbw& cbw);
std::array<std::uint8_t, kCswSize> MakeCsw(std::uint32_t tag, std::uint32_t residue,
                                           CswStatus status);

// What the drive did with one command.
struct DriveReply {
  bool good = true;
  std::array<std::uint8_t, 18> sense{};  // fixed format; for a failed command
  std::vector<std::uint8_t> in;          // data in, at most the host's length
  std::uint32_t outTaken = 0;            // data-out bytes the device received
  // The device gave up the data phase after the bytes in `in` or `outTaken`
  // (a stalled data phase): the command failed.
  bool stalled = false;
};

// How the device ends a command: the data to send, the endpoint to halt after
// it, and the CSW.
struct Finish {
  std::vector<std::uint8_t> in;
  bool haltIn = false;
  bool haltOut = false;
  std::uint32_t residue = 0;
  CswStatus status = CswStatus::Passed;
};

// The thirteen cases of the standard reduce here to: the host's direction is
// the device's, the device moves at most what the host expects; less data in
// than the host expects ends with a short packet, or with a halted bulk-in pipe
// where the data ends on a packet boundary (no data at all included); the
// residue says what did not move.
Finish FinishCommand(const Cbw& cbw, const DriveReply& reply, std::size_t maxPacket);

// The sense data a failed command leaves until the host asks for it with
// REQUEST SENSE (or sends another command, which clears it).
class SenseLatch {
 public:
  void Fail(const std::array<std::uint8_t, 18>& sense) { sense_ = sense; }
  void Clear() { sense_.reset(); }
  // The REQUEST SENSE reply of `allocation` bytes; NO SENSE when none is held.
  // Clears what was held.
  std::vector<std::uint8_t> Take(std::size_t allocation);
  bool Holding() const { return sense_.has_value(); }

 private:
  std::optional<std::array<std::uint8_t, 18>> sense_;
};

}  // namespace usb
