// A hostile drive: every answer of every drive (the call's result, the SCSI
// status, the sense bytes, the data and how much of it arrives, and now and
// then an answer that comes late) is the fuzzer's input, and so is what the
// user does: the dialog's start, drive picks, the panel's controls in any
// combination, Apply, Check setting, Restore Factory Default, the poller, and
// vdu's commands. After each step the invariants below must hold.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli/vdu.h"
#include "discovery/discovery.h"
#include "platform/native/headless_dialog.h"
#include "platform/native/test_hooks.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "res/resource.h"
#include "res/text_tables.h"
#include "settings/settings.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/model/drive_model.h"
#include "tests/support/records.h"
#include "transport/drive_command.h"
#include "transport/pass_through.h"
#include "transport/request_target.h"
#include "ui/main_dialog.h"
#include "ui/status_log.h"

namespace {

using fuzz::Broken;
using fuzz::Require;

// Waits shrink 500-fold: the worker's wait is 10 ms, a late worker is waited
// for 12 to 30 ms, the pause before the quiet-mode fallback is 2 ms.
constexpr double kTimeScale = 0.002;
// Real milliseconds of a late answer: past the worker's wait, or past the wait
// for a late worker too.
constexpr int kLateMs[] = {20, 70};
constexpr int kLateAnswers = 3;
// Each start and each vdu run makes and fills the data areas (8 MB); a run
// makes few, so that the fuzzer tries more runs.
constexpr int kMaxStarts = 3;
constexpr int kMaxVdus = 3;
constexpr int kMaxSteps = 20;
constexpr std::uint32_t kPauseMs = 1000;

// ---------------------------------------------------------------------------
// The steps of a run and what each has sent.

enum class StepKind {
  Start,
  Close,
  Pick,
  Click,
  Apply,
  Report,
  Restore,
  Poll,
  Version,
  CliRead,
  CliWrite
};

bool Writes(StepKind kind) {
  return kind == StepKind::Apply || kind == StepKind::Restore || kind == StepKind::CliWrite;
}

struct StepRecord {
  StepKind kind = StepKind::Start;
  bool probeStarted = false;  // its media probe's worker was started
  bool driveSaidNoDisc = false;
  int opens = 0;
  int requests = 0;
  int writes = 0;
  int peakPower = 0, quiet = 0, readError = 0, fallback = 0;
  int quietMode = -1;     // of the quiet-mode commands seen
  int fallbackCode = -1;  // of the fallback writes seen
  std::uint64_t lastRequestMs = 0;
};

std::mutex g_stepsMutex;
std::vector<StepRecord> g_steps;
std::size_t g_step = 0;
bool g_trace = false;  // VDU_FUZZ_TRACE=1: every request and its answer on stderr

StepRecord& StepOf(std::size_t index) { return g_steps[index]; }

// ---------------------------------------------------------------------------
// Which step started each thread, and what its command was then: a worker
// that outlives its step is still told apart from the next step's.

struct ThreadTag {
  bool tagged = false;  // started through StartThread
  bool worker = false;  // a command worker (else the status poller)
  std::size_t step = 0;
  std::uint32_t code = 0;      // DriveCommandBlock.code at its start
  std::int32_t mediaBusy = 1;  // DriveCommandBlock.mediaBusy at its start
};

thread_local ThreadTag t_tag;
thread_local bool t_lateSeen = false;
thread_local int t_probeIndex = 0;
// UNIT ATTENTION answers in a row to this thread's last command, and its CDB:
// the program sends such a command again, unchanged, three times in all.
thread_local int t_unitAttentions = 0;
thread_local std::array<std::uint8_t, 16> t_lastCdb{};

struct Launch {
  ThreadProc proc;
  void* arg;
  ThreadTag tag;
};

void Tagged(void* launch) {
  auto* l = static_cast<Launch*>(launch);
  t_tag = l->tag;
  const ThreadProc proc = l->proc;
  void* const arg = l->arg;
  delete l;
  proc(arg);
}

// ---------------------------------------------------------------------------
// Answers.

struct SenseRow {
  std::uint8_t key, asc, ascq;
};
constexpr SenseRow kSenses[] = {
    {0x02, 0x3A, 0x00}, {0x02, 0x3A, 0x01}, {0x02, 0x3A, 0x02}, {0x02, 0x04, 0x01},
    {0x02, 0x04, 0x02}, {0x06, 0x28, 0x00}, {0x06, 0x29, 0x00}, {0x04, 0x08, 0x01},
    {0x04, 0x4C, 0x00}, {0x05, 0x24, 0x00}, {0x05, 0x20, 0x00}, {0x00, 0x00, 0x00},
    {0x03, 0x11, 0x00}, {0x0B, 0x00, 0x00}, {0x02, 0x3A, 0x03}, {0x22, 0x3A, 0x00}};
constexpr std::uint8_t kOtherStatuses[] = {0x08, 0x18, 0x28, 0x40, 0x04, 0x22};

struct Reply {
  bool ioctl = true;
  std::uint8_t status = 0;
  std::array<std::uint8_t, 18> sense{};
  bool dataAnyDirection = false;  // data even into a data-out area
  std::vector<std::uint8_t> data;
  int lateMs = 0;
  bool reportLength = false;  // DataTransferLength and SenseInfoLength set as a driver would
  std::uint32_t reportedLength = 0;
};

std::array<std::uint8_t, 18> FixedSense(const SenseRow& row) {
  return model::FixedSense({row.key, row.asc, row.ascq});
}

// What a plausible drive of the family would answer, for the fuzzer to patch.
std::vector<std::uint8_t> Template(const std::uint8_t* cdb) {
  std::vector<std::uint8_t> data;
  switch (cdb[0]) {
    case 0x3C:
      if (cdb[2] == 0xF1) {
        data.assign(48, 0);
        const std::string identity = std::string("BD-") + FamilyIdentityTable[0] + "-1200";
        std::copy(identity.begin(), identity.end(), data.begin() + 16);
      } else {
        data.assign(256, 0);
        data[kImageQuietMode] = kQuietQuiet;
        data[kImageReadErrorOffered] = 1;
        data[kImagePprOffered] = 1;
      }
      break;
    case 0x12: {
      data.assign(96, 0);
      data[0] = 0x05;
      data[1] = 0x80;
      data[2] = 0x05;
      data[3] = 0x02;
      data[4] = 91;
      const std::string text = "VANTORA BD-RE  VBR-1200 1.05M1 240115";
      std::copy(text.begin(), text.end(), data.begin() + 8);
      break;
    }
    case 0x4A:
      data = {0x00, 0x06, 0x04, 0x12, 0x00, 0x02, 0x00, 0x00};
      break;
    case 0x51:
      data.assign(34, 0);
      data[1] = 0x20;
      break;
    case 0x52:
      data.assign(100, 0);
      data[1] = 0x2E;
      break;
    case 0x43:
      data.assign(48, 0);
      data[1] = 0x12;
      break;
    default:
      break;
  }
  return data;
}

// ---------------------------------------------------------------------------
// The drives.

class HostileDrives final : public DeviceService {
 public:
  void Begin(fuzz::Reader* in, std::uint32_t present, std::uint8_t pollerProfile) {
    std::lock_guard<std::mutex> lock(mutex_);
    in_ = in;
    present_ = present;
    pollerProfile_ = pollerProfile;
    lateLeft_ = kLateAnswers;
    open_.clear();
    basis_.clear();
  }

