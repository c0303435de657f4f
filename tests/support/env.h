// Fixtures shared by the native tests: the drive model plugged in as the
// machine's devices, the shared records reset, and (for dialog scenarios) the
// main dialog running on the headless window.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "platform/native/headless_dialog.h"
#include "platform/native/test_hooks.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "res/resource.h"
#include "tests/model/drive_model.h"
#include "tests/support/records.h"
#include "transport/drive_command.h"
#include "ui/main_dialog.h"
#include "ui/status_log.h"

namespace testenv {

// The status poller's own read (READ BUFFER, mode 0, buffer 0xF4), which runs
// beside every scenario with an open drive.
inline bool IsPollerRead(const model::RecordedRequest& r) {
  return r.cdb[0] == 0x3C && r.cdb[1] == 0x00 && r.cdb[2] == 0xF4;
}

// The fourteen controls that a panel without a drive disables, in that order.
inline constexpr int kPanelOffList[] = {
    IDC_PPR_ON,           IDC_PPR_OFF,        IDC_PPR_SAVE,          IDC_QUIET,
    IDC_QUIET_PERSISTENT, IDC_QUIET_STANDARD, IDC_QUIET_PERFORMANCE, IDC_APPLY,
    IDC_RESTORE_DEFAULTS, IDC_QUIET_SAVE,     IDC_CHECK_SETTING,     IDC_SONVERA_STANDARD,
    IDC_SONVERA_MASTER,   IDC_SONVERA_PERFECT};

// The transport alone: data areas allocated, the model as the device.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedRecords();
    SetDeviceService(&model);
    InBuffer = AllocDataArea(kDataAreaSize);
    OutBuffer = AllocDataArea(kDataAreaSize);
    std::memset(InBuffer, 0, kDataAreaSize);
    std::memset(OutBuffer, 0, kDataAreaSize);
  }
  void TearDown() override {
    AwaitLateWorker();
    CloseDrive(&DriveHandle);
    FreeDataArea(InBuffer);
    FreeDataArea(OutBuffer);
    InBuffer = nullptr;
    OutBuffer = nullptr;
    SetDeviceService(nullptr);
    native_hooks::SetTimeScale(1.0);
  }

  // Opens `letter` as the drive every request goes to.
  void Open(char letter) {
    DriveHandle = OpenDrive(letter);
    ASSERT_NE(DriveHandle, kInvalidDeviceHandle);
  }

  model::RecordedRequest Last() const {
    auto requests = model.Requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? model::RecordedRequest{} : requests.back();
  }

  std::vector<std::uint8_t> Opcodes() const {
    std::vector<std::uint8_t> ops;
    for (const auto& r : model.Requests()) ops.push_back(r.cdb[0]);
    return ops;
  }

  model::DriveModel model;
};

// The main dialog on the headless window against the model.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedRecords();
    SetDeviceService(&model);
    HeadlessDialog::ClearModalRuns();
  }
  void TearDown() override {
    Close();
    SetDeviceService(nullptr);
    native_hooks::SetTimeScale(1.0);
    SetUiLanguage(UiLanguage::English);
  }

  // Constructs the dialog and runs its start, as the application does.
  void Start() {
    dialog = std::make_unique<CBaseDlg>();
    window = std::make_unique<HeadlessDialog>(*dialog);
    window->Init();
  }

  // The dialog and its window without the start, with the data areas the start
  // would make; the window's end frees them, as it frees the dialog's own.
  void AttachWithoutStart() {
    dialog = std::make_unique<CBaseDlg>();
    window = std::make_unique<HeadlessDialog>(*dialog);
    InBuffer = AllocDataArea(kDataAreaSize);
    OutBuffer = AllocDataArea(kDataAreaSize);
    ASSERT_NE(InBuffer, nullptr);
    ASSERT_NE(OutBuffer, nullptr);
  }

  // Ends the dialog (its end sequence runs) and drops both objects.
  void Close() {
    if (window) window->Destroy();
    window.reset();
    dialog.reset();
  }

  // Lets the timer move every queued status entry into the log box, as an
  // idle dialog thread would, and returns the log box text.
  std::string Log() {
    window->HandleAllPosted();
    while (HasPendingStatus() == 1) window->TimerTick();
    return window->Text(IDC_STATUS_LOG);
  }

  // Requests whose CDB starts with `opcode`.
  std::vector<model::RecordedRequest> RequestsWith(std::uint8_t opcode) const {
    std::vector<model::RecordedRequest> found;
    for (const auto& r : model.Requests()) {
      if (r.cdb[0] == opcode) found.push_back(r);
    }
    return found;
  }
  // Requests that write a setting: WRITE BUFFER and the vendor SET CD SPEED.
  std::vector<model::RecordedRequest> Writes() const {
    std::vector<model::RecordedRequest> writes;
    for (const auto& r : model.Requests()) {
      if (r.cdb[0] == 0x3B || r.cdb[0] == 0xBB) writes.push_back(r);
    }
    return writes;
  }

  model::DriveModel model;
  std::unique_ptr<CBaseDlg> dialog;
  std::unique_ptr<HeadlessDialog> window;
};

// The report of a drive as the log box shows it, built from English texts.
inline std::string Report(const std::string& ppr, const std::string& quiet,
                          const std::string& sonvera) {
  return "Current drive setting\r\nPeak Power Reducer : " + ppr +
         "\r\nQuiet drive function : " + quiet + "\r\nSONVERA : " + sonvera;
}

}  // namespace testenv
