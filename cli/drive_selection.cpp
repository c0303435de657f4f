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

// Looking for a drive that is not there yet: once a second at first, when a
// drive still coming up (after a plug-in, a boot or a resume) is most likely;
// then gently, for a wait that may last a day.
constexpr std::uint32_t kWaitStepMs = 1000;
constexpr std::uint64_t kBriskWaitMs = 60000;
constexpr std::uint32_t kSlowWaitStepMs = 5000;
// A disc in the drive: one TEST UNIT READY every two seconds (the kernel's own
// media polling is of that order), the drive closed in between so that a
// burning or ripping program can open it for itself.
constexpr std::uint32_t kDiscWatchStepMs = 2000;
// The full probe again no sooner than this after it found a disc that the one
// command did not.
constexpr std::uint64_t kProbeAgainMs = 30000;
// More than the clocks' own drift between two looks: the machine slept.
constexpr std::uint64_t kSleptMs = 1000;

Readiness ReadinessOf(core::Media media) {
  switch (media) {
    case core::Media::None:
      return Readiness::Ready;
    case core::Media::NotKnown:
      return Readiness::NotKnown;
    default:
      return Readiness::Busy;
  }
}

std::uint32_t WaitStepMs(std::uint64_t waitedMs) {
  return waitedMs < kBriskWaitMs ? kWaitStepMs : kSlowWaitStepMs;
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
    inUse_ = true;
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

int Run::Await(CliHost& host, const WaitClock& clock, std::vector<Target>* targets) {
  if (!invocation_.waitSeconds) return Select(host, targets);
  const std::uint64_t started = clock.nowMs();
  for (;;) {
    inUse_ = false;
    const int code = Select(host, targets);
    // Only a drive not (yet) there is waited for; a wrong name or missing
    // rights do not mend themselves. A named drive another program holds is
    // waited for as discovery and the disc watch wait for one.
    if (code != kExitNoSuchDrive && !inUse_) return code;
    const std::uint64_t now = clock.nowMs();
    if (now >= deadline_) {
      const std::string seconds = std::to_string(*invocation_.waitSeconds);
      if (invocation_.drive) {
        Note(IDS_CLI_WAITED_DRIVE, {seconds, Quoted(*invocation_.drive)});
      } else if (invocation_.model) {
        Note(IDS_CLI_WAITED_MODEL, {seconds, Quoted(*invocation_.model)});
      } else {
        Note(IDS_CLI_WAITED_MAKERS, {seconds});
      }
      return code;
    }
    error_.clear();
    exit_ = kExitDone;
    clock.sleepMs(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(WaitStepMs(now - started), deadline_ - now)));
  }
}

Readiness Run::FirstLook(CliHost& host, const Target& target) {
  DriveHandle = OpenDrivePath(target.drive.path.c_str());
  // An open that fails now is told by the run itself.
  if (DriveHandle == kInvalidDeviceHandle) return Readiness::Ready;
  core::Media media = core::Media::Disc;
  {
    ScopedLock lock(*DriveMutex);
    std::array<std::uint8_t, kSettingsImageSize> image{};
    // With nothing to write, or a refusal to tell, a disc keeps nothing back.
    if (invocation_.ifNeeded && ReadImage(host, &image)) {
      const Plan plan = PlanFor(target, image.data());
      if (plan.code != kExitDone || core::NothingToWrite(plan.ToWrite())) {
        media = core::Media::None;
      }
    }
    if (media != core::Media::None) media = core::ProbeMedia(host);
  }
  CloseDrive(&DriveHandle);
  return ReadinessOf(media);
}

Readiness Run::Watch(CliHost& host, const Target& target, std::uint64_t now,
                     std::uint64_t* probeAfterMs) {
  std::uint32_t openError = 0;
  DriveHandle = OpenDrivePath(target.drive.path.c_str(), &openError);
  if (DriveHandle == kInvalidDeviceHandle) {
    // Held by a burning or ripping program, or not ours to open now: still
    // there, and surely not ready.
    const bool there = openError == kErrorSharingViolation || openError == kErrorAccessDenied;
    return there ? Readiness::Busy : Readiness::Gone;
  }
  core::Media media = core::WatchMedia(host);
  if (media == core::Media::None) {
    if (now < *probeAfterMs) {
      media = core::Media::Disc;
    } else {
      media = core::ProbeMedia(host);
      // A drive whose one command and whose probe disagree is not probed at
      // every look: the pace of the wait holds for it too. A probe that ran
      // out of time found nothing to disagree with: the next look probes.
      if (media == core::Media::Disc) *probeAfterMs = now + kProbeAgainMs;
    }
  }
  CloseDrive(&DriveHandle);
  return ReadinessOf(media);
}

