// The drive link's line format, shared by the client and the test model.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drive_link {

inline constexpr std::size_t kCdbBytes = 16;
inline constexpr std::size_t kSenseBytes = 32;

struct SptdRequest {
  std::uint8_t cdbLength = 0;
  std::uint8_t dataIn = 0;
  std::uint32_t transferLength = 0;
  std::uint32_t timeoutSeconds = 0;
  std::array<std::uint8_t, kCdbBytes> cdb{};
  std::vector<std::uint8_t> out;  // transferLength bytes when dataIn is 0, else empty
};

struct SptdAnswer {
  bool ioctl = false;
  std::uint8_t scsiStatus = 0;
  std::array<std::uint8_t, kSenseBytes> sense{};
  std::vector<std::uint8_t> in;
};

std::string ToHex(const std::uint8_t* data, std::size_t size);
// Two digits per byte, either case; false on an odd count or a non-hex digit.
bool FromHex(std::string_view text, std::vector<std::uint8_t>* bytes);
// Plain decimal digits only, at most `max`.
bool ParseDecimal(std::string_view text, std::uint32_t max, std::uint32_t* value);
// Fields separated by single spaces; false on empty fields or characters
// outside printable ASCII.
bool SplitFields(std::string_view line, std::vector<std::string_view>* fields);

// Each Format* returns the line with its "\n"; each Parse* takes a line
// without it.
std::string FormatRequest(const SptdRequest& request);
bool ParseRequest(std::string_view line, std::uint32_t maxTransferLength, SptdRequest* request);
std::string FormatAnswer(const SptdAnswer& answer);
// `request` bounds the answer: at most transferLength bytes in, and data in
// only for a data-in request.
bool ParseAnswer(std::string_view line, const SptdRequest& request, SptdAnswer* answer);

// "FAIL" or "FAIL <error>" (decimal): the refused open's error number, 2 for
// the bare form. False for any other line, leaving `error` alone.
bool ParseOpenFailure(std::string_view line, std::uint32_t* error);

// The longest answer line a request can have, without the line end.
std::size_t MaxAnswerLength(std::uint32_t transferLength);

// "HOST:PORT" with HOST 127.0.0.1 or localhost and PORT 1..65535.
bool ParseLinkAddress(std::string_view text, std::uint16_t* port);

}  // namespace drive_link
