/*
 * Examines candidate drives one after another and lists those whose identity text matches the
 * family table. For each, ExamineDrive opens the drive, sends one or two commands and closes it;
 * DiscoverDrives sorts the outcome into listed, silent and refused drives. Commands and answers
 * pass through the shared InBuffer, DriveCommandBlock and DriveHandle, so an answer must be used
 * or copied before the next command.
 */
#include "discovery/discovery.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "transport/drive_command.h"

DriveEntry DriveList[kDriveListSize] = {};
std::int32_t SelectedDrive = 0;

const char* const FamilyIdentityTable[kFamilyIdentityEntries] = {VDU_FAMILY_IDENTITY};

int MatchesFamilyIdentity(const char* identity) {
  for (const char* entry : FamilyIdentityTable) {
    // Table slots may be null, and strstr must not be given one.
    if (entry == nullptr) continue;
    if (*identity != '\0' && std::strstr(identity, entry) != nullptr) return 1;
  }
  return 0;
}

namespace core {

namespace {
constexpr std::uint32_t kIdentityTimeout = 1;
constexpr std::uint32_t kInquiryTimeout = 2;
constexpr std::size_t kIdentityBytes = 48;
constexpr std::size_t kInquiryBytes = 254;
// The row shows INQUIRY bytes 8 to 44: vendor, product, revision and the
// first nine vendor-specific bytes.
constexpr std::size_t kRowFirst = 8;
constexpr std::size_t kRowEnd = 45;
}  // namespace

DriveProbe ExamineDrive(CommandHost& host, const DriveName& drive, bool inquireAll) {
  DriveProbe probe;
  if (InBuffer == nullptr) return probe;
  // Cleared first, so bytes left from the previous drive cannot pass for this one's identity.
  std::memset(InBuffer, 0, kIdentityBytes);
  DriveCommandBlock.code = CMD_READ_IDENTITY;
  DriveCommandBlock.timeoutSeconds = kIdentityTimeout;
  DriveHandle = OpenDrivePath(drive.path.c_str(), &probe.openError);
  if (DriveHandle == kInvalidDeviceHandle) return probe;
  probe.opened = true;
  RunDriveCommand(host);
  // While a late worker still runs on this handle, the second command is not sent.
  probe.answering = !LateWorkerRunning(DriveHandle);
  probe.identityRead = DriveCommandBlock.status == CMD_STATUS_GOOD;
  if (probe.identityRead) {
    // The identity text ends at byte 47 at the latest.
    InBuffer[kIdentityBytes] = 0;
    probe.family = MatchesFamilyIdentity(reinterpret_cast<const char*>(InBuffer + 16)) == 1;
  }
  if (probe.answering && (probe.family || inquireAll)) {
    std::memset(InBuffer, 0, kInquiryBytes);
    DriveCommandBlock.code = CMD_INQUIRY_FULL;
    DriveCommandBlock.timeoutSeconds = kInquiryTimeout;
    RunDriveCommand(host);
    probe.answering = !LateWorkerRunning(DriveHandle);
    probe.inquired = true;
    // A drive of the family is listed whatever its INQUIRY answered.
    probe.inquiryRead = DriveCommandBlock.status == CMD_STATUS_GOOD;
    std::memcpy(probe.inquiry.data(), InBuffer, kInquiryBytes);
  }
  CloseExaminedDrive(&DriveHandle);
  return probe;
}

std::string RowText(const std::string& name, const std::array<std::uint8_t, 254>& inquiry) {
  const auto* first = inquiry.data() + kRowFirst;
  // Stops at the first zero byte, or after 45 - 8 = 37 bytes if there is none.
  const auto* end = std::find(first, inquiry.data() + kRowEnd, std::uint8_t{0});
  return name + " " + std::string(first, end);
}

Discovery DiscoverDrives(CommandHost& host, const std::vector<DriveName>& candidates) {
  Discovery found;
  for (const DriveName& drive : candidates) {
    const DriveProbe probe = ExamineDrive(host, drive);
    if (!probe.opened && probe.openError == kErrorAccessDenied && !found.accessDenied &&
        IsCdromDrive(drive)) {
      // Only the first refused CD-ROM drive is kept; the flag stops later ones from replacing it.
      found.accessDenied = true;
      found.refused = drive;
    }
    // A family drive that falls silent at the second command lands both here and in `drives`.
    if (probe.opened && !probe.answering) found.silent.push_back(drive);
    if (probe.family) {
      found.drives.push_back({drive, RowText(drive.name, probe.inquiry), probe.inquiry});
    }
  }
  return found;
}

}  // namespace core