  // Input for the user's steps, shared with the answers.
  std::uint8_t Byte() {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_->Byte();
  }
  std::uint16_t Word() {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_->Word();
  }
  bool Empty() {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_->empty();
  }

  // At the end of a run, once every worker has ended.
  void CheckEnd() {
    std::lock_guard<std::mutex> lock(mutex_);
    Require(open_.empty(), "every handle opened is closed by the end",
            std::to_string(open_.size()) + " open");
  }

  DeviceHandle Open(const char* path, std::uint32_t* error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *error = kErrorFileNotFound;
    {
      std::lock_guard<std::mutex> steps(g_stepsMutex);
      ++StepOf(g_step).opens;
    }
    if (path == nullptr || std::strlen(path) != 6 || std::strncmp(path, "\\\\.\\", 4) != 0) {
      return kInvalidDeviceHandle;
    }
    const char letter = path[4];
    if (letter < 'C' || letter > 'Z' || (present_ & (1u << (letter - 'C'))) == 0) {
      return kInvalidDeviceHandle;
    }
    const std::uint8_t how = in_->Byte();
    if (how % 8 == 5) return kInvalidDeviceHandle;
    if (how % 8 == 6) {
      *error = kErrorAccessDenied;
      return kInvalidDeviceHandle;
    }
    if (how % 8 == 7) {
      *error = kErrorSharingViolation;
      return kInvalidDeviceHandle;
    }
    const DeviceHandle handle = next_;
    next_ += 4;
    open_[handle] = {letter, 0};
    return handle;
  }

