// Which drive a command works on, and what vdu says when there is none.
#include <string>

#include "cli/run.h"
#include "platform/system.h"
#include "res/resource.h"

namespace vdu_cli {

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
  if (!invocation_.drive.empty()) {
    DriveName drive;
    if (!ParseDriveName(invocation_.drive, &drive)) {
      return Fail(kExitBadCommandLine, IDS_CLI_BAD_DRIVE_NAME,
                  {invocation_.drive, DriveNameExample()});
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
  } else {
    const core::Discovery found = core::DiscoverDrives(host, CandidateDrives());
    if (found.drives.empty()) {
      if (found.accessDenied) return FailOpen(found.refused, kErrorAccessDenied);
      return Fail(kExitNoSuchDrive, IDS_CLI_NO_MAKERS_DRIVE);
    }
    const core::FoundDrive& first = found.drives.front();
    *target = {first.drive, first.inquiry, first.rowText};
  }
  const DeviceInfo info = InfoOf(target->inquiry);
  fields_["device"] = target->drive.name;
  fields_["vendor"] = info.vendor;
  fields_["product"] = info.product;
  fields_["revision"] = info.revision;
  std::uint32_t openError = 0;
  DriveHandle = OpenDrivePath(target->drive.path.c_str(), &openError);
  if (DriveHandle == kInvalidDeviceHandle) return FailOpen(target->drive, openError);
  return kExitDone;
}

}  // namespace vdu_cli
