#include "transport/drive_command.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "transport/request_target.h"
#include "transport/sense.h"
#include "ui/main_dialog.h"

DriveCommandRecord DriveCommandBlock{};
std::uint8_t* InBuffer = nullptr;
std::uint8_t* OutBuffer = nullptr;
RecursiveLock* DriveMutex = nullptr;

namespace {

// The worker's private copy of everything a command reads and writes. Only one
// worker uses it at a time: a command starts only after any earlier worker has
// ended (AwaitLateWorker).
struct Staging {
  DriveCommandRecord command{};
  DeviceHandle handle = kInvalidDeviceHandle;
  PassThroughBlock request{};
  std::array<std::uint8_t, kDataAreaSize> in{};
  std::array<std::uint8_t, kDataAreaSize> out{};
  RequestTarget target{};
};

Staging& TheStaging() {
  static Staging* staging = [] {
    auto* s = new Staging;
    s->target = {&s->request, s->in.data(), s->out.data(), &s->command, &s->handle};
    return s;
  }();
  return *staging;
}

thread_local RequestTarget* t_target = nullptr;

// A worker that did not end within its wait; the next request waits for it.
RecursiveLock& GateLock() {
  static RecursiveLock lock;
  return lock;
}
ThreadHandle g_lateWorker = 0;

bool PostsCompletion(std::uint32_t code) {
  return code != CMD_INQUIRY_FULL && code != CMD_READ_IDENTITY;
}

// How many bytes of InBuffer a command may write, and how many of OutBuffer it
// sends: the staging copy carries exactly these.
std::uint32_t ReplyExtent(const DriveCommandRecord& command) {
  switch (command.code) {
    case CMD_READ_BUFFER:
      return command.transferLength;
    case CMD_RAW_CDB:
      return command.rawDirection == 1 ? command.transferLength : 0;
    case CMD_INQUIRY_FULL:
      return 254;
    case CMD_READ_IDENTITY:
      return 48;
    case CMD_PROBE_MEDIA:
      return 100;  // the longest reply of the probe's series
    default:
      return 0;
  }
}

std::uint32_t PayloadExtent(const DriveCommandRecord& command) {
  if (command.code == CMD_WRITE_BUFFER) return command.transferLength;
  if (command.code == CMD_RAW_CDB && command.rawDirection == 0) return command.transferLength;
  return 0;
}

std::size_t Bounded(std::uint32_t extent) { return std::min<std::size_t>(extent, kDataAreaSize); }

}  // namespace

RequestTarget CurrentTarget() {
  if (t_target != nullptr) return *t_target;
  return {&PassThroughRequest, InBuffer, OutBuffer, &DriveCommandBlock, &DriveHandle};
}

int IssueTestUnitReady() {
  const std::uint8_t cdb[12] = {};
  return SendPassThrough(6, 2, 0, cdb);
}

int IssueFullInquiry() {
  const std::uint8_t cdb[12] = {0x12, 0, 0, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0};
  return SendPassThrough(12, 1, 254, cdb);
}

namespace {
void FillBufferCdb(std::uint8_t (&cdb)[12], std::uint8_t opcode, std::uint8_t id, std::uint8_t mode,
                   std::uint32_t offset, std::uint32_t length) {
  cdb[0] = opcode;
  cdb[1] = mode;
  cdb[2] = id;
  cdb[3] = static_cast<std::uint8_t>(offset >> 16);
  cdb[4] = static_cast<std::uint8_t>(offset >> 8);
  cdb[5] = static_cast<std::uint8_t>(offset);
  cdb[6] = static_cast<std::uint8_t>(length >> 16);
  cdb[7] = static_cast<std::uint8_t>(length >> 8);
  cdb[8] = static_cast<std::uint8_t>(length);
}
}  // namespace

int IssueReadBuffer(std::uint8_t id, std::uint8_t mode, std::uint32_t offset,
                    std::uint32_t length) {
  std::uint8_t cdb[12] = {};
  FillBufferCdb(cdb, 0x3C, id, mode, offset, length);
  return SendPassThrough(12, 1, length, cdb);
}

int IssueWriteBuffer(std::uint8_t id, std::uint8_t mode, std::uint32_t offset,
                     std::uint32_t length) {
  std::uint8_t cdb[12] = {};
  FillBufferCdb(cdb, 0x3B, id, mode, offset, length);
  return SendPassThrough(12, 0, length, cdb);
}

int IssueReadIdentity() {
  const std::uint8_t cdb[12] = {0x3C, 0x02, 0xF1, 0, 0, 0, 0, 0, 0x30, 0, 0, 0};
  return SendPassThrough(12, 1, 48, cdb);
}

int IssueReadDiscInformation() {
  const std::uint8_t cdb[12] = {0x51, 0, 0, 0, 0, 0, 0, 0, 0x22, 0, 0, 0};
  return SendPassThrough(10, 1, 34, cdb);
}

