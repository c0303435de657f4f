/*
 * Formats and parses the text lines of the drive link: requests, answers, open failures and the
 * link address. A line is a row of printable fields parted by single blanks, with numbers in
 * decimal, bytes in hex and "-" for no data. The formatters end a line with a newline, while the
 * parsers expect it already removed. Parsing is strict, and the request and answer parsers build
 * their result in a local that is handed over only once every field has passed, so a refused line
 * leaves the caller's output as it was.
 */
#include "platform/link/link_protocol.h"

#include <algorithm>

namespace drive_link {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Demands exactly size bytes, so a field too short or too long is refused and dst is written only
// after the whole text has decoded.
bool FixedHex(std::string_view text, std::uint8_t* dst, std::size_t size) {
  std::vector<std::uint8_t> bytes;
  if (text.size() != size * 2 || !FromHex(text, &bytes)) return false;
  for (std::size_t i = 0; i < size; ++i) dst[i] = bytes[i];
  return true;
}

}  // namespace

std::string ToHex(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0x0F]);
  }
  return text;
}

// Takes either letter case: "1f" gives (1 << 4) | 15 = 31. The even length makes the read at i + 1
// valid, and empty text succeeds with no bytes.
bool FromHex(std::string_view text, std::vector<std::uint8_t>* bytes) {
  if (text.size() % 2 != 0) return false;
  std::vector<std::uint8_t> result;
  result.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    result.push_back(static_cast<std::uint8_t>((high << 4) | low));
  }
  *bytes = std::move(result);
  return true;
}

bool ParseDecimal(std::string_view text, std::uint32_t max, std::uint32_t* value) {
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the comparison
  // with max is made on the true value. Signs and blanks are refused, leading zeros are not.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (result > max) return false;
  *value = static_cast<std::uint32_t>(result);
  return true;
}

// The fields are views into line, so its text must outlive them. On failure the fields found so
// far may remain in the list.
bool SplitFields(std::string_view line, std::vector<std::string_view>* fields) {
  fields->clear();
  std::size_t start = 0;
  // The extra pass at i == line.size() ends the last field as a blank would. "1 00" gives "1" at i
  // = 1 and "00" at i = 4; an empty line fails at once, because i equals start.
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i < line.size()) {
      const char c = line[i];
      if (c < 0x20 || c > 0x7E) return false;
      if (c != ' ') continue;
    }
    if (i == start) return false;  // empty field: doubled, leading or trailing blank
    fields->push_back(line.substr(start, i - start));
    start = i + 1;
  }
  return true;
}

// The whole cdb array is sent, whatever cdbLength says, so that field has a fixed width. For
// data-out, out must hold transferLength bytes, or ParseRequest refuses the line.
std::string FormatRequest(const SptdRequest& request) {
  std::string line = "SPTD " + std::to_string(request.cdbLength) + " " +
                     std::to_string(request.dataIn) + " " + std::to_string(request.transferLength) +
                     " " + std::to_string(request.timeoutSeconds) + " " +
                     ToHex(request.cdb.data(), request.cdb.size()) + " ";
  if (request.dataIn == 0 && request.transferLength != 0) {
    line += ToHex(request.out.data(), request.out.size());
  } else {
    line += "-";
  }
  line += "\n";
  return line;
}

bool ParseRequest(std::string_view line, std::uint32_t maxTransferLength, SptdRequest* request) {
  std::vector<std::string_view> fields;
  if (!SplitFields(line, &fields) || fields.size() != 7 || fields[0] != "SPTD") return false;
  SptdRequest result;
  std::uint32_t value = 0;
  // Command lengths from 1 to 16 pass; zero needs its own test because ParseDecimal only checks
  // the upper limit.
  if (!ParseDecimal(fields[1], 16, &value) || value == 0) return false;
  result.cdbLength = static_cast<std::uint8_t>(value);
  if (!ParseDecimal(fields[2], 255, &value)) return false;
  result.dataIn = static_cast<std::uint8_t>(value);
  if (!ParseDecimal(fields[3], maxTransferLength, &result.transferLength)) return false;
  if (!ParseDecimal(fields[4], 0xFFFFFFFFu, &result.timeoutSeconds)) return false;
  if (!FixedHex(fields[5], result.cdb.data(), kCdbBytes)) return false;
  if (result.dataIn == 0 && result.transferLength != 0) {
    // The length is compared before decoding, so out ends up with exactly transferLength bytes.
    if (fields[6].size() != std::size_t{result.transferLength} * 2) return false;
    if (!FromHex(fields[6], &result.out)) return false;
  } else if (fields[6] != "-") {
    return false;
  }
  *request = std::move(result);
  return true;
}

std::string FormatAnswer(const SptdAnswer& answer) {
  std::string line = answer.ioctl ? "1 " : "0 ";
  line += ToHex(&answer.scsiStatus, 1) + " " + ToHex(answer.sense.data(), answer.sense.size()) +
          " " + (answer.in.empty() ? std::string("-") : ToHex(answer.in.data(), answer.in.size()));
  line += "\n";
  return line;
}

// Needs the request that was sent, since its direction and transferLength decide which data is
// acceptable. Fewer bytes than asked for are fine, and "-" leaves the data empty.
bool ParseAnswer(std::string_view line, const SptdRequest& request, SptdAnswer* answer) {
  std::vector<std::string_view> fields;
  if (line.size() > MaxAnswerLength(request.transferLength)) return false;
  if (!SplitFields(line, &fields) || fields.size() != 4) return false;
  SptdAnswer result;
  if (fields[0] == "1") {
    result.ioctl = true;
  } else if (fields[0] != "0") {
    return false;
  }
  if (!FixedHex(fields[1], &result.scsiStatus, 1)) return false;
  if (!FixedHex(fields[2], result.sense.data(), kSenseBytes)) return false;
  if (fields[3] != "-") {
    // A drive returns data only on a data-in request, and never more than asked.
    if (request.dataIn != 1) return false;
    if (fields[3].size() > std::size_t{request.transferLength} * 2) return false;
    if (!FromHex(fields[3], &result.in)) return false;
  }
  *answer = std::move(result);
  return true;
}

// Longest valid answer, without its line ending. For 36 bytes the data field takes 72 characters,
// for none it still takes 1 for the "-".
std::size_t MaxAnswerLength(std::uint32_t transferLength) {
  // ioctl, status, sense and the data field with their separators.
  return 1 + 1 + 2 + 1 + kSenseBytes * 2 + 1 +
         std::max<std::size_t>(1, std::size_t{transferLength} * 2);
}

// "FAIL 5" gives error 5. A false result means the line is no valid failure answer, and error
// keeps the value the caller put there.
bool ParseOpenFailure(std::string_view line, std::uint32_t* error) {
  if (line == "FAIL") {
    *error = 2;
    return true;
  }
  constexpr std::string_view kPrefix = "FAIL ";
  if (line.substr(0, kPrefix.size()) != kPrefix) return false;
  std::uint32_t value = 0;
  if (!ParseDecimal(line.substr(kPrefix.size()), 0xFFFFFFFFu, &value)) return false;
  *error = value;
  return true;
}

// Only the two loopback spellings below are accepted, so "localhost:5000" gives 5000. Port 0 is
// refused, which lets the client use 0 to mean that no model is configured.
bool ParseLinkAddress(std::string_view text, std::uint16_t* port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = text.substr(0, colon);
  if (host != "127.0.0.1" && host != "localhost") return false;
  std::uint32_t value = 0;
  if (!ParseDecimal(text.substr(colon + 1), 65535, &value) || value == 0) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace drive_link