  void Close(DeviceHandle handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(handle);
    Require(it != open_.end(), "only open handles are closed");
    Require(it->second.inFlight == 0, "no handle is closed while a request runs on it");
    open_.erase(it);
  }

  bool PassThrough(DeviceHandle handle, PassThroughBlock& block) override {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = open_.find(handle);
    Require(it != open_.end(), "requests go to open handles only");
    Require(++it->second.inFlight == 1, "one request at a time on a handle");
    const char letter = it->second.letter;
    const ScsiPassThroughDirect& sptd = block.sptd;
    CheckBlock(block);

    const ThreadTag tag = t_tag;
    const bool poller = tag.tagged && !tag.worker;
    Reply reply;
    if (poller) {
      reply = PollerReply(sptd);
    } else if (!tag.tagged || t_lateSeen) {
      // After its late answer a worker's further requests fail, so that what
      // the input says is read in one order only.
      reply.ioctl = false;
    } else {
      reply = Decide(sptd);
      if (reply.lateMs != 0) t_lateSeen = true;
    }
    const bool resend = t_unitAttentions > 0;
    if (resend) {
      Require(std::equal(t_lastCdb.begin(), t_lastCdb.end(), std::begin(sptd.Cdb)),
              "a command that got UNIT ATTENTION is what is sent next, unchanged");
    }
    std::copy(std::begin(sptd.Cdb), std::end(sptd.Cdb), t_lastCdb.begin());
    if (!poller && tag.tagged) CheckWrite(tag, letter, sptd, resend);

    if (reply.lateMs != 0) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(reply.lateMs));
      lock.lock();
      it = open_.find(handle);
      Require(it != open_.end(), "no handle is closed while a request runs on it");
    }
    // Deliver may report a shorter length, as a driver does; the program still
    // reads what it asked for.
    const std::uint32_t asked = sptd.DataTransferLength;
    const std::size_t arrived = Deliver(block, reply);
    if (g_trace) {
      std::fprintf(
          stderr,
          "[step %zu %s] %c: %02X %02X %02X -> %s status %02X sense %02X/%02X/%02X, %zu bytes%s\n",
          tag.step, poller ? "poller" : "worker", letter, sptd.Cdb[0], sptd.Cdb[1], sptd.Cdb[2],
          reply.ioctl ? "done" : "call failed", reply.status, reply.sense[kSenseKeyByte],
          reply.sense[kSenseAscByte], reply.sense[kSenseAscqByte], arrived,
          reply.lateMs != 0 ? ", late" : "");
    }
    if (!poller && tag.tagged) Observe(tag, letter, sptd, reply, asked);
    // The media probe's series is sent once whatever it answers.
    const bool probe = tag.worker && tag.code == CMD_PROBE_MEDIA;
    const bool unitAttention = reply.ioctl && reply.status == 0x02 &&
                               (reply.sense[kSenseKeyByte] & 0x0F) == 0x06 && !probe;
    t_unitAttentions =
        unitAttention && t_unitAttentions + 1 < kUnitAttentionTries ? t_unitAttentions + 1 : 0;
    --it->second.inFlight;
    return reply.ioctl;
  }

 private:
  struct HandleState {
    char letter;
    int inFlight;
  };

  static void CheckBlock(const PassThroughBlock& block) {
    const ScsiPassThroughDirect& sptd = block.sptd;
    Require(sptd.Length == sizeof(ScsiPassThroughDirect), "request block length");
    Require(std::size_t{sptd.SenseInfoOffset} + sptd.SenseInfoLength <= sizeof(PassThroughBlock),
            "the sense area lies inside the request block");
    Require(sptd.CdbLength == 6 || sptd.CdbLength == 10 || sptd.CdbLength == 12, "CDB length");
    Require(sptd.DataTransferLength <= kDataAreaSize, "a request fits the data areas");
    Require(sptd.DataTransferLength == 0 || sptd.DataBuffer != nullptr, "a data area to transfer");
    static constexpr std::uint8_t kKnown[] = {0x00, 0x12, 0x3B, 0x3C, 0x43, 0x4A, 0x51, 0x52, 0xBB};
    Require(std::find(std::begin(kKnown), std::end(kKnown), sptd.Cdb[0]) != std::end(kKnown),
            "only the commands the program knows", std::to_string(sptd.Cdb[0]));
  }

  Reply PollerReply(const ScsiPassThroughDirect& sptd) const {
    Reply reply;
    switch (pollerProfile_ % 4) {
      case 0:
        reply.data = Template(sptd.Cdb);
        break;
      case 1:
        reply.status = 0x02;
        reply.sense = FixedSense(kSenses[9]);
        break;
      case 2:
        reply.ioctl = false;
        break;
      default:
        reply.lateMs = kLateMs[0];
        break;
    }
    return reply;
  }

  std::vector<std::uint8_t> Data(const ScsiPassThroughDirect& sptd) {
    const std::uint8_t count = in_->Byte();
    const std::uint8_t mode = in_->Byte();
    std::vector<std::uint8_t> data;
    if ((mode & 1) != 0) {
      data = Template(sptd.Cdb);
      for (int patch = (mode >> 1) & 7; patch > 0; --patch) {
        const std::uint8_t at = in_->Byte();
        const std::uint8_t value = in_->Byte();
        if (at < data.size()) data[at] = value;
      }
    } else {
      const std::string raw = in_->Bytes(count);
      data.assign(raw.begin(), raw.end());
    }
    if (count != 0xFF && count < data.size()) data.resize(count);
    return data;
  }

  Reply Decide(const ScsiPassThroughDirect& sptd) {
    Reply reply;
    const std::uint8_t how = in_->Byte();
    switch (how & 7) {
      case 0:
        reply.ioctl = false;
        break;
      case 1:
      case 2:
      case 3:
        break;
      case 4:
        reply.status = 0x02;
        reply.sense = FixedSense(kSenses[in_->Byte() % std::size(kSenses)]);
        break;
      case 5: {
        reply.status = 0x02;
        const std::string raw = in_->Bytes(reply.sense.size());
        std::copy(raw.begin(), raw.end(), reply.sense.begin());
        break;
      }
      case 6: {
        const std::uint8_t which = in_->Byte();
        reply.status = (which & 0x40) != 0 ? in_->Byte() : kOtherStatuses[which % 6];
        if ((which & 0x80) != 0)
          reply.sense = FixedSense(kSenses[in_->Byte() % std::size(kSenses)]);
        break;
      }
      default:
        reply.status = 0x02;  // CHECK CONDITION without sense
        break;
    }
    const bool good = reply.ioctl && reply.status == 0;
    if (good || (how & 0x08) != 0) reply.data = Data(sptd);
    reply.dataAnyDirection = (how & 0x20) != 0;
    if ((how & 0x10) != 0) {
      reply.reportLength = true;
      reply.reportedLength = (how & 0x20) != 0 ? in_->Word() : 0;
    }
    if ((how & 0x80) != 0 && lateLeft_ > 0) {
      --lateLeft_;
      reply.lateMs = kLateMs[(how >> 6) & 1];
    }
    return reply;
  }

  // Writes the answer into the block and the data area as a driver would;
  // returns how many data bytes arrived. A failed call leaves the block, but
  // a partial transfer may have reached the data area.
  static std::size_t Deliver(PassThroughBlock& block, const Reply& reply) {
    ScsiPassThroughDirect& sptd = block.sptd;
    const bool dataIn = sptd.DataIn == kScsiDataIn || reply.dataAnyDirection;
    const std::size_t n =
        dataIn ? std::min<std::size_t>(reply.data.size(), sptd.DataTransferLength) : 0;
    if (n != 0) std::memcpy(sptd.DataBuffer, reply.data.data(), n);
    if (!reply.ioctl) return n;
    sptd.ScsiStatus = reply.status;
    auto* base = reinterpret_cast<std::uint8_t*>(&block);
    const std::size_t senseBytes = std::min<std::size_t>(reply.sense.size(), sptd.SenseInfoLength);
    std::memcpy(base + sptd.SenseInfoOffset, reply.sense.data(), senseBytes);
    if (reply.reportLength) {
      sptd.DataTransferLength =
          reply.reportedLength != 0 ? reply.reportedLength : static_cast<std::uint32_t>(n);
      sptd.SenseInfoLength = static_cast<std::uint8_t>(reply.status == 0x02 ? senseBytes : 0);
    }
    return n;
  }

  // The invariants on what reaches the drive; at the request's arrival.
  // A resend after UNIT ATTENTION is the same attempt again.
  void CheckWrite(const ThreadTag& tag, char letter, const ScsiPassThroughDirect& sptd,
                  bool resend) {
    std::lock_guard<std::mutex> steps(g_stepsMutex);
    StepRecord& step = StepOf(tag.step);
    const std::uint64_t now = MonotonicMs();
    const std::uint64_t previousRequestMs = step.lastRequestMs;
    // A worker whose caller stopped waiting (a busy machine can start it late)
    // sends on its own time: the pause counts from what the program waited for.
    if (!CallerStoppedWaiting()) step.lastRequestMs = now;
    ++step.requests;
    const std::uint8_t* cdb = sptd.Cdb;
    enum { None, PeakPower, Quiet, ReadError, Fallback } kind = None;
    if (cdb[0] == 0xBB && (cdb[10] & 0x80) != 0) {
      kind = Quiet;
    } else if (cdb[0] == 0x3B) {
      const auto* out = static_cast<const std::uint8_t*>(sptd.DataBuffer);
      if (cdb[2] == kQuietFallbackBufferId) {
        kind = Fallback;
      } else if (cdb[2] == kSettingRequestBufferId && sptd.DataTransferLength >= 6 &&
                 out[0] == 0x0A) {
        kind = PeakPower;
      } else if (cdb[2] == kSettingRequestBufferId && sptd.DataTransferLength >= 6 &&
                 out[0] == 0x01) {
        kind = ReadError;
      } else {
        Broken("a write of a form the program does not know");
      }
    }
    if (kind == None) return;
    ++step.writes;
    Require(Writes(step.kind), "writes come from Apply, Restore Factory Default or set only");
    Require(step.probeStarted, "no write before the media probe");
    Require(tag.mediaBusy == 0, "no write after a probe that ended \"disc in\"");
    Require(step.driveSaidNoDisc, "no write unless the drive said it holds no disc");

    // Every write is allowed by the latest good read of the drive, read-backs
    // inside the same Apply included.
    auto basis = basis_.find(letter);
    Require(basis != basis_.end(), "no write to a drive whose settings were never read");
    const std::array<std::uint8_t, 256>& image = basis->second;
    const bool pprOn = image[kImagePprOffered] == 1 && image[kImagePprOn] == 1;
    switch (kind) {
      case PeakPower:
        Require(image[kImagePprOffered] == 1, "Peak Power Reducer written only where offered");
        Require(resend || ++step.peakPower <= SettingAttempts,
                "at most six Peak Power Reducer writes");
        break;
      case ReadError:
        Require(image[kImageReadErrorOffered] != 0, "read-error mode written only where offered");
        Require(resend || ++step.readError <= SettingAttempts,
                "at most six read-error mode writes");
        break;
      case Quiet:
        Require(image[kImageQuietMode] <= kQuietPersistent,
                "quiet-drive mode written only where offered");
        Require(!pprOn, "no quiet-drive command while Peak Power Reducer is ON");
        Require(resend || ++step.quiet <= SettingAttempts, "at most six quiet-drive commands");
        Require(step.fallback == 0, "no quiet-drive command after the fallback");
        Require(step.quietMode < 0 || step.quietMode == (cdb[10] & 3), "one quiet-drive mode");
        step.quietMode = cdb[10] & 3;
        break;
      case Fallback: {
        Require(image[kImageQuietMode] <= kQuietPersistent,
                "quiet-drive fallback written only where offered");
        Require(!pprOn, "no quiet-drive fallback while Peak Power Reducer is ON");
        const auto* out = static_cast<const std::uint8_t*>(sptd.DataBuffer);
        Require(sptd.DataTransferLength == 2 && out[0] == 0xFF, "the fallback's form");
        Require(step.quietMode < 0 ||
                    QuietFallbackCode(static_cast<std::uint8_t>(step.quietMode)) == out[1],
                "the fallback carries the quiet-drive mode asked for");
        if (resend) break;
        Require(++step.fallback <= 2, "the fallback is written twice at most");
        if (step.fallback == 1) {
          Require(now - previousRequestMs >= kPauseMs * 9 / 10, "the fallback follows the pause",
                  std::to_string(now - previousRequestMs) + " ms");
          step.fallbackCode = out[1];
        } else {
          Require(step.fallbackCode == out[1], "both fallback writes alike");
        }
        break;
      }
      default:
        break;
    }
  }

  // What the answer told: a probe's "no disc", and the settings image a good
  // read showed.
  void Observe(const ThreadTag& tag, char letter, const ScsiPassThroughDirect& sptd,
               const Reply& reply, std::uint32_t asked) {
    // What the program takes as arrived: what the driver reported, else all.
    const std::size_t arrived =
        !reply.ioctl ? 0 : std::min<std::size_t>(sptd.DataTransferLength, asked);
    const std::uint8_t* cdb = sptd.Cdb;
    const bool good = reply.ioctl && reply.status == 0;
    if (tag.worker && tag.code == CMD_PROBE_MEDIA) {
      const int index = t_probeIndex++;
      bool noDisc = false;
      if (cdb[0] == 0x4A) {
        const auto* in = static_cast<const std::uint8_t*>(sptd.DataBuffer);
        noDisc = good && arrived >= 6 && (in[5] & 0x02) == 0;
      } else if (index >= 2) {
        // The first two answers only wake the drive.
        noDisc = reply.ioctl && reply.status == 0x02 && reply.sense[kSenseKeyByte] == 0x02 &&
                 reply.sense[kSenseAscByte] == 0x3A && reply.sense[kSenseAscqByte] <= 2;
      }
      if (noDisc) {
        std::lock_guard<std::mutex> steps(g_stepsMutex);
        StepOf(tag.step).driveSaidNoDisc = true;
      }
    }
    const bool imageRead = cdb[0] == 0x3C && cdb[1] == 0x01 && cdb[2] == kSettingsBufferId;
    // Any good read counts, read-backs inside an Apply included. A short one
    // counts with what arrived and zeros past it, as the program sees it; one
    // that stops short of the bytes the program decides from is a failed read.
    if (imageRead && good && reply.lateMs == 0 && !CallerStoppedWaiting() &&
        asked >= kSettingsImageSize && arrived >= kImageDecidedBytes) {
      std::array<std::uint8_t, 256> image{};
      std::memcpy(image.data(), sptd.DataBuffer, arrived);
      basis_[letter] = image;
    }
  }

  std::mutex mutex_;
  fuzz::Reader* in_ = nullptr;
  std::uint32_t present_ = 0;
  std::uint8_t pollerProfile_ = 0;
  int lateLeft_ = 0;
  std::map<DeviceHandle, HandleState> open_;
  DeviceHandle next_ = 0x100;
  // Per drive: the image of the last good read a write may rely on.
  std::map<char, std::array<std::uint8_t, 256>> basis_;
};

