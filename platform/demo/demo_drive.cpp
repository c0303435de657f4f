/*
 * Plays one optical drive in memory as a device service and keeps four bytes of its 256-byte
 * settings image in a text file between runs. The constructor lays the stored bytes over the
 * factory image, PassThrough hands each request to maker_drive::Answer and turns the reply back
 * into the block's fields, and Keep writes the bytes out when they have changed. PassThrough and
 * Image share one lock, because both touch spec_. A change outlives the run only if Keep is called
 * after it; PassThrough does not save.
 */
#include "platform/demo/demo_drive.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace demo {
namespace {

constexpr char kHeader[] =
    "# vdu --demo: the demo drive's settings (image bytes), kept between runs";
// The bytes the write doors change: the quiet-drive mode, the read-error mode
// (two bytes), Peak Power Reducer. The rest of the image is the drive's own.
constexpr std::size_t kKeptBytes[] = {2, 4, 5, 17};
// The one handle Open gives out. It stands for no resource, so Close has nothing to release.
constexpr DeviceHandle kDemoHandle = 0xDE0;

std::atomic<bool> g_playing{false};

bool IsKept(std::size_t index) {
  return std::find(std::begin(kKeptBytes), std::end(kKeptBytes), index) != std::end(kKeptBytes);
}

// A decimal number of at most `limit` that is all of `text`.
bool ParseNumber(const std::string& text, unsigned limit, unsigned* value) {
  // Three digits keep the sum at 999 or less, so it cannot overflow. "007" passes as 7; a sign or
  // a blank fails.
  if (text.empty() || text.size() > 3) return false;
  unsigned number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number > limit) return false;
  *value = number;
  return true;
}

// "N=V" lines for the kept bytes after the header; anything else, and the
// file counts as none.
bool Parse(const std::string& text, maker_drive::SettingsImage* image) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.empty() || lines.front() != kHeader) return false;
  // Filled as a copy, so a file that turns out bad halfway leaves the caller's image as it was.
  maker_drive::SettingsImage read = *image;
  std::size_t found = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    unsigned index = 0;
    unsigned value = 0;
    if (equals == std::string::npos || !ParseNumber(line.substr(0, equals), 255, &index) ||
        !ParseNumber(line.substr(equals + 1), 0xFF, &value) || !IsKept(index)) {
      return false;
    }
    read[index] = static_cast<std::uint8_t>(value);
    ++found;
  }
  if (found != std::size(kKeptBytes)) return false;
  *image = read;
  return true;
}

bool IsDemoPath(const char* path) {
  char letter = 0;
  return maker_drive::ParseLetterPath(path, &letter) && letter == kDemoLetter;
}

}  // namespace

DemoDrive::DemoDrive(std::string stateFile)
    : file_(std::move(stateFile)), spec_(maker_drive::MakerDriveSpec()) {
  std::string text;
  if (!file_.empty() && ReadStateFile(file_, &text)) Parse(text, &spec_.image);
  // The baseline for Keep. Without a usable file it is the factory image, so a run that changes
  // nothing writes no file.
  loaded_ = spec_.image;
}

DeviceHandle DemoDrive::Open(const char* path, std::uint32_t* error) {
  if (IsDemoPath(path)) return kDemoHandle;
  *error = kErrorFileNotFound;
  return kInvalidDeviceHandle;
}

bool DemoDrive::IsCdrom(const char* path) { return IsDemoPath(path); }

// False means the call itself failed and the block is untouched. A command the drive refuses still
// returns true, with the refusal in ScsiStatus and the sense area.
bool DemoDrive::PassThrough(DeviceHandle handle, PassThroughBlock& block) {
  if (handle != kDemoHandle) return false;
  ScsiPassThroughDirect& sptd = block.sptd;
  std::vector<std::uint8_t> out;
  if (sptd.DataIn == kScsiDataOut && sptd.DataTransferLength != 0 && sptd.DataBuffer != nullptr) {
    const auto* data = static_cast<const std::uint8_t*>(sptd.DataBuffer);
    out.assign(data, data + sptd.DataTransferLength);
  }
  maker_drive::Reply reply;
  {
    ScopedLock hold(lock_);
    reply = maker_drive::Answer(spec_, saved_, sptd.Cdb, sptd.DataIn, out);
  }
  // Stays 0 for a refused command, so a data-in request then reports that nothing arrived.
  std::uint32_t returned = 0;
  if (reply.status == maker_drive::kStatusGood && sptd.DataIn == kScsiDataIn &&
      sptd.DataBuffer != nullptr) {
    // The shorter of reply and buffer: 256 image bytes for a 64-byte buffer copy 64 and report 64.
    returned = static_cast<std::uint32_t>(
        std::min<std::size_t>(reply.data.size(), sptd.DataTransferLength));
    std::copy_n(reply.data.begin(), returned, static_cast<std::uint8_t*>(sptd.DataBuffer));
  }
  sptd.ScsiStatus = reply.status;
  // As the Windows port driver does: a data-in request tells how much arrived.
  if (sptd.DataIn == kScsiDataIn) sptd.DataTransferLength = returned;
  if (reply.status == maker_drive::kStatusCheckCondition) maker_drive::PutSense(block, reply.sense);
  return true;
}

maker_drive::SettingsImage DemoDrive::Image() const {
  ScopedLock hold(lock_);
  return spec_.image;
}

bool DemoDrive::Keep() {
  if (file_.empty()) return true;
  // A snapshot, so the lock is not held while the file is written.
  const maker_drive::SettingsImage now = Image();
  const bool same = std::all_of(std::begin(kKeptBytes), std::end(kKeptBytes),
                                [&](std::size_t index) { return now[index] == loaded_[index]; });
  if (same) return true;
  std::string text = std::string(kHeader) + "\n";
  for (const std::size_t index : kKeptBytes) {
    text += std::to_string(index) + "=" + std::to_string(unsigned{now[index]}) + "\n";
  }
  if (!WriteStateFile(file_, text)) return false;
  // Moved on only after a successful write, so a failed one is tried again at the next call.
  loaded_ = now;
  return true;
}

void PlayDemoDrive(DemoDrive& drive) {
  SetDeviceService(&drive);
  g_playing = true;
}

bool DemoDrivePlaying() { return g_playing.load(); }

}  // namespace demo
