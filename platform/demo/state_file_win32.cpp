// The demo drive's state file in the user's local application data (Windows),
// through the system's own calls: vdu.exe carries no stream library.
#include <windows.h>

#include <string>

#include "platform/demo/demo_drive.h"

namespace demo {

std::string DemoStateFile() {
  char folder[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return "";
  return std::string(folder, length) + "\\Vantora\\vdu\\demo-drive";
}

std::string DemoStatePlace() { return "%LOCALAPPDATA%\\Vantora\\vdu\\demo-drive"; }

bool ReadStateFile(const std::string& file, std::string* text) {
  HANDLE handle = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // The file is a few lines; anything larger is not one the demo wrote.
  char buffer[512];
  DWORD read = 0;
  const BOOL ok = ReadFile(handle, buffer, sizeof(buffer), &read, nullptr);
  CloseHandle(handle);
  if (!ok || read == sizeof(buffer)) return false;
  text->assign(buffer, read);
  return true;
}

bool WriteStateFile(const std::string& file, const std::string& text) {
  // The folders below LOCALAPPDATA, one at a time; those there already stay.
  for (std::size_t slash = file.find('\\', 3); slash != std::string::npos;
       slash = file.find('\\', slash + 1)) {
    CreateDirectoryA(file.substr(0, slash).c_str(), nullptr);
  }
  // Written whole, then moved into place: a run that reads it meanwhile sees
  // the old settings or the new ones, never half of them.
  const std::string temporary = file + ".tmp-" + std::to_string(GetCurrentProcessId());
  HANDLE handle = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok =
      WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size();
  CloseHandle(handle);
  if (ok && MoveFileExA(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileA(temporary.c_str());
  return false;
}

}  // namespace demo
