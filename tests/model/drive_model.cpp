/*
 * Simulates a machine's drives behind the DeviceService calls, so that tests can provoke device
 * faults and inspect what was sent. Open turns a path into a handle bound to a letter, and
 * Transfer records each request, finds the drive through that handle, applies at most one queued
 * fault, and otherwise lets maker_drive::Answer produce the reply. One mutex guards the drives,
 * handles, records and counters. Requests that wait release it while they sleep on released_, so
 * other threads can open, configure, release or remove drives meanwhile. A letter needs AddDrive
 * before the setters and fault switches accept it.
 */
#include "tests/model/drive_model.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <stdexcept>

#include "platform/native/test_hooks.h"
#include "transport/pass_through.h"

namespace model {

DriveModel::DriveModel() = default;

// Held requests see shuttingDown_, fail and leave. The wait for active_ to reach 0 keeps the mutex
// and the condition variable alive until the last of them is out.
DriveModel::~DriveModel() {
  std::unique_lock<std::mutex> lock(mutex_);
  shuttingDown_ = true;
  released_.notify_all();
  released_.wait(lock, [this] { return active_ == 0; });
}

// Takes no lock itself: the caller must hold mutex_ and may use the pointer only while it does,
// since RemoveDrive can erase the drive as soon as the mutex is free.
DriveModel::Drive* DriveModel::Find(char letter) {
  auto it = drives_.find(letter);
  return it == drives_.end() ? nullptr : &it->second;
}

const DriveModel::Drive* DriveModel::Find(char letter) const {
  auto it = drives_.find(letter);
  return it == drives_.end() ? nullptr : &it->second;
}

// For the calls a test makes to set up or inspect a drive, where an absent letter is a mistake in
// the test and throws. Request paths use Find, since there an absent drive is an ordinary failure.
DriveModel::Drive& DriveModel::Need(char letter) {
  Drive* drive = Find(letter);
  if (drive == nullptr) throw std::invalid_argument(std::string("no drive on ") + letter);
  return *drive;
}

const DriveModel::Drive& DriveModel::Need(char letter) const {
  const Drive* drive = Find(letter);
  if (drive == nullptr) throw std::invalid_argument(std::string("no drive on ") + letter);
  return *drive;
}

void DriveModel::AddDrive(char letter, DriveSpec spec) {
  if (letter < 'C' || letter > 'Z') throw std::invalid_argument("drive letters are C..Z");
  std::lock_guard<std::mutex> lock(mutex_);
  Drive drive;
  drive.spec = std::move(spec);
  // An existing drive on the letter is replaced whole, with its faults, saved settings and gone
  // flag. Handles already open on the letter are not orphaned here, so they reach the new drive;
  // call RemoveDrive first to make them dead.
  drives_[letter] = std::move(drive);
}

// Must not lock: the overload it calls takes mutex_, which is not recursive. The fault helpers
// further down leave locking to AddFault for the same reason.
void DriveModel::AddDrive(char letter, DeviceKind kind) {
  switch (kind) {
    case DeviceKind::MakerDrive:
      AddDrive(letter, MakerDriveSpec());
      break;
    case DeviceKind::OtherOptical:
      AddDrive(letter, OtherOpticalSpec());
      break;
    case DeviceKind::HardDisk:
      AddDrive(letter, HardDiskSpec());
      break;
  }
}

void DriveModel::RemoveDrive(char letter) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Removing a letter that has no drive is no error.
  drives_.erase(letter);
  // Handles of the device that went stay dead, whatever arrives on the letter later.
  for (const auto& [handle, on] : handles_) {
    // The entry in handles_ stays, so Close still finds the handle and counts it. Handle numbers
    // only grow, so a number in this set is not given out again.
    if (on == letter) orphaned_.insert(handle);
  }
}

bool DriveModel::HasDrive(char letter) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Find(letter) != nullptr;
}

DriveSpec DriveModel::Spec(char letter) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Need(letter).spec;
}

void DriveModel::SetDisc(char letter, DiscState state, int loadingCommands) {
  std::lock_guard<std::mutex> lock(mutex_);
  Drive& drive = Need(letter);
  drive.spec.disc = state;
  drive.spec.loadingCommands = loadingCommands;
}

