// Drives that come and go while the dialog is open. The system broadcasts
// WM_DEVICECHANGE when a volume arrives or goes and when its device tree
// changes; a burst of them becomes one rescan after a quiet time. A broadcast
// can be lost (the system skips a window whose thread does not answer, and the
// dialog's thread waits while an operation runs), so the drive letters are also
// compared with those of the last discovery after every operation and on every
// broadcast. Nothing polls while nothing happens.
#include <algorithm>
#include <cstddef>
#include <numeric>

#include "discovery/discovery.h"
#include "platform/drives.h"
#include "platform/messages.h"
#include "res/resource.h"
#include "ui/main_dialog.h"
#include "ui/status_log.h"

namespace {
std::uint32_t LetterBit(char letter) {
  return letter >= 'A' && letter <= 'Z' ? std::uint32_t{1} << (letter - 'A') : 0;
}
}  // namespace

CBaseDlg::DriveWork::~DriveWork() {
  if (--dialog_.driveWork_ != 0) return;
  if (dialog_.rescanPending_) {
    dialog_.rescanPending_ = false;
    dialog_.ArmRescan();
  } else {
    dialog_.CheckDriveLetters();
  }
}

void CBaseDlg::OnDeviceChange(std::uintptr_t event, std::intptr_t data) {
  if (!started_) return;
  // Only arrivals and removals carry a record; a volume's counts whatever its
  // flags say (Wine marks a drive's arrival as a disc's).
  const auto* header =
      reinterpret_cast<const DeviceBroadcastHeader*>(data);  // NOLINT(performance-no-int-to-ptr)
  const bool volume = (event == kDbtDeviceArrival || event == kDbtDeviceRemoveComplete) &&
                      header != nullptr && header->deviceType == kDbtDevTypVolume;
  if (volume || event == kDbtDevNodesChanged) {
    if (volume && event == kDbtDeviceArrival &&
        header->size >= offsetof(DeviceBroadcastVolume, flags)) {
      // An arrival naming a given-up device's letter is taken for that device
      // plugged in again. A disc's arrival looks the same (Wine flags both as
      // media), so a hung drive costs one more wait per disc put into it, not
      // one per change of any drive.
      givenUpLetters_ &= ~reinterpret_cast<const DeviceBroadcastVolume*>(header)->unitMask;
    }
    NoteDriveLetters(CdromDriveLetters());
    ArmRescan();
  } else {
    CheckDriveLetters();
  }
}

void CBaseDlg::ArmRescan() {
  if (!started_ || !HasWindow()) return;
  // Every broadcast starts the quiet time again.
  Ui().StartTimer(kRescanTimer, kRescanQuietMs);
  rescanArmed_ = true;
}

void CBaseDlg::OnRescanTimer() {
  if (rescanArmed_) Ui().StopTimer(kRescanTimer);
  rescanArmed_ = false;
  // A handler waiting in a message box lets timers through: the rescan waits
  // for its end, and never runs in the middle of an Apply.
  if (driveWork_ != 0) {
    rescanPending_ = true;
    return;
  }
  RescanDrives();
}

void CBaseDlg::CheckDriveLetters() {
  if (!started_ || !HasWindow()) return;
  const std::uint32_t letters = CdromDriveLetters();
  NoteDriveLetters(letters);
  if (!rescanArmed_ && letters != knownLetters_) ArmRescan();
}

void CBaseDlg::NoteDriveLetters(std::uint32_t letters) {
  // A given-up device whose letter left the list since the last discovery has
  // been unplugged: what comes back on the letter is examined afresh. Letters
  // that are no CD/DVD/BD drive's are never in the list; only an arrival
  // naming them brings such a device back.
  givenUpLetters_ &= ~(knownLetters_ & ~letters);
  const bool inUse = DriveHandle != kInvalidDeviceHandle && SelectedDrive >= 0 &&
                     static_cast<std::uint32_t>(SelectedDrive) < DriveCount;
  if (inUse && (letters & LetterBit(DriveList[SelectedDrive].letter)) == 0) selectedLeft_ = true;
}

std::vector<DriveName> CBaseDlg::CandidatesToExamine() const {
  std::vector<DriveName> candidates = CandidateDrives();
  std::erase_if(candidates, [this](const DriveName& drive) {
    return (givenUpLetters_ & LetterBit(drive.name[0])) != 0;
  });
  return candidates;
}

void CBaseDlg::GiveUpSilent(const core::Discovery& found, char keep) {
  // Each look at a hung device costs the dialog's thread a worker's wait and
  // leaves that worker stuck in the driver: once is enough.
  givenUpLetters_ =
      std::accumulate(found.silent.begin(), found.silent.end(), givenUpLetters_,
                      [keep](std::uint32_t letters, const DriveName& drive) {
                        return drive.name[0] == keep ? letters : letters | LetterBit(drive.name[0]);
                      });
}

