// uidriver: drives the utility's dialogs from outside, for the end-to-end tests under Wine.
//
//   uidriver [--exe NAME] [--caption TEXT] [--wait SECONDS] [COMMAND ARGS... [; COMMAND ...]]
//
// Without a command on the command line, commands are read from standard input, one a line,
// in UTF-8; words are split at blanks, "..." quotes blanks and \ escapes the next character.
// (Wine may mangle non-ASCII command-line arguments when the Unix locale is missing, so texts
// to match are best given this way.)
// Each command prints its result on one line (texts may hold line breaks) in UTF-8. The first
// failing command ends the run with exit code 1 and a line "FAIL: ..." on standard error.
//
// The target is the main dialog: a top-level "#32770" window of the program's process (found
// by the file name given with --exe) that holds the drive box, or the top-level dialog whose
// caption is --caption. "wait-owned" and "wait-messagebox" switch the target to a dialog the
// program opened on top; "select-main" switches back.
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "res/resource.h"

namespace {

constexpr UINT kSendTimeoutMs = 30000;  // a handler runs drive commands of up to 5 s each
constexpr DWORD kPollMs = 50;

// Any helper or command step ends a command by throwing this. The runOne lambda in wmain turns it
// into the FAIL line, while "wait-text" catches it itself and polls on.
struct Failure {
  std::string message;
};

// The first call only measures, the second fills. The length is passed explicitly, so no
// terminator is counted: one wchar_t "é" gives size 2. Empty text returns early because the API
// treats a zero length as an error.
std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// Measures and fills like ToUtf8, in the other direction. It serves both window text in the ANSI
// code page and UTF-8 command lines, hence the code page parameter.
std::wstring FromCodePage(UINT codePage, const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Standard output may be a Unix pipe under Wine: write the UTF-8 bytes as they are.
void Print(const std::string& line) {
  std::string out = line + "\n";
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  // A process without standard output gets a null handle, so the C runtime is the fallback.
  // WriteFile is preferred because it does not translate "\n" to "\r\n".
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !WriteFile(handle, out.data(), static_cast<DWORD>(out.size()), &written, nullptr)) {
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
  }
}

void PrintError(const std::string& line) {
  std::string out = line + "\n";
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !WriteFile(handle, out.data(), static_cast<DWORD>(out.size()), &written, nullptr)) {
    std::fputs(out.c_str(), stderr);
  }
}

// A window's text as the program holds it: bytes in the ANSI code page.
std::wstring WindowText(HWND window) {
  DWORD_PTR length = 0;
  // With SMTO_ABORTIFHUNG the call gives up early on a window that the system takes for hung, so a
  // failure here need not mean that the full timeout passed.
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                           &length)) {
    throw Failure{"window does not answer WM_GETTEXTLENGTH"};
  }
  // One byte more for the terminator WM_GETTEXT writes, which its result does not count: "OK" has
  // length 2, needs 3 bytes and returns 2. The text is cut to the copied count because the
  // announced length may be larger than the real one.
  std::string bytes(static_cast<size_t>(length) + 1, '\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, bytes.size(), reinterpret_cast<LPARAM>(bytes.data()),
                           SMTO_ABORTIFHUNG, kSendTimeoutMs, &copied)) {
    throw Failure{"window does not answer WM_GETTEXT"};
  }
  bytes.resize(static_cast<size_t>(copied));
  return FromCodePage(CP_ACP, bytes);
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

// Base 0 lets the prefix choose the base: "16" and "0x10" are both 16, and "010" is 8. The whole
// word must be used up, so "12a" fails at the "a". The empty word needs its own test because there
// the end pointer already stands on the terminator.
long ParseNumber(const std::wstring& text, const char* what) {
  wchar_t* end = nullptr;
  const long value = std::wcstol(text.c_str(), &end, 0);
  if (text.empty() || end == nullptr || *end != L'\0') {
    throw Failure{std::string("bad ") + what + ": " + ToUtf8(text)};
  }
  return value;
}

// Fractions are allowed. Negative values are refused because WaitFor converts the time to an
// unsigned count of milliseconds. Zero is valid and means one single check.
double ParseSeconds(const std::wstring& text) {
  wchar_t* end = nullptr;
  const double value = std::wcstod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != L'\0' || value < 0) {
    throw Failure{"bad timeout: " + ToUtf8(text)};
  }
  return value;
}

