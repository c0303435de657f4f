#include "platform/win32/application.h"

#include <windows.h>

namespace {
Application* g_application = nullptr;
}  // namespace

Application::Application() { g_application = this; }

Application::~Application() {
  if (g_application == this) g_application = nullptr;
}

Application* Application::Current() { return g_application; }

int Application::Run() {
  if (InitInstance()) {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (message.message == WM_QUIT) exitCode_ = static_cast<int>(message.wParam);
  }
  return ExitInstance();
}

// Defined here so that any program with an application object gets its entry
// point from the object file it already needs for the object's constructor.
int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*showCommand*/) {
  Application* application = Application::Current();
  return application != nullptr ? application->Run() : 0;
}
