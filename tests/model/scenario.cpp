/*
 * Turns lines of scenario text into calls on a DriveModel. ApplyScenario splits a text into lines
 * and hands each one that is neither blank nor a '#' comment to ApplyDirective, which cuts off the
 * keyword, then the drive letter, then the arguments. Except for time-scale, which only changes
 * ScenarioOptions, a directive acts on the model at once, so 'drive' has to come before the other
 * directives for its letter. Errors come back as false plus a message, and what earlier lines did
 * stays done.
 */
#include "tests/model/scenario.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace model {
namespace {

// A carriage return counts as a blank here, so text with CRLF line ends reads the same as text
// with LF ends. Text made only of blanks gives an empty string.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Splits on blanks and commas.
std::vector<std::string> Tokens(const std::string& text) {
  // Runs of separators give no empty tokens: "16=1, 17=0" and "16=1,17=0" both yield two. Text
  // without tokens gives an empty vector, so callers must check before reading args[0].
  std::vector<std::string> tokens;
  std::string current;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '\t') {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}

// Base 0 lets the prefix choose the base: "16" and "0x10" are both 16, but "010" is octal 8. The
// whole text has to be one number no larger than max. On failure *value is left alone, so a
// caller's default survives.
bool Number(const std::string& text, unsigned long max, unsigned long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long result = std::strtoul(text.c_str(), &end, 0);
  // strtoul accepts a minus sign and wraps the result round, so the sign itself is refused rather
  // than left to the range check.
  if (end == nullptr || *end != '\0' || result > max || text[0] == '-') return false;
  *value = result;
  return true;
}

bool ParseSense(const std::string& text, Sense* sense) {
  // KEY/ASC/ASCQ in hex, e.g. 05/24/00.
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, '/')) parts.push_back(part);
  if (parts.size() != 3) return false;
  unsigned long values[3];
  for (int i = 0; i < 3; ++i) {
    // The prefix makes each part hex whatever its digits, so "24" is 0x24. An empty part becomes a
    // bare "0x", where strtoul stops at the 'x', and is refused.
    if (!Number("0x" + parts[static_cast<std::size_t>(i)], 0xFF, &values[i])) return false;
  }
  *sense = {static_cast<std::uint8_t>(values[0]), static_cast<std::uint8_t>(values[1]),
            static_cast<std::uint8_t>(values[2])};
  return true;
}

