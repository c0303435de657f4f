// The application object: the single-instance guard and the modal run of the
// main dialog.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "platform/win32/application.h"
#include "ui/main_dialog.h"

namespace {

// The marker of a running instance; its first four bytes hold the low 32 bits
// of the running instance's main window handle (window handles fit in 32 bits
// on every Windows, and are sign-extended when widened).
constexpr char kInstanceMarkerName[] = "VantoraDriveUtility";
constexpr DWORD kInstanceMarkerSize = 10;

// Brings the running instance's window to the front, when the marker names one.
void ActivateRunningInstance(HANDLE mapping) {
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return;
  std::int32_t value = 0;
  std::memcpy(&value, view, sizeof(value));
  UnmapViewOfFile(view);
  HWND window = reinterpret_cast<HWND>(static_cast<std::intptr_t>(value));
  if (!IsWindow(window)) return;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
}

}  // namespace

class CBaseApp : public Application {
 public:
  bool InitInstance() override;
  int ExitInstance() override;
  void OnDialogWindowCreated(void* hwnd, ModalDialog& dialog) override;

 private:
  HANDLE InstanceMapping = nullptr;
};

bool CBaseApp::InitInstance() {
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      kInstanceMarkerSize, kInstanceMarkerName);
  if (mapping == nullptr) return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // The handle closes with the process; keeping it open a moment longer is harmless.
    ActivateRunningInstance(mapping);
    return false;
  }
  InstanceMapping = mapping;
  {
    CBaseDlg dialog;
    SetMainDialog(&dialog);
    dialog.DoModal();
    SetMainDialog(nullptr);
  }
  return false;
}

int CBaseApp::ExitInstance() {
  if (InstanceMapping != nullptr) {
    CloseHandle(InstanceMapping);
    InstanceMapping = nullptr;
  }
  return Application::ExitInstance();
}

// Publishes the main window as soon as it exists, so that a second start during
// the main dialog's (possibly long) init step already finds it.
void CBaseApp::OnDialogWindowCreated(void* hwnd, ModalDialog& dialog) {
  if (InstanceMapping == nullptr || &dialog != MainDialog()) return;
  void* view = MapViewOfFile(InstanceMapping, FILE_MAP_WRITE, 0, 0, 0);
  if (view == nullptr) return;
  const auto value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hwnd));
  std::memcpy(view, &value, sizeof(value));
  UnmapViewOfFile(view);
}

CBaseApp theApp;
