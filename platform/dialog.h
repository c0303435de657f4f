// The dialog services the logic uses, and the small modal-dialog framework
// they belong to. One implementation drives real USER32 windows, the other
// keeps every control in memory for native tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/threads.h"

// What an operation may ask of the dialog window it runs in. Control numbers
// are those of the resource header; texts are ANSI bytes.
class DialogServices {
 public:
  virtual ~DialogServices() = default;

  virtual void EnableControl(int id, bool enabled) = 0;
  virtual bool IsControlEnabled(int id) = 0;
  // Sends no BN_CLICKED and leaves the other radio buttons as they are.
  virtual void SetCheck(int id, int state) = 0;
  virtual int GetCheck(int id) = 0;
  virtual void SetText(int id, const std::string& text) = 0;
  // For the drop-down combo box: the selected row's text.
  virtual std::string GetText(int id) = 0;

  // Combo rows: inserted rows are never sorted.
  virtual void ComboReset(int id) = 0;
  virtual void ComboAppend(int id, const std::string& row) = 0;  // CB_INSERTSTRING at -1
  virtual void ComboSetCurSel(int id, int row) = 0;
  virtual int ComboGetCurSel(int id) = 0;  // -1: none

  // Log box: EM_SETSEL(n, n), EM_SCROLLCARET, EM_REPLACESEL without undo.
  virtual void AppendToLog(int id, const char* text) = 0;

  // Modal, MB_OK, the dialog as owner, the application title as caption.
  virtual void ShowMessage(const std::string& text) = 0;

  virtual void StartTimer(unsigned id, unsigned ms) = 0;
  virtual void StopTimer(unsigned id) = 0;

  // Any thread may call this; the message is handled on the dialog's thread.
  virtual void PostToDialog(std::uint32_t message) = 0;

  // Appends a separator and a text item with `command` to the window menu.
  virtual void AddSystemMenuItem(unsigned command, const std::string& text) = 0;
  // Sets the application icon as big and small window icon.
  virtual void SetAppIcons() = 0;
  virtual bool IsMinimized() = 0;
  // Draws the application icon centred in the client area of the minimised window.
  virtual void PaintMinimizedIcon() = 0;
  // The application icon (IDI_APP_ICON) as a platform handle, for WM_QUERYDRAGICON.
  virtual std::intptr_t AppIconHandle() = 0;
  // Stops the modal run with `result`.
  virtual void EndDialog(int result) = 0;
};

// Base of every dialog of the program: a modal dialog from a template.
class ModalDialog {
 public:
  explicit ModalDialog(int templateId) : templateId_(templateId) {}
  virtual ~ModalDialog() = default;
  ModalDialog(const ModalDialog&) = delete;
  ModalDialog& operator=(const ModalDialog&) = delete;

  // Runs the dialog until it ends; returns its result (IDOK, IDCANCEL, ...).
  // `owner` is centred on; nullptr centres on the screen's work area.
  std::intptr_t DoModal(ModalDialog* owner = nullptr);

  int templateId() const { return templateId_; }
  // Valid from the init step until the window is destroyed.
  DialogServices& Ui() { return *services_; }
  bool HasWindow() const { return services_ != nullptr; }

  // Called by the platform with every control created, before the window shows.
  // The default binds the controls (DoDataExchange) and returns true.
  virtual bool OnInitDialog();
  virtual void DoDataExchange() {}
  // Routes one window message. Returns true when handled, with `result` set.
  virtual bool OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                         std::intptr_t& result);

  // WM_CTLCOLORSTATIC: after the platform's default brush is chosen, a true
  // result sets `colour` (a COLORREF) as text colour with a transparent background.
  virtual bool StaticTextColour(int /*controlId*/, std::uint32_t& /*colour*/) { return false; }

  // The platform's side: attaches or detaches the window's services.
  void AttachServices(DialogServices* services) { services_ = services; }

 private:
  int templateId_;
  DialogServices* services_ = nullptr;
};