void CBaseDlg::RescanDrives() {
  // A refused start has nothing to look for drives with.
  if (!started_ || DriveMutex == nullptr || InBuffer == nullptr) return;
  DriveWork work(*this);
  DialogServices& ui = Ui();
  const std::uint32_t oldCount = DriveCount;
  const int oldRow = SelectedDrive;
  const bool hadSelection = oldRow >= 0 && static_cast<std::uint32_t>(oldRow) < oldCount &&
                            static_cast<std::size_t>(oldRow) < shownDrives_.size();
  const char selected = hadSelection ? DriveList[oldRow].letter : '\0';
  const core::FoundDrive inUse = hadSelection ? shownDrives_[oldRow] : core::FoundDrive{};
  const bool retried = identityRetry_ != '\0' && identityRetry_ == selected;
  identityRetry_ = '\0';

  const std::uint32_t letters = CdromDriveLetters();
  NoteDriveLetters(letters);
  knownLetters_ = letters;
  StopStatusPoller();
  core::Discovery found;
  {
    // The drive in use stays open aside while discovery opens every letter:
    // what was read of it, and the user's choices made from that, still count.
    ScopedLock lock(*DriveMutex);
    const DeviceHandle handle = DriveHandle;
    DriveHandle = kInvalidDeviceHandle;
    found = core::DiscoverDrives(*this, CandidatesToExamine());
    DriveHandle = handle;
  }
  // The drive in use is still there only when the same device answers on its
  // letter: a letter that went and came back, or another row or INQUIRY on
  // it, is another device, which its old handle does not reach.
  int kept = -1;
  int replaced = -1;
  for (std::size_t i = 0; i < found.drives.size(); ++i) {
    const core::FoundDrive& drive = found.drives[i];
    if (!hadSelection || drive.drive.name[0] != selected) continue;
    const bool same =
        !selectedLeft_ && drive.rowText == inUse.rowText && drive.inquiry == inUse.inquiry;
    (same ? kept : replaced) = static_cast<int>(i);
  }
  // The drive in use missed its identity read (a drive taking in a disc can be
  // too busy to answer) while its letter is still listed: one failed read is no
  // removal. It keeps its row, selection and choice; the next tick of the quiet
  // time reads its identity once more, and a second miss counts as its
  // removal. Bounded, and no wait of the dialog's thread beyond a rescan's.
  const bool missed = hadSelection && kept < 0 && replaced < 0 && !retried && !selectedLeft_ &&
                      DriveHandle != kInvalidDeviceHandle &&
                      (knownLetters_ & LetterBit(selected)) != 0;
  GiveUpSilent(found, missed ? selected : '\0');
  if (missed) {
    const auto place = std::find_if(
        found.drives.begin(), found.drives.end(),
        [selected](const core::FoundDrive& drive) { return drive.drive.name[0] > selected; });
    kept = static_cast<int>(place - found.drives.begin());
    found.drives.insert(place, inUse);
    identityRetry_ = selected;
  }
  DriveCount = ShowDrives(found);

  if (kept >= 0) {
    // Another drive came or went: the rows change, nothing else does.
    SelectedDrive = kept;
    ui.ComboSetCurSel(IDC_DRIVE_LIST, kept);
    if (DriveHandle != kInvalidDeviceHandle) StartStatusPoller();
    if (missed) ArmRescan();
    return;
  }
  selectedLeft_ = false;
  if (oldCount == 0) {
    if (DriveCount == 0) return;
    // The first drive: as at the start with one.
    ui.EnableControl(IDC_DRIVE_LIST, true);
    ui.ComboSetCurSel(IDC_DRIVE_LIST, 0);
    OpenFirstDrive();
    return;
  }
  // The drive in use is gone. Commands still under way on it have failed as
  // on any drive that stops answering; its handle goes now.
  {
    ScopedLock lock(*DriveMutex);
    CloseDrive(&DriveHandle);
  }
  if (DriveCount == 0) {
    ui.SetText(IDC_STATUS_LOG, "");
    ResetStatusLog();
    AppendStatus(IDS_DRIVE_REMOVED);
    AppendStatusText(inUse.rowText.c_str());
    AppendStatus(IDS_LINE_END);
    ShowNoDrive();
    return;
  }
  // Another device on its letter is opened as a new selection; else the drive
  // that took its place in the list, or the last one when it was the last:
  // the user's eye stays where it was.
  int next = hadSelection ? std::min(oldRow, static_cast<int>(DriveCount) - 1) : 0;
  if (replaced >= 0) next = replaced;
  ui.ComboSetCurSel(IDC_DRIVE_LIST, next);
  OpenSelectedRow(inUse.rowText);
}
