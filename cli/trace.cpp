/*
 * Records each observed drive request twice: as a JSON object added to a list, and as lines of
 * text for the error output if there is one. Observe builds both from the request's block,
 * decoding status and sense bytes through the tables here, and adds data bytes at the higher
 * verbosity. The formatting works on local values; the lock is taken only to store the entry and
 * write its text, so requests from several threads do not mix their lines. Records reads the list
 * under the same lock.
 */
#include "cli/trace.h"

#include <algorithm>
#include <cstdio>

namespace vdu_cli {

namespace {

// The largest data shown with -vv: the settings image is 256 bytes.
constexpr std::uint32_t kMaxDataShown = 512;

// Two digits a byte with spaces between: the bytes 10 and 255 give "0a ff", and a count of zero
// gives an empty text.
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  char digits[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
    if (i != 0) text += ' ';
    text += digits;
  }
  return text;
}

const char* StatusName(std::uint8_t status) {
  switch (status) {
    case 0x00:
      return "Good";
    case 0x02:
      return "Check Condition";
    case 0x08:
      return "Busy";
    case 0x18:
      return "Reservation Conflict";
    case 0x28:
      return "Task Set Full";
    case 0x30:
      return "ACA Active";
    case 0x40:
      return "Task Aborted";
    default:
      return "Unknown status";
  }
}

const char* DirectionName(std::uint8_t dataIn) {
  if (dataIn == kScsiDataIn) return "in";
  if (dataIn == kScsiDataOut) return "out";
  return "none";
}

// `valid` stays false when the format is unknown or the data too short, which keeps zeros from
// being read as a real "No Sense".
struct SenseFields {
  bool valid = false;
  std::uint8_t key = 0, asc = 0, ascq = 0;
};

// Fixed (0x70, 0x71) and descriptor (0x72, 0x73) formats.
SenseFields SenseOf(const std::uint8_t* sense, std::size_t length) {
  SenseFields fields;
  // The top bit is not part of the format code, so 0xF0 is read as 0x70.
  const std::uint8_t code = sense[0] & 0x7F;
  // Byte 13 is the last one read here, hence 14 bytes at least; the descriptor format needs only
  // 4. Fixed data with 0x02 in byte 2, 0x3A in byte 12 and 0x02 in byte 13 ends up as "Not Ready:
  // Medium not present - tray open".
  if ((code == 0x70 || code == 0x71) && length >= 14) {
    fields = {true, static_cast<std::uint8_t>(sense[2] & 0x0F), sense[12], sense[13]};
  } else if ((code == 0x72 || code == 0x73) && length >= 4) {
    fields = {true, static_cast<std::uint8_t>(sense[1] & 0x0F), sense[2], sense[3]};
  }
  return fields;
}

struct AdditionalSense {
  std::uint8_t asc, ascq;
  // cppcheck-suppress unusedStructMember ; read through find_if's result
  const char* text;
};

// The conditions an optical drive reports most, as SCSI names them.
constexpr AdditionalSense kAdditionalSense[] = {
    {0x00, 0x00, "No additional sense information"},
    {0x02, 0x00, "No seek complete"},
    {0x04, 0x00, "Logical unit not ready, cause not reportable"},
    {0x04, 0x01, "Logical unit is in process of becoming ready"},
    {0x04, 0x02, "Logical unit not ready, initializing command required"},
    {0x04, 0x03, "Logical unit not ready, manual intervention required"},
    {0x04, 0x04, "Logical unit not ready, format in progress"},
    {0x04, 0x07, "Logical unit not ready, operation in progress"},
    {0x04, 0x08, "Logical unit not ready, long write in progress"},
    {0x08, 0x00, "Logical unit communication failure"},
    {0x08, 0x01, "Logical unit communication time-out"},
    {0x11, 0x00, "Unrecovered read error"},
    {0x1A, 0x00, "Parameter list length error"},
    {0x20, 0x00, "Invalid command operation code"},
    {0x21, 0x00, "Logical block address out of range"},
    {0x24, 0x00, "Invalid field in CDB"},
    {0x25, 0x00, "Logical unit not supported"},
    {0x26, 0x00, "Invalid field in parameter list"},
    {0x28, 0x00, "Not ready to ready change, medium may have changed"},
    {0x29, 0x00, "Power on, reset, or bus device reset occurred"},
    {0x2A, 0x00, "Parameters changed"},
    {0x2C, 0x00, "Command sequence error"},
    {0x30, 0x00, "Incompatible medium installed"},
    {0x3A, 0x00, "Medium not present"},
    {0x3A, 0x01, "Medium not present - tray closed"},
    {0x3A, 0x02, "Medium not present - tray open"},
    {0x3E, 0x02, "Timeout on logical unit"},
    {0x44, 0x00, "Internal target failure"},
    {0x4C, 0x00, "Logical unit failed self-configuration"},
    {0x53, 0x02, "Medium removal prevented"},
    {0x5A, 0x01, "Operator medium removal request"},
    {0x64, 0x00, "Illegal mode for this track"},
};

}  // namespace

const char* SenseKeyName(std::uint8_t key) {
  static constexpr const char* kNames[16] = {
      "No Sense",       "Recovered Error", "Not Ready",      "Medium Error",
      "Hardware Error", "Illegal Request", "Unit Attention", "Data Protect",
      "Blank Check",    "Vendor Specific", "Copy Aborted",   "Aborted Command",
      "Equal",          "Volume Overflow", "Miscompare",     "Completed"};
  // The mask keeps the index inside the 16 names whatever the caller passes.
  return kNames[key & 0x0F];
}

