// The application object of the Windows program: one global instance derived
// from Application; WinMain runs its InitInstance and then its ExitInstance.
#pragma once

#include "platform/dialog.h"

class Application {
 public:
  // The one object registers itself; it is constructed before WinMain runs.
  Application();
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Returns true to run a message loop until WM_QUIT; false goes straight to
  // ExitInstance.
  virtual bool InitInstance() { return false; }
  // Returns the process's exit code.
  virtual int ExitInstance() { return exitCode_; }
  // Called when a dialog's window exists (its controls too), before its init step.
  virtual void OnDialogWindowCreated(void* /*hwnd*/, ModalDialog& /*dialog*/) {}

  void SetMainDialog(ModalDialog* dialog) { mainDialog_ = dialog; }
  ModalDialog* MainDialog() const { return mainDialog_; }

  // nullptr when the program has no application object.
  static Application* Current();

  // The framework's own start: InitInstance, the loop if asked, ExitInstance.
  int Run();

 private:
  ModalDialog* mainDialog_ = nullptr;
  int exitCode_ = 0;
};
