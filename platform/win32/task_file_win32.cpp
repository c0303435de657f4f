/*
 * Finds the running program's path and replaces a file's whole content; paths are UTF-8 outside
 * and UTF-16 in the Windows calls. Failure comes back as a value: an empty path, or a Windows
 * error code.
 */
#include <windows.h>

#include <string>

#include "platform/task_file.h"

namespace {

std::wstring Wide(const std::string& utf8) {
  // The first call only measures; the second fills a string of exactly that length.
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

}  // namespace

std::string ProgramPath() {
  // Long paths are possible; the installer's folder is not one.
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
  // A result of MAX_PATH + 1 means the path was cut to fit the buffer, so it is dropped.
  if (length == 0 || length > MAX_PATH) return std::string();
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), utf8.data(), bytes, nullptr,
                      nullptr);
  return utf8;
}

std::uint32_t WriteWholeFile(const std::string& path, const std::string& bytes) {
  if (path.empty()) return ERROR_INVALID_NAME;
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  const DWORD error = ok && written == bytes.size() ? ERROR_SUCCESS : GetLastError();
  // A close error counts only after a good write; an earlier error is kept.
  if (!CloseHandle(file) && error == ERROR_SUCCESS) return GetLastError();
  return error;
}