// Polls until the predicate holds or the time is up; 1.5 seconds become a deadline 1500 ms ahead.
// The predicate is tested before the clock, so it runs at least once even with a timeout of 0. Its
// own running time is not cut short, so a predicate that sends messages can overrun the deadline.
// Callers also use it to store what they found in a captured variable.
template <typename Predicate>
bool WaitFor(double seconds, Predicate done) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000.0);
  for (;;) {
    if (done()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(kPollMs);
  }
}

// Runs the commands and keeps what must last between them. Finders whose names begin with Find
// look once and return null when nothing fits; Main waits and throws instead. Commands reach a
// control through Control, which looks it up in Target: the selected dialog if there is one, else
// the main dialog. One Driver serves the whole run, so a dialog selected by one command stays the
// target of the next ones.
class Driver {
 public:
  // The name is stored in lower case because ProgramProcesses compares it with lower-cased process
  // names. The caption is kept as given, since it is matched exactly.
  Driver(std::wstring exe, std::wstring caption, double waitSeconds)
      : exe_(Lower(std::move(exe))), caption_(std::move(caption)), waitSeconds_(waitSeconds) {}

  void Run(const std::vector<std::wstring>& words);

 private:
  std::vector<DWORD> ProgramProcesses() const;
  std::vector<HWND> ProgramDialogs() const;
  HWND FindMain() const;
  HWND FindMessageBox() const;
  HWND FindOwned() const;
  HWND Main();
  HWND Target();
  HWND Control(long id);
  DWORD_PTR Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // The drive box's rows, one a line.
  void PrintRows();
  static void Expect(size_t count, const std::vector<std::wstring>& words);

  std::wstring exe_;
  // When not empty, the main dialog is found by this caption alone and exe_ plays no part in
  // FindMain.
  std::wstring caption_;
  // The time Main waits for the dialog, and the default for the message box commands when they get
  // no timeout.
  double waitSeconds_;
  // The last main dialog found, or null. The window can vanish at any time, so Main checks the
  // handle before using it again.
  HWND main_ = nullptr;
  // Null means that commands go to the main dialog. Only "wait-messagebox" and "wait-owned" set
  // it; "select-main" and a successful "wait-gone" clear it.
  HWND target_ = nullptr;
  // Created by the first "steal-focus" and reused by later ones.
  HWND ownWindow_ = nullptr;
};

// Returns an empty list both when the program is not running and when no snapshot can be taken.
// Several processes of the same name are all returned.
std::vector<DWORD> Driver::ProgramProcesses() const {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is filled in first.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    std::wstring name = Lower(entry.szExeFile);
    // Drops a path in front of the file name, so that "c:\dir\a.exe" compares as "a.exe" with the
    // name given by --exe.
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name = name.substr(slash + 1);
    if (name == exe_) ids.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return ids;
}

// Carries the wanted process ids into the EnumWindows callback and the matching windows back out,
// through its one LPARAM.
struct EnumState {
  std::vector<DWORD> processes;
  std::vector<HWND> windows;
};

// Returns TRUE on each path, since FALSE would stop the enumeration before all windows were seen.
// Hidden dialogs are collected too; callers that care test visibility themselves.
BOOL CALLBACK CollectDialog(HWND window, LPARAM param) {
  auto* state = reinterpret_cast<EnumState*>(param);  // NOLINT(performance-no-int-to-ptr)
  if (ClassOf(window) != L"#32770") return TRUE;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  for (DWORD id : state->processes) {
    if (id == process) {
      state->windows.push_back(window);
      break;
    }
  }
  return TRUE;
}

std::vector<HWND> Driver::ProgramDialogs() const {
  EnumState state{ProgramProcesses(), {}};
  if (!state.processes.empty()) EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&state));
  return state.windows;
}

struct CaptionSearch {
  const std::wstring* caption;
  std::vector<HWND> windows;
  // FindMain passes false so that a dialog still hidden is found; "count-windows" passes true to
  // count what is on screen.
  bool visibleOnly;
};