void Run::WhenReady(CliHost& host, const WaitClock& clock, const std::vector<Target>& targets,
                    const std::function<void(std::size_t, Readiness)>& act) {
  const bool write = invocation_.command == Command::Set || invocation_.command == Command::Restore;
  std::vector<std::size_t> watched;
  std::vector<std::size_t> written;
  // How each drive's last look found it.
  std::vector<Readiness> last(targets.size(), Readiness::Ready);
  // A first look at a drive: written at once, or watched from now on.
  const auto look = [&](std::size_t i) {
    last[i] = write && invocation_.waitSeconds ? FirstLook(host, targets[i]) : Readiness::Ready;
    if (last[i] == Readiness::Ready) {
      act(i, Readiness::Ready);
      written.push_back(i);
      return;
    }
    watched.push_back(i);
    // A probe that ran out of time saw no disc: it is only looked at again.
    if (last[i] == Readiness::NotKnown) return;
    const std::uint64_t now = clock.nowMs();
    const std::uint64_t left = deadline_ > now ? (deadline_ - now + 999) / 1000 : 0;
    Progress(IDS_CLI_WAITING_FOR_DISC, {Subject(targets[i].drive.name), std::to_string(left)});
  };
  for (std::size_t i = 0; i < targets.size(); ++i) look(i);
  std::vector<std::uint64_t> probeAfter(targets.size(), 0);
  std::uint64_t asleep = clock.asleepMs();
  while (!watched.empty()) {
    const std::uint64_t now = clock.nowMs();
    if (now >= deadline_) {
      // A drive whose last look ran out of time is not said to hold a disc.
      for (const std::size_t i : watched) {
        act(i, last[i] == Readiness::NotKnown ? Readiness::NotKnown : Readiness::TimedOut);
      }
      return;
    }
    clock.sleepMs(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kDiscWatchStepMs, deadline_ - now)));
    const std::uint64_t asleepBeforePass = clock.asleepMs();
    const std::size_t writtenBeforePass = written.size();
    std::vector<std::size_t> still;
    for (const std::size_t i : watched) {
      const Readiness readiness = Watch(host, targets[i], clock.nowMs(), &probeAfter[i]);
      last[i] = readiness;
      if (readiness == Readiness::Busy || readiness == Readiness::NotKnown) {
        still.push_back(i);
      } else {
        act(i, readiness);
        if (readiness == Readiness::Ready) written.push_back(i);
      }
    }
    watched = still;
    // The machine slept while a drive was waited for: the drives already
    // written may have lost power meanwhile, and the resume's own trigger may
    // have found this run still waiting. They are looked at again, also when
    // this pass ended the last wait (nothing else would write them then). A
    // drive written in this pass after a sleep in the pause is not.
    const std::uint64_t nowAsleep = clock.asleepMs();
    std::size_t stale = 0;
    if (nowAsleep > asleepBeforePass + kSleptMs) {
      stale = written.size();
    } else if (asleepBeforePass > asleep + kSleptMs) {
      stale = writtenBeforePass;
    }
    asleep = nowAsleep;
    if (stale > 0) {
      Progress(IDS_CLI_SLEPT, {});
      const auto end = written.begin() + static_cast<std::ptrdiff_t>(stale);
      const std::vector<std::size_t> again(written.begin(), end);
      written.erase(written.begin(), end);
      for (const std::size_t i : again) look(i);
    }
  }
}

int Run::Identify(CliHost& host, const Target& waited, Target* target) {
  // A name given may lead elsewhere now (a /dev/disk/by-id link that udev
  // moved to another node); the drive's own name is taken as found.
  DriveName drive = waited.drive;
  if (invocation_.drive && !ParseDriveName(*invocation_.drive, &drive)) drive = waited.drive;
  const core::DriveProbe probe = core::ExamineDrive(host, drive, true);
  if (!probe.opened &&
      (probe.openError == kErrorSharingViolation || probe.openError == kErrorAccessDenied)) {
    Record(waited);
    return FailOpen(drive, probe.openError);
  }
  // Not the maker's drive any more, or (with --model) of another product:
  // the drive waited for went away, and no other drive is written in its
  // place unasked (the next run finds the new one, with its own checks).
  const bool model = !invocation_.model ||
                     (probe.inquiryRead &&
                      ProductKey(InfoOf(probe.inquiry).product) == ProductKey(*invocation_.model));
  if (!probe.opened || !probe.family || !model) {
    Record(waited);
    return Fail(kExitNoSuchDrive, IDS_CLI_DRIVE_GONE, {Subject(waited.drive.name)});
  }
  *target = {drive, probe.inquiry, core::RowText(drive.name, probe.inquiry)};
  return kExitDone;
}

int Run::Finish(CliHost& host, const Target& waited, Readiness readiness) {
  const std::string subject = Subject(waited.drive.name);
  if (readiness == Readiness::Gone) {
    Record(waited);
    return Fail(kExitNoSuchDrive, IDS_CLI_DRIVE_GONE, {subject});
  }
  // Time has passed since the drive was found: the one on its name now may be
  // another (swapped on the same letter). Its own identity, INQUIRY and row
  // text decide, with its own plan and refusals.
  Target target = waited;
  if (invocation_.waitSeconds) {
    if (const int code = Identify(host, waited, &target); code != kExitDone) return code;
  }
  // Still a disc in: the write says so itself.
  if (readiness == Readiness::TimedOut) {
    Note(IDS_CLI_WAITED_NO_DISC, {std::to_string(*invocation_.waitSeconds), subject});
  }
  if (const int code = Open(target); code != kExitDone) return code;
  return Act(host, target);
}

void Run::Record(const Target& target) {
  const DeviceInfo info = InfoOf(target.inquiry);
  fields_["device"] = target.drive.name;
  fields_["vendor"] = info.vendor;
  fields_["product"] = info.product;
  fields_["revision"] = info.revision;
  // A known drive has both, whatever happens next.
  fields_["settings"] = nullptr;
  fields_["results"] = Json::array();
}

int Run::Open(const Target& target) {
  Record(target);
  std::uint32_t openError = 0;
  DriveHandle = OpenDrivePath(target.drive.path.c_str(), &openError);
  if (DriveHandle == kInvalidDeviceHandle) return FailOpen(target.drive, openError);
  return kExitDone;
}

}  // namespace vdu_cli