DiscState DriveModel::Disc(char letter) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Need(letter).spec.disc;
}

void DriveModel::SetImageByte(char letter, std::size_t index, std::uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An index beyond the image throws std::out_of_range.
  Need(letter).spec.image.at(index) = value;
}

void DriveModel::SetImage(char letter, const SettingsImage& image) {
  std::lock_guard<std::mutex> lock(mutex_);
  Need(letter).spec.image = image;
}

SettingsImage DriveModel::Image(char letter) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Need(letter).spec.image;
}

void DriveModel::SetIdentity(char letter, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  Need(letter).spec.identity = text;
}

void DriveModel::SetInquiry(char letter, const std::string& vendor, const std::string& product,
                            const std::string& revision, const std::string& vendorSpecific) {
  std::lock_guard<std::mutex> lock(mutex_);
  SetInquiryTexts(Need(letter).spec, vendor, product, revision, vendorSpecific);
}

SavedSettings DriveModel::Saved(char letter) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Need(letter).saved;
}

void DriveModel::AddFault(char letter, const Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  Need(letter).faults.push_back(fault);
}

void DriveModel::ClearFaults(char letter) {
  std::lock_guard<std::mutex> lock(mutex_);
  Drive& drive = Need(letter);
  drive.faults.clear();
  // Zero in each door's counter means that no write is ignored. The gone flag is not a fault in
  // this sense and survives ClearFaults.
  drive.ignoreWrites = {};
  drive.failOpens = 0;
}

namespace {
// Leaves cdb1 and buffer at their match-any defaults, so the helpers below select by opcode alone.
// To hit a single buffer ID or mode, fill in a Fault and pass it to AddFault.
Fault MakeFault(FaultKind kind, int opcode, int count) {
  Fault fault;
  fault.kind = kind;
  fault.opcode = opcode;
  fault.count = count;
  return fault;
}
}  // namespace

void DriveModel::FailCommand(char letter, int opcode, std::uint8_t status, Sense sense, int count) {
  Fault fault = MakeFault(FaultKind::Fail, opcode, count);
  fault.scsiStatus = status;
  fault.sense = sense;
  AddFault(letter, fault);
}

void DriveModel::AnswerLate(char letter, int opcode, std::uint32_t delayMs, int count) {
  Fault fault = MakeFault(FaultKind::Late, opcode, count);
  fault.delayMs = delayMs;
  AddFault(letter, fault);
}

void DriveModel::NeverAnswer(char letter, int opcode, int count) {
  Fault fault = MakeFault(FaultKind::NeverAnswer, opcode, count);
  AddFault(letter, fault);
}

void DriveModel::GarbageReply(char letter, int opcode, int count) {
  Fault fault = MakeFault(FaultKind::Garbage, opcode, count);
  AddFault(letter, fault);
}

void DriveModel::ShortReply(char letter, int opcode, std::uint32_t bytes, int count) {
  Fault fault = MakeFault(FaultKind::ShortReply, opcode, count);
  fault.bytes = bytes;
  AddFault(letter, fault);
}

void DriveModel::DeviceGone(char letter) {
  std::lock_guard<std::mutex> lock(mutex_);
  Need(letter).gone = true;
}

void DriveModel::IgnoreWrites(char letter, WriteDoor door, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Sets the counter rather than adding to it: 2 and then 1 leaves 1 write to ignore.
  Need(letter).ignoreWrites.at(static_cast<std::size_t>(door)) = count;
}

void DriveModel::FailOpen(char letter, int count, std::uint32_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Drive& drive = Need(letter);
  drive.failOpens = count;
  drive.openError = error;
}

void DriveModel::HangRequests(char letter, int opcode, int count) {
  AddFault(letter, MakeFault(FaultKind::Hang, opcode, count));
}

void DriveModel::ReleaseHeld() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each waiter remembers the generation it started under and leaves once the number differs. A
  // waiter that began at 3 goes when this makes it 4, while a request arriving afterwards starts
  // at 4 and waits for the next release. A plain flag would need resetting and could let later
  // requests through.
  ++releaseGeneration_;
  released_.notify_all();
}