BOOL CALLBACK CollectByCaption(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<CaptionSearch*>(param);  // NOLINT(performance-no-int-to-ptr)
  // The class is tested before the caption because reading a caption sends messages, and other
  // programs' ordinary windows should not be asked. The owning process is not tested: any dialog
  // with exactly this caption matches.
  if (ClassOf(window) != L"#32770") return TRUE;
  if (search->visibleOnly && !IsWindowVisible(window)) return TRUE;
  if (WindowText(window) == *search->caption) search->windows.push_back(window);
  return TRUE;
}

HWND Driver::FindMain() const {
  if (!caption_.empty()) {
    CaptionSearch search{&caption_, {}, false};
    EnumWindows(CollectByCaption, reinterpret_cast<LPARAM>(&search));
    return search.windows.empty() ? nullptr : search.windows.front();
  }
  // Among the process's dialogs only the one with the drive box counts, which keeps message boxes
  // and other dialogs from being taken for the main one. Visibility is not required here;
  // "wait-window" adds that test.
  for (HWND window : ProgramDialogs()) {
    if (GetDlgItem(window, IDC_DRIVE_LIST) != nullptr) return window;
  }
  return nullptr;
}

// A message box of the program: a dialog of its process that is neither the main dialog nor
// the version dialog (which shows the version line next to its icon and has no drive box).
HWND Driver::FindMessageBox() const {
  for (HWND window : ProgramDialogs()) {
    if (!IsWindowVisible(window)) continue;
    if (GetDlgItem(window, IDC_DRIVE_LIST) != nullptr) continue;
    // The version dialog is told apart by being owned by main_, having an OK button and lacking
    // control 0xFFFF. The null test matters: a dialog without an owner also yields null from
    // GetWindow, and would otherwise equal an unset main_ and be skipped. This is why Run fills in
    // main_ before calling here.
    if (GetWindow(window, GW_OWNER) == main_ && main_ != nullptr &&
        GetDlgItem(window, IDOK) != nullptr && GetDlgItem(window, 0xFFFF) == nullptr) {
      continue;  // the version dialog
    }
    if (GetDlgItem(window, 0xFFFF) != nullptr || GetDlgItem(window, IDOK) != nullptr) return window;
  }
  return nullptr;
}

// Finds a visible dialog owned directly by the main one; a dialog on top of an owned dialog has a
// different owner and is not returned. Being const, it searches for a missing main dialog without
// storing it.
HWND Driver::FindOwned() const {
  HWND owner = main_ != nullptr ? main_ : FindMain();
  if (owner == nullptr) return nullptr;
  for (HWND window : ProgramDialogs()) {
    if (window != owner && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == owner) {
      return window;
    }
  }
  return nullptr;
}

// Returns the remembered dialog while its window exists, otherwise searches anew for up to
// waitSeconds_. A command may therefore be given before the program has opened its dialog, or
// after it was restarted.
HWND Driver::Main() {
  if (main_ != nullptr && IsWindow(main_)) return main_;
  main_ = nullptr;
  WaitFor(waitSeconds_, [&] { return (main_ = FindMain()) != nullptr; });
  if (main_ == nullptr) throw Failure{"dialog not found"};
  return main_;
}

HWND Driver::Target() {
  if (target_ != nullptr) {
    // Fails rather than falling back to the main dialog, so a command meant for a closed dialog
    // cannot act on the wrong window.
    if (!IsWindow(target_)) throw Failure{"the selected dialog is gone"};
    return target_;
  }
  return Main();
}

HWND Driver::Control(long id) {
  HWND control = GetDlgItem(Target(), static_cast<int>(id));
  if (control == nullptr) throw Failure{"no control " + std::to_string(id)};
  return control;
}

// Throws only when no answer comes in time. An error the control reports, such as CB_ERR, is an
// ordinary result that the caller must test. SMTO_NORMAL is used so that a dialog busy in a long
// handler gets the full timeout instead of being given up as hung.
DWORD_PTR Driver::Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, kSendTimeoutMs, &result)) {
    throw Failure{"window did not answer message " + std::to_string(message)};
  }
  return result;
}

