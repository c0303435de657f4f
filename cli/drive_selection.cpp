// Which drives a command works on (a name, --model, --all, --wait), and what
// vdu says when there is none.
#include <algorithm>
#include <cctype>
#include <string>

#include "cli/run.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "res/resource.h"

namespace vdu_cli {

namespace {

constexpr std::uint32_t kWaitStepMs = 1000;

// A product as --model compares it: case and padding blanks do not count
// (INQUIRY pads at the end, and some products inside: "BD-RE  VBR-1200").
std::string ProductKey(const std::string& product) {
  std::string key;
  bool blank = false;
  for (const char c : product) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !key.empty()) key += ' ';
    blank = false;
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

}  // namespace

std::string Subject(const std::string& name) {
  return !name.empty() && name.back() == ':' ? name : name + ":";
}

std::string InquiryText(const std::array<std::uint8_t, 254>& inquiry, std::size_t first,
                        std::size_t length) {
  std::string text;
  for (std::size_t i = first; i < first + length; ++i) {
    const std::uint8_t b = inquiry[i];
    text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '?';
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '?')) text.pop_back();
  return text;
}

DeviceInfo InfoOf(const std::array<std::uint8_t, 254>& inquiry) {
  return {InquiryText(inquiry, 8, 8), InquiryText(inquiry, 16, 16), InquiryText(inquiry, 32, 4)};
}

bool IsOptical(const core::DriveProbe& probe) {
  constexpr std::uint8_t kCdDvdDevice = 0x05;
  return probe.inquiryRead && (probe.inquiry[0] & 0x1F) == kCdDvdDevice;
}

int Run::FailOpen(const DriveName& drive, std::uint32_t openError) {
  const std::string subject = Subject(drive.name);
  if (openError == kErrorSharingViolation) {
    return Fail(kExitRefused, IDS_CLI_DRIVE_IN_USE, {subject});
  }
  if (openError != kErrorAccessDenied) {
    return Fail(kExitNoSuchDrive, IDS_CLI_NO_SUCH_DRIVE, {subject});
  }
  std::string owner, group;
  if (DeviceOwner(drive, &owner, &group)) {
    return Fail(kExitNoRights, IDS_CLI_NO_RIGHTS_NODE, {subject, owner, group});
  }
  return Fail(kExitNoRights, IDS_CLI_NO_RIGHTS, {subject});
}

int Run::Resolve(CliHost& host, Target* target) {
  DriveName drive;
  if (!ParseDriveName(*invocation_.drive, &drive)) {
    return Fail(kExitBadCommandLine, IDS_CLI_BAD_DRIVE_NAME,
                {Quoted(*invocation_.drive), DriveNameExample()});
  }
  const core::DriveProbe probe = core::ExamineDrive(host, drive, true);
  if (!probe.opened) return FailOpen(drive, probe.openError);
  if (!probe.family) {
    const std::string subject = Subject(drive.name);
    if (IsOptical(probe)) return Fail(kExitNoSuchDrive, IDS_CLI_NOT_MAKERS, {subject});
    return Fail(kExitNoSuchDrive, probe.inquiryRead ? IDS_CLI_NOT_OPTICAL : IDS_CLI_NO_SUCH_DRIVE,
                {subject});
  }
  *target = {drive, probe.inquiry, core::RowText(drive.name, probe.inquiry)};
  return kExitDone;
}

int Run::Select(CliHost& host, std::vector<Target>* targets) {
  targets->clear();
  if (invocation_.drive) {
    Target target;
    if (const int code = Resolve(host, &target); code != kExitDone) return code;
    targets->push_back(target);
    return kExitDone;
  }
  const core::Discovery found = core::DiscoverDrives(host, CandidateDrives());
  for (const core::FoundDrive& drive : found.drives) {
    if (invocation_.model &&
        ProductKey(InfoOf(drive.inquiry).product) != ProductKey(*invocation_.model)) {
      continue;
    }
    targets->push_back({drive.drive, drive.inquiry, drive.rowText});
    if (!invocation_.all) break;
  }
  if (!targets->empty()) return kExitDone;
  if (found.accessDenied) return FailOpen(found.refused, kErrorAccessDenied);
  if (invocation_.model)
    return Fail(kExitNoSuchDrive, IDS_CLI_NO_MODEL, {Quoted(*invocation_.model)});
  return Fail(kExitNoSuchDrive, IDS_CLI_NO_MAKERS_DRIVE);
}

bool Run::Ready(CliHost& host, const Target& target) {
  // Reading the settings needs no empty drive; a write does.
  if (invocation_.command == Command::Show) return true;
  DriveHandle = OpenDrivePath(target.drive.path.c_str());
  const bool busy = DriveHandle == kInvalidDeviceHandle || core::QueryMediaBusy(host);
  CloseDrive(&DriveHandle);
  return !busy;
}

int Run::Await(CliHost& host, const WaitClock& clock, std::vector<Target>* targets) {
  if (!invocation_.waitSeconds) return Select(host, targets);
  const std::uint64_t deadline =
      clock.nowMs() + static_cast<std::uint64_t>(*invocation_.waitSeconds) * 1000;
  for (;;) {
    int code = Select(host, targets);
    // Only a drive not (yet) there is waited for; a wrong name or missing
    // rights do not mend themselves.
    if (code != kExitDone && code != kExitNoSuchDrive) return code;
    const bool ready =
        code == kExitDone && std::all_of(targets->begin(), targets->end(),
                                         [&](const Target& target) { return Ready(host, target); });
    if (ready) {
      error_.clear();
      exit_ = kExitDone;
      return kExitDone;
    }
    const std::uint64_t now = clock.nowMs();
    if (now >= deadline) {
      const std::string seconds = std::to_string(*invocation_.waitSeconds);
      if (code == kExitDone) {
        // Still a disc in: the write says so itself.
        error_.clear();
        exit_ = kExitDone;
        Note(IDS_CLI_WAITED_NO_DISC, {seconds, Subject(targets->front().drive.name)});
      } else if (invocation_.drive) {
        Note(IDS_CLI_WAITED_DRIVE, {seconds, Quoted(*invocation_.drive)});
      } else if (invocation_.model) {
        Note(IDS_CLI_WAITED_MODEL, {seconds, Quoted(*invocation_.model)});
      } else {
        Note(IDS_CLI_WAITED_MAKERS, {seconds});
      }
      return code;
    }
    clock.sleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(kWaitStepMs, deadline - now)));
  }
}

int Run::Open(const Target& target) {
  const DeviceInfo info = InfoOf(target.inquiry);
  fields_["device"] = target.drive.name;
  fields_["vendor"] = info.vendor;
  fields_["product"] = info.product;
  fields_["revision"] = info.revision;
  // A known drive has both, whatever happens next.
  fields_["settings"] = nullptr;
  fields_["results"] = Json::array();
  std::uint32_t openError = 0;
  DriveHandle = OpenDrivePath(target.drive.path.c_str(), &openError);
  if (DriveHandle == kInvalidDeviceHandle) return FailOpen(target.drive, openError);
  return kExitDone;
}

}  // namespace vdu_cli