// Both codes must match an entry; there is no fallback to the entry with the same ASC and ASCQ 0.
// An unlisted pair such as 0x04, 0x05 is shown as "ASC 0x04, ASCQ 0x05".
std::string AdditionalSenseText(std::uint8_t asc, std::uint8_t ascq) {
  const auto* found =
      std::find_if(std::begin(kAdditionalSense), std::end(kAdditionalSense),
                   [&](const AdditionalSense& a) { return a.asc == asc && a.ascq == ascq; });
  if (found != std::end(kAdditionalSense)) return found->text;
  char text[64];
  std::snprintf(text, sizeof(text), "ASC 0x%02x, ASCQ 0x%02x", asc, ascq);
  return text;
}

void Trace::Observe(const RequestRecord& record) {
  const ScsiPassThroughDirect& sptd = record.block->sptd;
  // The length is a field of the block, so it is capped at the array's size before it decides how
  // many bytes are read.
  const std::size_t cdbLength = std::min<std::size_t>(sptd.CdbLength, sizeof(sptd.Cdb));
  Json entry;
  entry["cdb"] = Hex(sptd.Cdb, cdbLength);
  entry["direction"] = DirectionName(sptd.DataIn);
  // After the call DataTransferLength holds what arrived: the length asked for
  // comes with the record.
  entry["length"] = record.length;
  std::string text = "vdu: trace: cdb " + entry["cdb"].get<std::string>() + ", data-" +
                     DirectionName(sptd.DataIn) + " " + std::to_string(record.length) + " bytes\n";
  const double ms = static_cast<double>(record.microseconds) / 1000.0;
  char msText[32];
  std::snprintf(msText, sizeof(msText), "%.3f ms", ms);
  entry["milliseconds"] = ms;
  // Without a completed call there is no status to report: JSON gets null, and `sent` tells a
  // failed call from one that was never made.
  if (!record.callSucceeded) {
    entry["status"] = nullptr;
    entry["sent"] = record.sent;
    text += std::string("vdu: trace:   ") +
            (record.sent ? "the device call failed" : "not sent: no drive or no data area") + ", " +
            msText + "\n";
  } else {
    entry["status"] = sptd.ScsiStatus;
    entry["status_name"] = StatusName(sptd.ScsiStatus);
    char statusText[16];
    std::snprintf(statusText, sizeof(statusText), "0x%02x", sptd.ScsiStatus);
    text += std::string("vdu: trace:   status ") + StatusName(sptd.ScsiStatus) + " (" + statusText +
            ")";
    if (sptd.DataIn == kScsiDataIn) {
      entry["arrived"] = record.arrived;
      text += ", " + std::to_string(record.arrived) + " bytes arrived";
    }
    text += std::string(", ") + msText + "\n";
    // Sense bytes are read only after Check Condition, the status that announces them. The raw
    // bytes are shown even if SenseOf cannot decode them.
    if (sptd.ScsiStatus == 0x02) {
      const std::size_t length =
          std::min<std::size_t>(sptd.SenseInfoLength, sizeof(record.block->sense));
      entry["sense"] = Hex(record.block->sense, length);
      text += "vdu: trace:   sense " + entry["sense"].get<std::string>() + "\n";
      const SenseFields fields = SenseOf(record.block->sense, length);
      if (fields.valid) {
        const std::string words = std::string(SenseKeyName(fields.key)) + ": " +
                                  AdditionalSenseText(fields.asc, fields.ascq);
        entry["sense_key"] = fields.key;
        entry["asc"] = fields.asc;
        entry["ascq"] = fields.ascq;
        entry["sense_text"] = words;
        text += "vdu: trace:   " + words + "\n";
      }
    }
  }
  if (verbose_ >= 2 && record.data != nullptr && sptd.DataIn != kScsiDataUnspecified) {
    // For a read only the bytes that arrived count, as the rest of the buffer did not come from
    // this request; for a write it is the full length.
    const std::uint32_t moved = sptd.DataIn == kScsiDataIn ? record.arrived : record.length;
    const std::uint32_t shown = std::min(moved, kMaxDataShown);
    entry["data"] = Hex(record.data, shown);
    // Text gets 16 bytes a line behind a hex offset, while JSON gets one string. With 36 bytes the
    // lines start at 0000, 0010 and 0020, the last holding 4 bytes.
    for (std::uint32_t at = 0; at < shown; at += 16) {
      char offset[16];
      std::snprintf(offset, sizeof(offset), "%04x ", at);
      text += std::string("vdu: trace:   ") + offset +
              Hex(record.data + at, std::min<std::uint32_t>(16, shown - at)) + "\n";
    }
  }
  // Held across both steps, so the text comes out in the same order as the stored entries.
  const ScopedLock lock(lock_);
  records_.push_back(std::move(entry));
  if (output_ != nullptr) output_->Err(text);
}

Json Trace::Records() const {
  // The list is copied while the lock is held, so the caller's copy does not change when further
  // requests are observed.
  const ScopedLock lock(lock_);
  return records_;
}

}  // namespace vdu_cli