// Needs at least one argument, since args[0] is read unchecked. Fields no setting names keep the
// defaults of Fault: a plain "fail" hits one request of any opcode with CHECK CONDITION. After a
// failure *fault may be half filled, so the caller must drop it.
bool ParseFault(const std::vector<std::string>& args, Fault* fault, std::string* error) {
  static const std::pair<const char*, FaultKind> kKinds[] = {
      {"fail", FaultKind::Fail},       {"ioctl", FaultKind::IoctlFail},
      {"late", FaultKind::Late},       {"never", FaultKind::NeverAnswer},
      {"hang", FaultKind::Hang},       {"garbage", FaultKind::Garbage},
      {"short", FaultKind::ShortReply}};
  bool known = false;
  for (const auto& kind : kKinds) {
    if (args[0] == kind.first) {
      fault->kind = kind.second;
      known = true;
    }
  }
  if (!known) {
    *error = "unknown fault '" + args[0] + "'";
    return false;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto eq = args[i].find('=');
    // Without a '=' the key is the whole argument and the value is empty. No setting accepts an
    // empty value, so a lone "count" is refused.
    const std::string key = args[i].substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : args[i].substr(eq + 1);
    unsigned long number = 0;
    bool ok = true;
    if (key == "opcode") {
      // The comma expression stores the wildcard and yields true, which skips Number; the next
      // line then leaves the stored wildcard in place.
      ok = value == "any" ? (fault->opcode = kAnyOpcode, true) : Number(value, 0xFF, &number);
      if (ok && value != "any") fault->opcode = static_cast<int>(number);
    } else if (key == "cdb1") {
      ok = Number(value, 0xFF, &number);
      fault->cdb1 = static_cast<int>(number);
    } else if (key == "buffer") {
      ok = Number(value, 0xFF, &number);
      fault->buffer = static_cast<int>(number);
    } else if (key == "count") {
      ok = value == "sticky" ? (fault->count = kSticky, true) : Number(value, 1000000, &number);
      if (ok && value != "sticky") fault->count = static_cast<int>(number);
      // A count of zero would be a fault that hits nothing. kSticky is -1 and so passes.
      if (ok && fault->count == 0) ok = false;
    } else if (key == "status") {
      ok = Number(value, 0xFF, &number);
      fault->scsiStatus = static_cast<std::uint8_t>(number);
    } else if (key == "sense") {
      ok = ParseSense(value, &fault->sense);
    } else if (key == "ms") {
      ok = Number(value, 0xFFFFFFFFul, &number);
      fault->delayMs = static_cast<std::uint32_t>(number);
    } else if (key == "bytes") {
      ok = Number(value, 0xFFFFFFFFul, &number);
      fault->bytes = static_cast<std::uint32_t>(number);
    } else {
      ok = false;
    }
    if (!ok) {
      *error = "bad fault setting '" + args[i] + "'";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ApplyDirective(DriveModel& model, const std::string& line, ScenarioOptions* options,
                    std::string* error) {
  const std::string text = Trim(line);
  const auto space = text.find(' ');
  const std::string keyword = text.substr(0, space);
  std::string rest = space == std::string::npos ? "" : Trim(text.substr(space + 1));

  if (keyword == "time-scale") {
    char* end = nullptr;
    const double factor = std::strtod(rest.c_str(), &end);
    // Written as a negated comparison so that NaN, which strtod accepts, is refused along with
    // zero and negative factors.
    if (rest.empty() || *end != '\0' || !(factor > 0.0)) {
      *error = "time-scale needs a positive number";
      return false;
    }
    options->timeScale = factor;
    return true;
  }

  // Every other directive names a drive letter first.
  if (rest.empty() || rest[0] < 'C' || rest[0] > 'Z' || (rest.size() > 1 && rest[1] != ' ')) {
    *error = "'" + keyword + "' needs a drive letter C..Z";
    return false;
  }
  const char letter = rest[0];
  // The check above made sure that a blank follows the letter, so arguments start at index 2: "E
  // 16=1,17=0" becomes "16=1,17=0".
  rest = rest.size() > 1 ? Trim(rest.substr(2)) : "";
  const std::vector<std::string> args = Tokens(rest);

  if (keyword == "drive") {
    if (args.size() != 1) {
      *error = "drive needs one kind: maker, other or disk";
      return false;
    }
    if (args[0] == "maker") {
      model.AddDrive(letter, DeviceKind::MakerDrive);
    } else if (args[0] == "other") {
      model.AddDrive(letter, DeviceKind::OtherOptical);
    } else if (args[0] == "disk") {
      model.AddDrive(letter, DeviceKind::HardDisk);
    } else {
      *error = "unknown drive kind '" + args[0] + "'";
      return false;
    }
    return true;
  }

  // Stands after 'drive', the one directive that may name a letter without a drive.
  if (!model.HasDrive(letter)) {
    *error = std::string("no drive on ") + letter + " (add it with 'drive' first)";
    return false;
  }

  if (keyword == "remove") {
    if (!args.empty()) {
      *error = "remove takes nothing but the letter";
      return false;
    }
    model.RemoveDrive(letter);
    return true;
  }
  if (keyword == "disc") {
    unsigned long commands = 0;
    // Only "loading" may carry a number. Without one, commands stays 0, which DriveSpec defines as
    // a disc that never finishes loading.
    if (args.empty() || args.size() > 2 ||
        (args.size() == 2 && (args[0] != "loading" || !Number(args[1], 1000000, &commands)))) {
      *error = "disc needs present, open, closed or loading [N]";
      return false;
    }
    if (args[0] == "present") {
      model.SetDisc(letter, DiscState::DiscPresent);
    } else if (args[0] == "open") {
      model.SetDisc(letter, DiscState::TrayOpen);
    } else if (args[0] == "closed") {
      model.SetDisc(letter, DiscState::NoDiscTrayClosed);
    } else if (args[0] == "loading") {
      model.SetDisc(letter, DiscState::DiscLoading, static_cast<int>(commands));
    } else {
      *error = "unknown disc state '" + args[0] + "'";
      return false;
    }
    return true;
  }
  if (keyword == "image") {
    if (args.empty()) {
      *error = "image needs INDEX=VALUE pairs";
      return false;
    }
    for (const std::string& pair : args) {
      const auto eq = pair.find('=');
      unsigned long index = 0;
      unsigned long value = 0;
      // Pairs are applied as they are read: "16=1,300=0" sets byte 16 and then fails, because 300
      // is past the last index, 255.
      if (eq == std::string::npos || !Number(pair.substr(0, eq), kImageSize - 1, &index) ||
          !Number(pair.substr(eq + 1), 0xFF, &value)) {
        *error = "bad image setting '" + pair + "'";
        return false;
      }
      model.SetImageByte(letter, index, static_cast<std::uint8_t>(value));
    }
    return true;
  }
  if (keyword == "identity") {
    // Takes rest instead of args, so blanks and commas inside the text survive.
    model.SetIdentity(letter, rest);
    return true;
  }
  if (keyword == "vendor" || keyword == "product" || keyword == "revision" ||
      keyword == "vendor-specific") {
    // SetInquiry replaces all four texts together, so the three that are not named are read back
    // from the current data and passed in again.
    const DriveSpec spec = model.Spec(letter);
    auto field = [&](std::size_t from, std::size_t width) {
      std::string value(spec.inquiry.begin() + static_cast<std::ptrdiff_t>(from),
                        spec.inquiry.begin() + static_cast<std::ptrdiff_t>(from + width));
      // Drops the zero padding of the vendor-specific field. Without a zero byte, find gives npos
      // and the full width is kept.
      return value.substr(0, value.find('\0'));
    };
    std::string vendor = field(8, 8);
    std::string product = field(16, 16);
    std::string revision = field(32, 4);
    std::string vendorSpecific = field(36, 20);
    if (keyword == "vendor") vendor = rest;
    if (keyword == "product") product = rest;
    if (keyword == "revision") revision = rest;
    if (keyword == "vendor-specific") vendorSpecific = rest;
    model.SetInquiry(letter, vendor, product, revision, vendorSpecific);
    return true;
  }
  if (keyword == "fault") {
    if (args.empty()) {
      *error = "fault needs a kind";
      return false;
    }
    // Not a FaultKind, so it has to be caught before ParseFault, which would refuse the word.
    if (args[0] == "gone") {
      model.DeviceGone(letter);
      return true;
    }
    Fault fault;
    if (!ParseFault(args, &fault, error)) return false;
    model.AddFault(letter, fault);
    return true;
  }
  if (keyword == "ignore-writes") {
    static const std::pair<const char*, WriteDoor> kDoors[] = {
        {"peak", WriteDoor::PeakPower},
        {"read-error", WriteDoor::ReadErrorMode},
        {"quiet", WriteDoor::QuietCdb},
        {"fallback", WriteDoor::QuietFallback}};
    unsigned long count = 0;
    if (args.size() != 2 || !Number(args[1], 1000000, &count)) {
      *error = "ignore-writes needs a door and a count";
      return false;
    }
    for (const auto& door : kDoors) {
      if (args[0] == door.first) {
        model.IgnoreWrites(letter, door.second, static_cast<int>(count));
        return true;
      }
    }
    *error = "unknown write door '" + args[0] + "'";
    return false;
  }
  if (keyword == "fail-open") {
    // [count | sticky] [error=N]: N is the Windows error number of the refusal.
    unsigned long count = 1;
    unsigned long code = kErrorFileNotFound;
    bool sticky = false;
    bool ok = args.size() <= 2;
    // The count or "sticky" may only stand first. "sticky error=5" refuses every open with 5,
    // "error=5" alone refuses one, and "error=5 3" is an error.
    for (std::size_t i = 0; ok && i < args.size(); ++i) {
      if (args[i].rfind("error=", 0) == 0) {
        ok = Number(args[i].substr(6), 0xFFFFFFFF, &code);
      } else if (i == 0 && args[i] == "sticky") {
        sticky = true;
      } else {
        ok = i == 0 && Number(args[i], 1000000, &count);
      }
    }
    if (!ok) {
      *error = "fail-open takes a count or 'sticky', and error=N";
      return false;
    }
    model.FailOpen(letter, sticky ? kSticky : static_cast<int>(count),
                   static_cast<std::uint32_t>(code));
    return true;
  }
  *error = "unknown directive '" + keyword + "'";
  return false;
}

bool ApplyScenario(DriveModel& model, const std::string& text, ScenarioOptions* options,
                   std::string* error) {
  std::stringstream stream(text);
  std::string line;
  int number = 0;
  while (std::getline(stream, line)) {
    // Counted before blank lines and comments are skipped, so the number in an error matches the
    // line in the text.
    ++number;
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    if (!ApplyDirective(model, trimmed, options, error)) {
      *error = "line " + std::to_string(number) + ": " + *error;
      return false;
    }
  }
  return true;
}

}  // namespace model