int DriveModel::HeldRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts requests blocked by NeverAnswer or Hang, not those delayed by Late. A test can poll it
  // to know that a request is really waiting before it calls ReleaseHeld.
  return held_;
}

std::vector<RecordedRequest> DriveModel::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> DriveModel::RequestsTo(char letter) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedRequest> result;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(result),
               [letter](const RecordedRequest& request) { return request.letter == letter; });
  return result;
}

void DriveModel::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
  // Cleared together with requests_, because an Event refers to its request by index. The open and
  // close counts and the open handles are kept.
  events_.clear();
}

std::vector<Event> DriveModel::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

int DriveModel::OpenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opens_;
}

int DriveModel::CloseCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closes_;
}

// Ascending by handle, which is also the order of opening. Handles orphaned by RemoveDrive are
// included until they are closed.
std::vector<DeviceHandle> DriveModel::OpenHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DeviceHandle> result;
  std::transform(handles_.begin(), handles_.end(), std::back_inserter(result),
                 [](const auto& entry) { return entry.first; });
  return result;
}

std::optional<char> DriveModel::LetterOf(DeviceHandle handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return std::nullopt;
  return it->second;
}

DeviceHandle DriveModel::Open(const char* path, std::uint32_t* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  char letter = '?';
  Drive* drive = maker_drive::ParseLetterPath(path, &letter) ? Find(letter) : nullptr;
  bool fails = drive == nullptr || drive->gone;
  *error = kErrorFileNotFound;
  // A positive count is used up one open at a time, while kSticky (-1) is never decremented and
  // fails every open. An absent or gone drive fails before this and uses up nothing.
  if (!fails && drive->failOpens != 0) {
    if (drive->failOpens > 0) --drive->failOpens;
    fails = true;
    *error = drive->openError;
  }
  if (fails) {
    events_.push_back({EventKind::OpenFailed, letter, kInvalidDeviceHandle, 0});
    return kInvalidDeviceHandle;
  }
  DeviceHandle handle = nextHandle_;
  // Only successful opens use up a number: the first gets 0x100, the next 0x104, then 0x108.
  nextHandle_ += 4;
  handles_[handle] = letter;
  ++opens_;
  events_.push_back({EventKind::Open, letter, handle, 0});
  return handle;
}

// Looks only at the kind of drive, leaves no event, and does not consult the gone flag or
// failOpens as Open does.
bool DriveModel::IsCdrom(const char* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  char letter = '?';
  const Drive* drive = maker_drive::ParseLetterPath(path, &letter) ? Find(letter) : nullptr;
  return drive != nullptr && drive->spec.kind != DeviceKind::HardDisk;
}

void DriveModel::Close(DeviceHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(handle);
  // Closing an unknown or already closed handle does nothing, so closes_ counts real closes only.
  if (it == handles_.end()) return;
  events_.push_back({EventKind::Close, it->second, handle, 0});
  handles_.erase(it);
  ++closes_;
}