// The count leaves out the command word itself, so "pick 2" passes with count 1 and two words. It
// reads words[0], which exists because wmain does not run empty commands.
void Driver::Expect(size_t count, const std::vector<std::wstring>& words) {
  if (words.size() != count + 1) {
    throw Failure{ToUtf8(words[0]) + " takes " + std::to_string(count) + " argument(s)"};
  }
}

LRESULT CALLBACK OwnWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// Must be called in waits that can last while our own window exists: its thread has to handle
// activation and answer messages other programs send, or those senders would wait for it.
void PumpOwnMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void Driver::PrintRows() {
  HWND combo = Control(IDC_DRIVE_LIST);
  // Signed on purpose: CB_ERR is -1, so a failed count makes the loop run zero times instead of
  // nearly forever.
  const auto count = static_cast<LRESULT>(Send(combo, CB_GETCOUNT, 0, 0));
  for (LRESULT row = 0; row < count; ++row) {
    const auto length =
        static_cast<LRESULT>(Send(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(row), 0));
    if (length < 0) throw Failure{"cannot read row " + std::to_string(row)};
    // Wide: Wine marshals CB_GETLBTEXT between processes only in its Unicode form. The
    // combo box keeps Unicode rows anyway, converted from the ANSI code page on insertion.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(combo, CB_GETLBTEXT, static_cast<WPARAM>(row),
                             reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL, kSendTimeoutMs,
                             &copied) ||
        static_cast<LRESULT>(copied) < 0) {
      throw Failure{"cannot read row " + std::to_string(row)};
    }
    text.resize(static_cast<size_t>(copied));
    Print(ToUtf8(text));
  }
}