HostileDrives* g_drives = nullptr;

// ---------------------------------------------------------------------------
// The user.

constexpr int kPanelButtons[] = {
    IDC_PPR_ON,           IDC_PPR_OFF,        IDC_PPR_SAVE,          IDC_QUIET,
    IDC_QUIET_PERSISTENT, IDC_QUIET_STANDARD, IDC_QUIET_PERFORMANCE, IDC_QUIET_SAVE,
    IDC_SONVERA_STANDARD, IDC_SONVERA_MASTER, IDC_SONVERA_PERFECT};

// True when `text` is texts of the table one after another.
bool IsTableConcatenation(const std::string& text, UiLanguage language) {
  const std::span<const TextEntry> texts = AllTexts(language);
  std::vector<char> reachable(text.size() + 1, 0);
  reachable[0] = 1;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (reachable[at] == 0) continue;
    for (const TextEntry& entry : texts) {
      if (entry.length != 0 && text.compare(at, entry.length, entry.text, entry.length) == 0) {
        reachable[at + entry.length] = 1;
      }
    }
  }
  return reachable[text.size()] != 0;
}

bool IsTableText(const std::string& text, UiLanguage language) {
  for (const TextEntry& entry : AllTexts(language)) {
    if (text == std::string(entry.text, entry.length)) return true;
  }
  return false;
}