int IssueReadTrackInformation(std::uint8_t type, std::uint32_t number, std::uint32_t length) {
  const std::uint8_t cdb[12] = {0x52,
                                type,
                                static_cast<std::uint8_t>(number >> 24),
                                static_cast<std::uint8_t>(number >> 16),
                                static_cast<std::uint8_t>(number >> 8),
                                static_cast<std::uint8_t>(number),
                                0,
                                static_cast<std::uint8_t>(length >> 8),
                                static_cast<std::uint8_t>(length),
                                0,
                                0,
                                0};
  return SendPassThrough(12, 1, length, cdb);
}

int IssueReadToc() {
  const std::uint8_t cdb[12] = {0x43, 0, 0, 0, 0, 0, 0x01, 0, 0x30, 0, 0, 0};
  return SendPassThrough(10, 1, 48, cdb);
}

int IssueGetEventStatus() {
  const std::uint8_t cdb[12] = {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 0x08, 0, 0, 0};
  return SendPassThrough(10, 1, 8, cdb);
}

int IssueRawCdb(const std::uint8_t cdb[12], std::uint32_t length, std::int32_t direction) {
  return SendPassThrough(12, direction, length, cdb);
}

void DriveCommandWorker(void* /*unused*/) {
  Staging& staging = TheStaging();
  t_target = &staging.target;
  const DriveCommandRecord& command = staging.command;
  switch (command.code) {
    case CMD_WRITE_BUFFER:
      IssueWriteBuffer(command.bufferId, command.bufferMode, command.bufferOffset,
                       command.transferLength);
      break;
    case CMD_READ_BUFFER:
      IssueReadBuffer(command.bufferId, command.bufferMode, command.bufferOffset,
                      command.transferLength);
      break;
    case CMD_INQUIRY_FULL:
      IssueFullInquiry();
      break;
    case CMD_READ_IDENTITY:
      IssueReadIdentity();
      break;
    case CMD_RAW_CDB:
      IssueRawCdb(command.rawCdb, command.transferLength, command.rawDirection);
      break;
    case CMD_PROBE_MEDIA:
      ProbeMediaBusy();
      break;
    default:
      break;
  }
  t_target = nullptr;
  CBaseDlg* dialog = command.notifyDialog;
  if (PostsCompletion(command.code) && dialog != nullptr && dialog->HasWindow()) {
    dialog->Ui().PostToDialog(WM_DRIVE_COMMAND_DONE);
  }
}

void AwaitLateWorker() {
  ScopedLock gate(GateLock());
  if (g_lateWorker != 0) {
    WaitThread(g_lateWorker, kWaitForever);
    CloseThread(g_lateWorker);
    g_lateWorker = 0;
  }
}

void RunDriveCommand(CBaseDlg& dialog) {
  AwaitLateWorker();
  DriveCommandRecord& shared = DriveCommandBlock;
  if (InBuffer == nullptr || OutBuffer == nullptr) {
    shared.status = CMD_STATUS_ERROR;
    return;
  }
  if (shared.code == CMD_PROBE_MEDIA) shared.mediaBusy = 1;

  Staging& staging = TheStaging();
  staging.command = shared;
  staging.handle = DriveHandle;
  const std::size_t reply = Bounded(ReplyExtent(shared));
  const std::size_t payload = Bounded(PayloadExtent(shared));
  std::memcpy(staging.in.data(), InBuffer, reply);
  std::memcpy(staging.out.data(), OutBuffer, payload);

  const ThreadHandle worker = StartThread(DriveCommandWorker, nullptr, kThreadPriorityNormal);
  if (worker == 0) {
    shared.status = CMD_STATUS_ERROR;
    return;
  }
  // The handle replaced here belongs to a worker that has ended; its
  // completion message, if any, will find the slot holding a newer handle.
  if (dialog.WorkerThreadHandle != 0) CloseThread(dialog.WorkerThreadHandle);
  dialog.WorkerThreadHandle = worker;

  if (!WaitThread(worker, kWorkerWaitMs)) {
    shared.status = CMD_STATUS_ERROR;
    dialog.WorkerThreadHandle = 0;
    ScopedLock gate(GateLock());
    g_lateWorker = worker;
    return;
  }
  shared.status = staging.command.status;
  shared.mediaBusy = staging.command.mediaBusy;
  std::memcpy(InBuffer, staging.in.data(), reply);
  PassThroughRequest = staging.request;
  if (PassThroughRequest.sptd.DataBuffer == staging.in.data()) {
    PassThroughRequest.sptd.DataBuffer = InBuffer;
  } else if (PassThroughRequest.sptd.DataBuffer == staging.out.data()) {
    PassThroughRequest.sptd.DataBuffer = OutBuffer;
  }
}

void OnDriveCommandDone(CBaseDlg& dialog) {
  if (dialog.WorkerThreadHandle != 0) {
    CloseThread(dialog.WorkerThreadHandle);
    dialog.WorkerThreadHandle = 0;
  }
}