// Each branch checks its words, acts, and prints its result only after success; every failure
// leaves by exception.
void Driver::Run(const std::vector<std::wstring>& words) {
  const std::wstring& command = words[0];
  if (command == L"wait-window") {
    Expect(1, words);
    const double seconds = ParseSeconds(words[1]);
    // Searches afresh in each round instead of trusting main_, so a new dialog of a restarted
    // program replaces the old handle.
    if (!WaitFor(seconds, [&] {
          main_ = FindMain();
          return main_ != nullptr && IsWindowVisible(main_);
        })) {
      throw Failure{"no dialog within " + ToUtf8(words[1]) + " s"};
    }
    Print("found");
  } else if (command == L"count-windows") {
    Expect(0, words);
    // Without --caption the main dialog's own text serves as the caption, so the count covers
    // visible dialogs of equal caption, including those of a second running copy.
    std::wstring caption = caption_.empty() ? WindowText(Main()) : caption_;
    CaptionSearch search{&caption, {}, true};
    EnumWindows(CollectByCaption, reinterpret_cast<LPARAM>(&search));
    Print(std::to_string(search.windows.size()));
  } else if (command == L"count-processes") {
    Expect(0, words);
    Print(std::to_string(ProgramProcesses().size()));
  } else if (command == L"click") {
    Expect(1, words);
    // Sent, so "clicked" is printed after the button's handler has finished. A handler that opens
    // a modal dialog does not return until that is closed; use "click-async" for such buttons.
    Send(Control(ParseNumber(words[1], "control")), BM_CLICK, 0, 0);
    Print("clicked");
  } else if (command == L"click-async") {
    Expect(1, words);
    if (!PostMessageW(Control(ParseNumber(words[1], "control")), BM_CLICK, 0, 0)) {
      throw Failure{"PostMessage failed"};
    }
    Print("posted");
  } else if (command == L"close-messagebox" || command == L"wait-messagebox") {
    if (words.size() > 2) throw Failure{ToUtf8(command) + " takes at most 1 argument"};
    const double seconds = words.size() == 2 ? ParseSeconds(words[1]) : waitSeconds_;
    // FindMessageBox needs main_ to recognise the version dialog. A single search is enough, and a
    // missing main dialog is no error here.
    if (main_ == nullptr) main_ = FindMain();
    HWND box = nullptr;
    if (!WaitFor(seconds, [&] { return (box = FindMessageBox()) != nullptr; })) {
      throw Failure{"no message box within " + std::to_string(seconds) + " s"};
    }
    HWND textControl = GetDlgItem(box, 0xFFFF);
    // The text is read while the box still exists. A box without the text control gives its
    // caption instead.
    Print(ToUtf8(textControl != nullptr ? WindowText(textControl) : WindowText(box)));
    if (command == L"close-messagebox") {
      // Posted, so this command does not hang on whatever the program does after the box closes.
      // The wait below allows 5 seconds more than the search: with a timeout of 10, up to 15.
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
      if (!WaitFor(seconds + 5, [&] { return !IsWindow(box); })) {
        throw Failure{"message box did not close"};
      }
    } else {
      // The box stays open and becomes the target, so "text", "click" and "close" now act on it.
      target_ = box;
    }
  } else if (command == L"wait-owned") {
    Expect(1, words);
    HWND owned = nullptr;
    if (!WaitFor(ParseSeconds(words[1]), [&] { return (owned = FindOwned()) != nullptr; })) {
      throw Failure{"no dialog on top of the main dialog"};
    }
    target_ = owned;
    Print(ToUtf8(WindowText(owned)));
  } else if (command == L"select-main") {
    Expect(0, words);
    // Cleared before Main is called, so the selection is dropped even if the main dialog is not
    // found.
    target_ = nullptr;
    Main();
    Print("main");
  } else if (command == L"pick") {
    Expect(1, words);
    HWND dialog = Target();
    HWND combo = Control(IDC_DRIVE_LIST);
    const long row = ParseNumber(words[1], "row");
    if (static_cast<LRESULT>(Send(combo, CB_SETCURSEL, static_cast<WPARAM>(row), 0)) == CB_ERR) {
      throw Failure{"no row " + std::to_string(row)};
    }
    // CB_SETCURSEL changes the selection without notifying the parent. The dialog's handler runs
    // only because this notification is sent by hand, as if a user had chosen the row. Rows count
    // from 0.
    Send(dialog, WM_COMMAND, MAKEWPARAM(IDC_DRIVE_LIST, CBN_SELCHANGE),
         reinterpret_cast<LPARAM>(combo));
    Print("picked");
  } else if (command == L"text") {
    Expect(1, words);
    const long id = ParseNumber(words[1], "control");
    // Control 0 stands for the target dialog itself, whose text is its caption.
    Print(ToUtf8(WindowText(id == 0 ? Target() : Control(id))));
  } else if (command == L"overflow") {
    // The lines of a multi-line edit box whose start or end is out of sight
    // sideways (1-based), or "none": a user sees every line whole.
    Expect(1, words);
    HWND edit = Control(ParseNumber(words[1], "control"));
    RECT client{};
    GetClientRect(edit, &client);
    // One value holds both margins, the left in the low word and the right in the high word. With
    // a client width of 200 and margins 5 and 7, text may reach from x = 5 to x = 193.
    const auto margins = Send(edit, EM_GETMARGINS, 0, 0);
    const int left = LOWORD(margins);
    const int right = static_cast<int>(client.right) - HIWORD(margins);
    const auto lines = static_cast<WPARAM>(Send(edit, EM_GETLINECOUNT, 0, 0));
    const auto x = [&](WPARAM index) {
      // The x coordinate is a signed 16-bit value. Going through short keeps a character scrolled
      // out to the left negative: 0xFFF6 becomes -10, not 65526.
      return static_cast<int>(static_cast<short>(LOWORD(Send(edit, EM_POSFROMCHAR, index, 0))));
    };
    std::string out;
    for (WPARAM line = 0; line < lines; ++line) {
      const auto first = static_cast<WPARAM>(Send(edit, EM_LINEINDEX, line, 0));
      // EM_LINELENGTH takes the index of a character in the line, not a line number, so the line's
      // first index must be fetched beforehand.
      const auto length = static_cast<WPARAM>(Send(edit, EM_LINELENGTH, first, 0));
      // An empty line has no last character; first + length - 1 would point before the line.
      if (length == 0) continue;
      const int start = x(first);
      const int last = x(first + length - 1);
      // The last character's own width, taken as the line's mean.
      const int width = length > 1 ? (last - start) / static_cast<int>(length - 1) : 0;
      // EM_POSFROMCHAR gives a character's left edge, so its width is added. With 11 characters
      // from x = 5 to x = 185 the mean is 18, and 185 + 18 = 203 passes a right limit of 193: the
      // line is reported.
      if (start < left || last + width > right) {
        out += (out.empty() ? "" : " ") + std::to_string(line + 1);
      }
    }
    Print(out.empty() ? "none" : out);
  } else if (command == L"rows") {
    Expect(0, words);
    PrintRows();
  } else if (command == L"wait-rows") {
    // Until the drive box holds COUNT rows (drives come and go while it is open).
    Expect(2, words);
    HWND combo = Control(IDC_DRIVE_LIST);
    const long want = ParseNumber(words[1], "count");
    // Stays -1 if the box never answers, so the failure message tells that case from a box with
    // too few rows.
    LRESULT count = -1;
    if (!WaitFor(ParseSeconds(words[2]), [&] {
          // Busy in a rescan, the dialog may not answer at once: that is "not yet".
          DWORD_PTR rows = 0;
          // Called directly because Send would throw at a missed answer and end the wait.
          if (!SendMessageTimeoutW(combo, CB_GETCOUNT, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &rows)) {
            return false;
          }
          count = static_cast<LRESULT>(rows);
          return count == want;
        })) {
      throw Failure{"the drive box never held " + ToUtf8(words[1]) + " rows; it holds " +
                    std::to_string(count)};
    }
    PrintRows();
  } else if (command == L"selected") {
    Expect(0, words);
    // The cast makes an empty selection print as -1 instead of a huge unsigned number.
    Print(std::to_string(static_cast<LRESULT>(Send(Control(IDC_DRIVE_LIST), CB_GETCURSEL, 0, 0))));
  } else if (command == L"enabled") {
    Expect(1, words);
    Print(IsWindowEnabled(Control(ParseNumber(words[1], "control"))) ? "1" : "0");
  } else if (command == L"checked") {
    Expect(1, words);
    const auto state = Send(Control(ParseNumber(words[1], "control")), BM_GETCHECK, 0, 0);
    // A check box in the third, indeterminate state prints 0 as well.
    Print(state == BST_CHECKED ? "1" : "0");
  } else if (command == L"wait-text") {
    Expect(3, words);
    HWND control = Control(ParseNumber(words[1], "control"));
    // Declared outside the predicate so that the failure message can show the text last read.
    std::wstring text;
    if (!WaitFor(ParseSeconds(words[3]), [&] {
          // A dialog still busy in its start (discovery runs there) answers no
          // message yet, which Wine takes for hung: that is "not yet".
          try {
            text = WindowText(control);
          } catch (const Failure&) {
            return false;
          }
          // A case-sensitive search for a part of the text; the rest of the control's text may
          // differ.
          return text.find(words[2]) != std::wstring::npos;
        })) {
      throw Failure{"text of " + ToUtf8(words[1]) + " never held \"" + ToUtf8(words[2]) +
                    "\"; it is: " + ToUtf8(text)};
    }
    Print(ToUtf8(text));
  } else if (command == L"foreground") {
    // Asks about the main dialog even while another dialog is selected.
    Expect(0, words);
    Print(GetForegroundWindow() == Main() ? "1" : "0");
  } else if (command == L"wait-foreground") {
    Expect(1, words);
    HWND dialog = Main();
    if (!WaitFor(ParseSeconds(words[1]), [&] { return GetForegroundWindow() == dialog; })) {
      throw Failure{"dialog did not come to the foreground"};
    }
    Print("1");
  } else if (command == L"steal-focus") {
    // A window of our own in front, so that a later "foreground" shows who brought the
    // dialog back.
    Expect(0, words);
    if (ownWindow_ == nullptr) {
      WNDCLASSW windowClass{};
      windowClass.lpfnWndProc = OwnWindowProc;
      windowClass.hInstance = GetModuleHandleW(nullptr);
      windowClass.lpszClassName = L"uidriver";
      windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
      RegisterClassW(&windowClass);
      ownWindow_ = CreateWindowExW(0, L"uidriver", L"uidriver", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                   0, 200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
      if (ownWindow_ == nullptr) throw Failure{"cannot create a window"};
    }
    SetForegroundWindow(ownWindow_);
    // The window's messages are pumped in each round, since this thread must take part in its own
    // activation.
    const bool ours = WaitFor(5, [&] {
      PumpOwnMessages();
      return GetForegroundWindow() == ownWindow_;
    });
    if (!ours) throw Failure{"could not take the foreground"};
    Print("1");
  } else if (command == L"spawn") {
    // spawn TIMEOUT COMMAND-LINE...: runs a program and waits for its end.
    if (words.size() < 3) throw Failure{"spawn takes a timeout and a command line"};
    const double seconds = ParseSeconds(words[1]);
    std::wstring line;
    for (size_t i = 2; i < words.size(); ++i) {
      if (i > 2) line += L' ';
      // Each word gets its own quotes so that blanks survive: the words a.exe and "b c" become
      // "a.exe" "b c".
      line += L'"' + words[i] + L'"';
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant one.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      throw Failure{"cannot start " + ToUtf8(line)};
    }
    CloseHandle(process.hThread);
    // Polls with a zero wait instead of blocking, to keep answering messages. A started program
    // that broadcasts to all top-level windows, as winedrive does, would otherwise be held up by
    // ours.
    const bool ended = WaitFor(seconds, [&] {
      PumpOwnMessages();
      return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
    });
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    // Thrown after the handle is closed. The program itself is left running. A nonzero exit code
    // is no failure; it is printed for the caller to judge.
    if (!ended) throw Failure{"the program did not end within " + ToUtf8(words[1]) + " s"};
    Print("exit " + std::to_string(code));
  } else if (command == L"close") {
    Expect(0, words);
    HWND dialog = Target();
    // Only asks the dialog to close; "wait-gone" is the command that confirms it.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    Print("closing");
  } else if (command == L"wait-gone") {
    Expect(1, words);
    // Uses main_ directly because Main would wait for a dialog that has already closed and then
    // fail. If no dialog can be found at all, it counts as gone at once.
    HWND dialog = target_ != nullptr ? target_ : main_;
    if (dialog == nullptr) dialog = FindMain();
    if (dialog != nullptr && !WaitFor(ParseSeconds(words[1]), [&] { return !IsWindow(dialog); })) {
      throw Failure{"the dialog is still there"};
    }
    // Without this, later commands would fail in Target with a dialog known to be gone.
    if (dialog == target_) target_ = nullptr;
    Print("gone");
  } else if (command == L"sysmenu") {
    Expect(1, words);
    // Posted: the version dialog runs modally inside the handler.
    PostMessageW(Main(), WM_SYSCOMMAND, static_cast<WPARAM>(ParseNumber(words[1], "command")), 0);
    Print("posted");
  } else if (command == L"screenshot-ready") {
    Expect(0, words);
    HWND dialog = Target();
    if (!WaitFor(waitSeconds_, [&] { return IsWindowVisible(dialog) != FALSE; })) {
      throw Failure{"the dialog is not visible"};
    }
    // RDW_UPDATENOW has the painting done before the call returns, rather than whenever the dialog
    // next comes to it.
    RedrawWindow(dialog, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // A round trip through the dialog's queue: everything posted before has been handled.
    Send(dialog, WM_NULL, 0, 0);
    Sleep(300);
    // Shows that the dialog still answers after the pause, so work it began meanwhile has let go
    // of its thread.
    Send(dialog, WM_NULL, 0, 0);
    Print("ready");
  } else if (command == L"rect") {
    Expect(0, words);
    RECT rect{};
    if (!GetWindowRect(Target(), &rect)) throw Failure{"no window rectangle"};
    // Prints left, top, width and height: edges 100, 50, 500 and 350 give "100 50 400 300".
    Print(std::to_string(rect.left) + " " + std::to_string(rect.top) + " " +
          std::to_string(rect.right - rect.left) + " " + std::to_string(rect.bottom - rect.top));
  } else if (command == L"codepage") {
    Expect(0, words);
    // The ANSI code page of this process, the one WindowText decodes with.
    Print(std::to_string(GetACP()));
  } else if (command == L"sleep") {
    Expect(1, words);
    Sleep(static_cast<DWORD>(ParseNumber(words[1], "milliseconds")));
    Print("slept");
  } else {
    throw Failure{"unknown command " + ToUtf8(command)};
  }
}

// An escape works inside quotes too, so a literal backslash must be doubled. Carriage returns
// count as blanks, which lets lines ending in "\r\n" pass. A quote left open runs to the end of
// the line.
std::vector<std::wstring> SplitLine(const std::wstring& line) {
  std::vector<std::wstring> words;
  std::wstring word;
  bool quoted = false;
  // Tells an empty word from no word: "" in quotes sets it and yields an empty argument, while a
  // run of blanks yields nothing.
  bool any = false;
  bool escaped = false;
  for (wchar_t c : line) {
    if (escaped) {
      word += c;
      escaped = false;
    } else if (c == L'\\') {
      escaped = true;
      any = true;
    } else if (c == L'"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// The result 2 marks a bad command line, apart from 1 for a failed command.
int Usage() {
  PrintError(
      "usage: uidriver [--exe NAME] [--caption TEXT] [--wait SECONDS] [COMMAND ARGS [; ...]]\n"
      "commands: wait-window T | count-windows | count-processes | click ID | click-async ID |\n"
      "  close-messagebox [T] | wait-messagebox [T] | wait-owned T | select-main | pick ROW |\n"
      "  text ID | overflow ID | rows | wait-rows COUNT T | selected | enabled ID | checked ID |\n"
      "  wait-text ID TEXT T |\n"
      "  foreground | wait-foreground T | steal-focus | spawn T PROGRAM ARGS... | close |\n"
      "  wait-gone T | sysmenu CMD | screenshot-ready | rect | codepage | sleep MS");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring exe = L"VantoraDriveUtility.exe";
  std::wstring caption;
  double waitSeconds = 10;
  int first = 1;
  try {
    for (; first < argc; ++first) {
      const std::wstring option = argv[first];
      if (option == L"--help" || option == L"-h") return Usage();
      // The first word without a leading "--" starts the commands, so options must come before
      // them.
      if (option.rfind(L"--", 0) != 0) break;
      if (first + 1 >= argc) return Usage();
      if (option == L"--exe") {
        exe = argv[++first];
      } else if (option == L"--caption") {
        caption = argv[++first];
      } else if (option == L"--wait") {
        waitSeconds = ParseSeconds(argv[++first]);
      } else {
        return Usage();
      }
    }
  } catch (const Failure& failure) {
    PrintError("FAIL: " + failure.message);
    return 2;
  }

  Driver driver(exe, caption, waitSeconds);
  // An empty command succeeds without doing anything, which skips blank input lines and doubled
  // separators and guarantees Run a words[0].
  auto runOne = [&](const std::vector<std::wstring>& words) {
    if (words.empty()) return true;
    try {
      driver.Run(words);
      return true;
    } catch (const Failure& failure) {
      PrintError("FAIL: " + ToUtf8(words[0]) + ": " + failure.message);
      return false;
    }
  };

  if (first < argc) {
    std::vector<std::wstring> words;
    // Goes one step past the last argument so that the final command runs without a closing ";".
    // For "click 5 ; rows", "click 5" runs at the ";" and "rows" at i == argc. That test comes
    // first because argv[argc] is null.
    for (int i = first; i <= argc; ++i) {
      if (i == argc || std::wstring(argv[i]) == L";") {
        if (!runOne(words)) return 1;
        words.clear();
      } else {
        words.emplace_back(argv[i]);
      }
    }
    return 0;
  }

  // Commands on standard input, in UTF-8.
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Holds bytes, not decoded text: a read may end inside a line or a UTF-8 character, so decoding
  // waits until the newline has arrived.
  std::string pending;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    const BOOL ok = ReadFile(input, buffer, sizeof(buffer), &got, nullptr);
    if (ok && got > 0) pending.append(buffer, got);
    size_t newline;
    // Complete lines run as soon as they are read, so a caller on a pipe can read one result
    // before sending its next command.
    while ((newline = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (!runOne(SplitLine(FromCodePage(CP_UTF8, line)))) return 1;
    }
    // A closed pipe makes ReadFile fail and the end of a file gives 0 bytes; both end the input
    // normally.
    if (!ok || got == 0) break;
  }
  // Runs a last line that has no newline; if nothing is left, the empty command passes.
  if (!runOne(SplitLine(FromCodePage(CP_UTF8, pending)))) return 1;
  return 0;
}