class Session {
 public:
  explicit Session(UiLanguage language) : language_(language) {}
  ~Session() { Close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void BeginStep(StepKind kind) {
    std::lock_guard<std::mutex> lock(g_stepsMutex);
    g_steps.push_back({});
    g_steps.back().kind = kind;
    g_step = g_steps.size() - 1;
  }

  // False when this run has started the dialog as often as it may.
  bool Start() {
    if (window_) return true;
    if (starts_ == kMaxStarts) return false;
    ++starts_;
    BeginStep(StepKind::Start);
    SetUiLanguage(language_);
    dialog_ = std::make_unique<CBaseDlg>();
    window_ = std::make_unique<HeadlessDialog>(*dialog_);
    window_->Init();
    Settle();
    return true;
  }

  void Close() {
    if (!window_) return;
    BeginStep(StepKind::Close);
    window_->Destroy();
    window_.reset();
    dialog_.reset();
  }

  void Do(std::uint8_t what) {
    switch (what % 11) {
      case 0:
        Close();
        Start();
        break;
      case 1:
        Close();
        break;
      case 2:
        if (!Start()) break;
        BeginStep(StepKind::Pick);
        window_->PickRow(IDC_DRIVE_LIST, g_drives->Byte() % 4);
        Settle();
        break;
      case 3:
        if (!Start()) break;
        BeginStep(StepKind::Click);
        window_->Click(kPanelButtons[g_drives->Byte() % std::size(kPanelButtons)]);
        Settle();
        break;
      case 4: {  // a combination of the panel's controls, then Apply
        if (!Start()) break;
        BeginStep(StepKind::Click);
        const std::uint16_t mask = g_drives->Word();
        for (std::size_t i = 0; i < std::size(kPanelButtons); ++i) {
          if ((mask & (1u << i)) != 0) window_->Click(kPanelButtons[i]);
        }
        Settle();
        Apply();
        break;
      }
      case 5:
        Apply();
        break;
      case 6:
        if (!Start()) break;
        BeginStep(StepKind::Report);
        window_->Click(IDC_CHECK_SETTING);
        Settle();
        break;
      case 7:
        if (!Start()) break;
        BeginStep(StepKind::Restore);
        window_->Click(IDC_RESTORE_DEFAULTS);
        Settle();
        break;
      case 8:  // the poller's turns
        if (!Start()) break;
        BeginStep(StepKind::Poll);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Settle();
        break;
      case 9:
        if (vdus_ == kMaxVdus) break;
        ++vdus_;
        Close();
        Vdu();
        break;
      default:
        if (!Start()) break;
        BeginStep(StepKind::Version);
        window_->SysCommand(IDM_VERSION_INFO);
        Settle();
        break;
    }
  }

 private:
  void Apply() {
    if (!Start()) return;
    BeginStep(StepKind::Apply);
    window_->Click(IDC_APPLY);
    Settle();
  }

  // Runs the dialog's queue and timer as an idle dialog thread would, then
  // checks what the user sees.
  void Settle() {
    if (!window_) return;
    window_->HandleAllPosted();
    for (int tick = 0; tick < 64 && HasPendingStatus() == 1; ++tick) {
      Require(window_->TimerRunning(), "the status timer runs while lines wait");
      window_->TimerTick();
    }
    Require(HasPendingStatus() == 0, "every status line reaches the log box");
    const std::string log = window_->Text(IDC_STATUS_LOG);
    Require(IsTableConcatenation(log, language_), "the log box holds texts of the table only", log);
    for (const std::string& box : window_->MessageBoxes()) {
      Require(IsTableText(box, language_), "message boxes show texts of the table", box);
    }
  }

  void Vdu() {
    static const char* const kCommands[] = {"scan", "show", "set", "restore"};
    static const char* const kQuiet[] = {"standard", "performance", "quiet", "persistent"};
    static const char* const kReadError[] = {"standard", "master", "perfect"};
    const std::uint8_t command = g_drives->Byte() % 4;
    const std::uint8_t options = g_drives->Byte();
    const std::uint8_t values = g_drives->Byte();
    std::vector<std::string> args = {kCommands[command]};
    if ((options & 0x01) != 0 && command != 0) {
      args.push_back(std::string(1, static_cast<char>('C' + g_drives->Byte() % 24)) + ":");
    }
    if ((options & 0x02) != 0) args.emplace_back("--json");
    if ((options & 0x04) != 0) args.insert(args.end(), {"--lang", "ja"});
    if (command == 2) {
      const bool peak = (options & 0x08) != 0;
      const bool quiet = (options & 0x10) != 0;
      const bool readError = (options & 0x20) != 0 || (!peak && !quiet);
      if (peak) args.insert(args.end(), {"--peak-power", (values & 1) != 0 ? "on" : "off"});
      if (quiet) args.insert(args.end(), {"--quiet", kQuiet[(values >> 1) & 3]});
      if (readError) args.insert(args.end(), {"--read-error", kReadError[(values >> 3) % 3]});
      if ((options & 0x40) != 0 && (peak || quiet)) args.emplace_back("--save");
    }
    const bool dryRun = command >= 2 && (values & 0x80) != 0;
    if (command >= 2 && (options & 0x80) != 0) args.emplace_back("--if-needed");
    if (dryRun) args.emplace_back("--dry-run");
    BeginStep(command >= 2 ? StepKind::CliWrite : StepKind::CliRead);
    testenv::CapturedOutput output;
    const int code = RunVdu(args, CliBuild{}, output);
    SetUiLanguage(language_);
    Require(code >= kExitDone && code <= kExitNotOffered, "vdu's exit code from the table");
    {
      std::lock_guard<std::mutex> lock(g_stepsMutex);
      const StepRecord& step = g_steps[g_step];
      if (code == kExitRefused || code == kExitNotOffered) {
        Require(step.writes == 0, "vdu's exit 4 or 6 comes with nothing written");
      }
      if (dryRun) Require(step.writes == 0, "vdu --dry-run writes nothing");
      if (code == kExitBadCommandLine) {
        Require(step.opens == 0 && step.requests == 0, "vdu's exit 1 reaches no drive");
      }
    }
    if ((options & 0x02) != 0) {
      const nlohmann::json json = nlohmann::json::parse(output.out, nullptr, false);
      Require(!json.is_discarded() && json.contains("exit_code") && json["exit_code"] == code,
              "vdu --json prints JSON with its exit code", output.out);
    }
  }

  UiLanguage language_;
  int starts_ = 0;
  int vdus_ = 0;
  std::unique_ptr<CBaseDlg> dialog_;
  std::unique_ptr<HeadlessDialog> window_;
};

void ResetRecords() {
  testenv::ResetSharedRecords();
  native_hooks::SetTimeScale(kTimeScale);
  HeadlessDialog::ClearModalRuns();
  std::lock_guard<std::mutex> lock(g_stepsMutex);
  g_steps.clear();
  g_steps.push_back({});  // step 0: before the first
  g_step = 0;
}

}  // namespace