// The first match in the order of adding wins. With a count of 2 queued for an opcode and then
// another fault for it with a count of 1, requests one and two get the first fault and request
// three the second.
std::optional<Fault> DriveModel::TakeFault(Drive& drive, const std::uint8_t* cdb) {
  for (auto it = drive.faults.begin(); it != drive.faults.end(); ++it) {
    if (it->opcode != kAnyOpcode && it->opcode != cdb[0]) continue;
    if (it->cdb1 != kAnyOpcode && it->cdb1 != cdb[1]) continue;
    if (it->buffer != kAnyBuffer && it->buffer != cdb[2]) continue;
    // Copied before the erase below, which invalidates the iterator.
    Fault fault = *it;
    if (it->count > 0 && --it->count == 0) drive.faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

// Takes an index because requests_ may grow and move its elements while a request waits without
// the mutex; a reference kept from before the wait could dangle.
void DriveModel::Finish(std::size_t index, Outcome outcome, std::uint8_t status, Sense sense,
                        std::uint32_t bytesIn) {
  RecordedRequest& request = requests_[index];
  request.outcome = outcome;
  request.scsiStatus = status;
  request.sense = sense;
  request.bytesIn = bytesIn;
}

bool DriveModel::PassThrough(DeviceHandle handle, PassThroughBlock& block) {
  std::uint32_t bytesIn = 0;
  return Transfer(handle, block, &bytesIn);
}

bool DriveModel::Transfer(DeviceHandle handle, PassThroughBlock& block, std::uint32_t* bytesIn) {
  *bytesIn = 0;
  const ScsiPassThroughDirect& sptd = block.sptd;
  std::unique_lock<std::mutex> lock(mutex_);

  RecordedRequest record;
  record.handle = handle;
  record.length = sptd.Length;
  record.cdbLength = sptd.CdbLength;
  record.senseInfoLength = sptd.SenseInfoLength;
  record.dataIn = sptd.DataIn;
  record.dataTransferLength = sptd.DataTransferLength;
  record.timeOutValue = sptd.TimeOutValue;
  record.senseInfoOffset = sptd.SenseInfoOffset;
  std::copy(std::begin(sptd.Cdb), std::end(sptd.Cdb), record.cdb.begin());
  std::vector<std::uint8_t> out;
  // Data-out bytes are copied at once, so that the record and Answer both see what the caller sent
  // on entry.
  if (sptd.DataIn == kScsiDataOut && sptd.DataTransferLength != 0 && sptd.DataBuffer != nullptr) {
    const auto* data = static_cast<const std::uint8_t*>(sptd.DataBuffer);
    out.assign(data, data + sptd.DataTransferLength);
  }
  record.dataOut = out;
  record.thread = std::this_thread::get_id();
  auto known = handles_.find(handle);
  if (known != handles_.end()) record.letter = known->second;
  // Recorded before any check, so requests that fail on a bad handle or a missing drive show up
  // too. The outcome stays Pending until Finish, which is how a test sees a request still in
  // progress.
  const std::size_t index = requests_.size();
  requests_.push_back(std::move(record));
  events_.push_back({EventKind::Request, requests_[index].letter, handle, index});

  // An orphaned handle gets no drive even when a new one has since taken the letter.
  Drive* drive =
      known == handles_.end() || orphaned_.count(handle) != 0 ? nullptr : Find(known->second);
  if (drive == nullptr || drive->gone || shuttingDown_) {
    Finish(index, Outcome::IoctlFailed, 0, {}, 0);
    return false;
  }

  // Taken only once the drive is known to be reachable, so requests to a gone drive use up no
  // fault.
  std::optional<Fault> fault = TakeFault(*drive, sptd.Cdb);
  ++active_;
  // Declared after the lock, so it is destroyed first and the decrement happens with mutex_ still
  // held, on every return path. The notification wakes the destructor.
  struct ActiveGuard {
    DriveModel* self;
    ~ActiveGuard() {
      if (--self->active_ == 0) self->released_.notify_all();
    }
  } guard{this};

  if (fault && fault->kind == FaultKind::IoctlFail) {
    Finish(index, Outcome::IoctlFailed, 0, {}, 0);
    return false;
  }
  if (fault && fault->kind == FaultKind::NeverAnswer) {
    // Like a port driver: nothing comes back until the request's own time-out.
    const std::uint64_t generation = releaseGeneration_;
    // TimeOutValue is in seconds: 10 gives 10000 ms before scaling. The product is computed in 64
    // bits and capped, so a huge time-out cannot wrap to a short one when it is narrowed to 32
    // bits.
    const auto limit = std::chrono::milliseconds(native_hooks::ScaleMs(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(sptd.TimeOutValue * 1000ull, 0xFFFFFFFEull))));
    ++held_;
    // Time-out, release and shutdown all end the same way, so the result is not looked at. The
    // predicate matters because released_ is also notified for other reasons.
    released_.wait_for(lock, limit,
                       [&] { return shuttingDown_ || releaseGeneration_ != generation; });
    --held_;
    Finish(index, Outcome::IoctlFailed, 0, {}, 0);
    return false;
  }
  if (fault && fault->kind == FaultKind::Hang) {
    const std::uint64_t generation = releaseGeneration_;
    ++held_;
    released_.wait(lock, [&] { return shuttingDown_ || releaseGeneration_ != generation; });
    --held_;
    Finish(index, Outcome::IoctlFailed, 0, {}, 0);
    return false;
  }
  if (fault && fault->kind == FaultKind::Late) {
    const std::uint64_t generation = releaseGeneration_;
    // ReleaseHeld cuts the delay short, but the request then goes on to its normal answer instead
    // of failing.
    released_.wait_for(lock, std::chrono::milliseconds(native_hooks::ScaleMs(fault->delayMs)),
                       [&] { return shuttingDown_ || releaseGeneration_ != generation; });
    // Looked up again because the mutex was free during the wait and RemoveDrive may have
    // destroyed the drive the old pointer named.
    drive = orphaned_.count(handle) != 0 ? nullptr : Find(known->second);
    if (drive == nullptr || drive->gone) {
      Finish(index, Outcome::IoctlFailed, 0, {}, 0);
      return false;
    }
  }

  maker_drive::Reply reply;
  // Answer is skipped, so the failed command has no effect on the drive's settings. Garbage and
  // ShortReply do run it and alter only the data handed back.
  if (fault && fault->kind == FaultKind::Fail) {
    reply.status = fault->scsiStatus;
    reply.sense = fault->sense;
  } else {
    // The callback runs with mutex_ held, so TakeIgnoredWrite must not lock.
    reply = maker_drive::Answer(
        drive->spec, drive->saved, sptd.Cdb, sptd.DataIn, out,
        [this, drive](WriteDoor door) { return TakeIgnoredWrite(*drive, door); });
  }

  std::uint32_t returned = 0;
  if (reply.status == kStatusGood && sptd.DataIn == kScsiDataIn && sptd.DataBuffer != nullptr) {
    auto* data = static_cast<std::uint8_t*>(sptd.DataBuffer);
    if (fault && fault->kind == FaultKind::Garbage) {
      for (std::uint32_t i = 0; i < sptd.DataTransferLength; ++i) {
        // A linear congruential step that wraps at 32 bits. The seed starts fixed and carries on
        // between requests, so the same sequence of requests yields the same bytes in every run.
        // The top byte is used because the low bits of such a generator repeat quickly.
        garbageSeed_ = garbageSeed_ * 1664525u + 1013904223u;
        data[i] = static_cast<std::uint8_t>(garbageSeed_ >> 24);
      }
      returned = sptd.DataTransferLength;
    } else {
      // The smallest limit wins: a 36-byte reply to a 96-byte request returns 36, or 8 under a
      // ShortReply of 8 bytes.
      std::size_t n = std::min<std::size_t>(reply.data.size(), sptd.DataTransferLength);
      if (fault && fault->kind == FaultKind::ShortReply) n = std::min<std::size_t>(n, fault->bytes);
      std::copy_n(reply.data.begin(), n, data);
      returned = static_cast<std::uint32_t>(n);
    }
  }

  block.sptd.ScsiStatus = reply.status;
  // As the Windows port driver does: a data-in request tells how much arrived.
  if (sptd.DataIn == kScsiDataIn) block.sptd.DataTransferLength = returned;
  // CHECK CONDITION comes with sense. A failing fault given sense leaves it beside any status,
  // as a bridge does that never clears the sense area.
  const bool staleSense = fault && fault->kind == FaultKind::Fail && fault->sense.key != 0;
  if (reply.status == kStatusCheckCondition || staleSense)
    maker_drive::PutSense(block, reply.sense);
  // The record keeps sense for CHECK CONDITION only, so sense left beside another status appears
  // in the caller's block but not here.
  Finish(index, reply.status == kStatusGood ? Outcome::Good : Outcome::ScsiError, reply.status,
         reply.status == kStatusCheckCondition ? reply.sense : Sense{}, returned);
  *bytesIn = returned;
  // True means that the call itself went through; a SCSI error such as BUSY is told by ScsiStatus
  // alone.
  return true;
}

// A counter of 2 ignores two writes and stops at 0; a negative one is never decremented and
// ignores them all.
bool DriveModel::TakeIgnoredWrite(Drive& drive, WriteDoor door) {
  int& left = drive.ignoreWrites.at(static_cast<std::size_t>(door));
  if (left == 0) return false;
  if (left > 0) --left;
  return true;
}

}  // namespace model
