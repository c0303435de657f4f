// vdu.exe: arguments in any language, and UTF-8 output that a console shows
// in both languages (as UTF-16 to the console, UTF-8 bytes when redirected).
#include <windows.h>

#include <string>
#include <vector>

#include "cli/demo.h"
#include "cli/vdu.h"

namespace {

std::string ToUtf8(const wchar_t* text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return std::string();
  std::string out(static_cast<std::size_t>(bytes - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  return out;
}

class ConsoleOutput final : public CliOutput {
 public:
  void Out(const std::string& utf8) override {
    if (!Write(STD_OUTPUT_HANDLE, utf8)) failed_ = true;
  }
  void Err(const std::string& utf8) override { Write(STD_ERROR_HANDLE, utf8); }
  bool Failed() const override { return failed_; }

 private:
  // False when the text could not be written.
  static bool Write(DWORD which, const std::string& utf8) {
    if (utf8.empty()) return true;
    HANDLE handle = GetStdHandle(which);
    // No stream at all (a task started without one) discards the text, as
    // NUL would; only a write that fails is a lost output.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
      const int length =
          MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
      std::wstring wide(static_cast<std::size_t>(length), L'\0');
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          length);
      DWORD written = 0;
      return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written,
                           nullptr) != 0;
    }
    DWORD written = 0;
    return WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr) !=
               0 &&
           written == utf8.size();
  }
  bool failed_ = false;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(ToUtf8(argv[i]));
  ConsoleOutput output;
  CliBuild build;
  build.slashHelp = true;
  OfferDemoDrive(build);
  return RunVdu(args, build, output);
}