// StartThread, wrapped at link time (--wrap) to tag each thread it starts.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" ThreadHandle __real__Z11StartThreadPFvPvES_i(ThreadProc proc, void* arg, int priority);
extern "C" ThreadHandle __wrap__Z11StartThreadPFvPvES_i(ThreadProc proc, void* arg, int priority) {
  auto* launch = new Launch{proc, arg, {}};
  ThreadTag& tag = launch->tag;
  tag.tagged = true;
  // The poller sends its read through a worker: that worker answers as the
  // poller, from the poller's profile rather than the input's order.
  const bool fromPoller = t_tag.tagged && !t_tag.worker;
  tag.worker = proc == &DriveCommandWorker && !fromPoller;
  tag.code = DriveCommandBlock.code;
  tag.mediaBusy = DriveCommandBlock.mediaBusy;
  {
    std::lock_guard<std::mutex> lock(g_stepsMutex);
    tag.step = g_step;
    StepRecord& step = StepOf(g_step);
    if (tag.worker && tag.code == CMD_PROBE_MEDIA && Writes(step.kind)) step.probeStarted = true;
  }
  const ThreadHandle handle = __real__Z11StartThreadPFvPvES_i(&Tagged, launch, priority);
  if (handle == 0) delete launch;
  return handle;
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  ::unsetenv("VDU_DRIVE_LINK");
  const char* trace = std::getenv("VDU_FUZZ_TRACE");
  g_trace = trace != nullptr && *trace == '1';
  g_drives = new HostileDrives;
  SetDeviceService(g_drives);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  ResetRecords();
  const std::uint8_t flags = in.Byte();
  std::uint32_t present = in.Byte();
  present |= std::uint32_t{in.Byte()} << 8;
  present |= std::uint32_t{in.Byte()} << 16;
  g_drives->Begin(&in, present, static_cast<std::uint8_t>(flags >> 1));
  {
    Session session((flags & 1) != 0 ? UiLanguage::Japanese : UiLanguage::English);
    for (int step = 0; step < kMaxSteps && !g_drives->Empty(); ++step) session.Do(g_drives->Byte());
  }
  AwaitLateWorker();
  // A poller the dialog gave up on closes its last worker's handle on its way
  // out, after the dialog has gone; it ends within its own bound.
  for (int i = 0; i < 500 && native_hooks::OpenThreadHandles() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  g_drives->CheckEnd();
  Require(native_hooks::OpenThreadHandles() == 0, "every thread handle is closed by the end");
  Require(native_hooks::LiveDataAreas() == 0, "every data area is freed by the end");
  g_drives->Begin(nullptr, 0, 0);
  SetUiLanguage(UiLanguage::English);
  return 0;
}
