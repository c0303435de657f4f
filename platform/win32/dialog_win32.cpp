// The modal-dialog framework over USER32: DoModal, the dialog procedure that
// routes messages to the ModalDialog, and the dialog services of a real window.
#include <windows.h>

#include <string>

#include "platform/dialog.h"
#include "platform/win32/application.h"
#include "res/resource.h"

namespace {

// The program file's name without directory and extension, in the ANSI code page.
// Taken in UTF-16 so that a double-byte path cannot fool the search for '\'.
const std::string& ApplicationTitle() {
  // The lambda runs on the first call and the string is kept, so the returned reference stays
  // valid. For "C:\tools\vdu.exe", cutting through the last slash leaves "vdu.exe", and cutting at
  // the last dot leaves "vdu".
  static const std::string title = [] {
    wchar_t path[MAX_PATH + 1] = {};
    // A failed call gives length 0, and the title ends up empty.
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, length);
    const auto slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    // The directory has to be gone by now, or a dot in a folder name could be taken for the start
    // of the extension.
    const auto dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    const int wide = static_cast<int>(name.size());
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, name.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
      WideCharToMultiByte(CP_ACP, 0, name.data(), wide, text.data(), bytes, nullptr, nullptr);
    }
    return text;
  }();
  return title;
}

HICON AppIcon() {
  // LoadIcon gives the shared icon at the system's standard size; it is never destroyed.
  return LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_APP_ICON));
}

// The controls are looked up by id in window_ on each call. DialogProc attaches the window in
// WM_INITDIALOG before the dialog gets these services. The handle is borrowed, not owned.
class Win32DialogServices final : public DialogServices {
 public:
  void Attach(HWND window) { window_ = window; }
  HWND window() const { return window_; }

  void EnableControl(int id, bool enabled) override {
    EnableWindow(GetDlgItem(window_, id), enabled ? TRUE : FALSE);
  }
  bool IsControlEnabled(int id) override { return IsWindowEnabled(GetDlgItem(window_, id)) != 0; }
  void SetCheck(int id, int state) override {
    SendDlgItemMessageA(window_, id, BM_SETCHECK, static_cast<WPARAM>(state), 0);
  }
  int GetCheck(int id) override {
    return static_cast<int>(SendDlgItemMessageA(window_, id, BM_GETCHECK, 0, 0));
  }
  void SetText(int id, const std::string& text) override {
    SetDlgItemTextA(window_, id, text.c_str());
  }

  // For a combo box this is the selected list row, empty when nothing is selected; for other
  // controls it is the window text. A missing control also gives the empty text.
  std::string GetText(int id) override {
    HWND control = GetDlgItem(window_, id);
    if (control == nullptr) return {};
    char className[16] = {};
    GetClassNameA(control, className, sizeof(className));
    if (lstrcmpiA(className, "ComboBox") == 0) {
      const LRESULT row = SendMessageA(control, CB_GETCURSEL, 0, 0);
      if (row == CB_ERR) return {};
      const LRESULT length = SendMessageA(control, CB_GETLBTEXTLEN, static_cast<WPARAM>(row), 0);
      if (length == CB_ERR) return {};
      // The reported length leaves out the terminator that CB_GETLBTEXT writes, so a row of 5
      // bytes needs a buffer of 6 and is cut back to 5 afterwards.
      std::string text(static_cast<std::size_t>(length) + 1, '\0');
      const LRESULT copied = SendMessageA(control, CB_GETLBTEXT, static_cast<WPARAM>(row),
                                          reinterpret_cast<LPARAM>(text.data()));
      text.resize(copied == CB_ERR ? 0 : static_cast<std::size_t>(copied));
      return text;
    }
    // The length may be reported too large for double-byte text, so the count really copied sets
    // the final size.
    const int length = GetWindowTextLengthA(control);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const UINT copied = GetDlgItemTextA(window_, id, text.data(), length + 1);
    text.resize(copied);
    return text;
  }

  void ComboReset(int id) override { SendDlgItemMessageA(window_, id, CB_RESETCONTENT, 0, 0); }
  // Index -1 inserts at the end and, unlike CB_ADDSTRING, never sorts, so row numbers follow the
  // order of the calls.
  void ComboAppend(int id, const std::string& row) override {
    SendDlgItemMessageA(window_, id, CB_INSERTSTRING, static_cast<WPARAM>(-1),
                        reinterpret_cast<LPARAM>(row.c_str()));
  }
  void ComboSetCurSel(int id, int row) override {
    SendDlgItemMessageA(window_, id, CB_SETCURSEL, static_cast<WPARAM>(row), 0);
  }
  int ComboGetCurSel(int id) override {
    return static_cast<int>(SendDlgItemMessageA(window_, id, CB_GETCURSEL, 0, 0));
  }

  // Collapses the selection to the end and replaces it, which inserts the text without rewriting
  // what is there. A selection the user made is lost, and nullptr adds nothing.
  void AppendToLog(int id, const char* text) override {
    HWND log = GetDlgItem(window_, id);
    if (log == nullptr) return;
    const LRESULT end = SendMessageA(log, WM_GETTEXTLENGTH, 0, 0);
    SendMessageA(log, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageA(log, EM_SCROLLCARET, 0, 0);
    SendMessageA(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text != nullptr ? text : ""));
  }

  // The message box runs its own message loop, so timers and posted messages still reach
  // DialogProc while it is open.
  void ShowMessage(const std::string& text) override {
    MessageBoxA(window_, text.c_str(), ApplicationTitle().c_str(), MB_OK);
  }

  // Without a callback the ticks arrive as WM_TIMER in DialogProc; starting an id that is already
  // running replaces that timer.
  void StartTimer(unsigned id, unsigned ms) override { SetTimer(window_, id, ms, nullptr); }
  void StopTimer(unsigned id) override { KillTimer(window_, id); }

  // Posting returns at once; the message is handled later by the thread that owns the window, so a
  // worker thread need not wait for it.
  void PostToDialog(std::uint32_t message) override { PostMessageA(window_, message, 0, 0); }

  // Choosing the item sends WM_SYSCOMMAND. Windows uses the low four bits of that command itself,
  // so `command` needs them clear and must stay below 0xF000.
  void AddSystemMenuItem(unsigned command, const std::string& text) override {
    HMENU menu = GetSystemMenu(window_, FALSE);
    if (menu == nullptr) return;
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, command, text.c_str());
  }

  void SetAppIcons() override {
    const auto icon = reinterpret_cast<LPARAM>(AppIcon());
    SendMessageA(window_, WM_SETICON, ICON_BIG, icon);
    SendMessageA(window_, WM_SETICON, ICON_SMALL, icon);
  }

  bool IsMinimized() override { return IsIconic(window_) != 0; }

  // Belongs to the handling of WM_PAINT: BeginPaint and EndPaint validate the window, and without
  // them WM_PAINT would keep coming.
  void PaintMinimizedIcon() override {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window_, &paint);
    SendMessageA(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int iconWidth = GetSystemMetrics(SM_CXICON);
    const int iconHeight = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(window_, &client);
    // The added 1 rounds up an odd remainder: with a 32-pixel icon, a client width of 37 gives x =
    // 3, and 36 gives x = 2.
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    DrawIcon(dc, x, y, AppIcon());
    EndPaint(window_, &paint);
  }

  std::intptr_t AppIconHandle() override { return reinterpret_cast<std::intptr_t>(AppIcon()); }

  // The window closes only after the current message has been handled; DoModal then returns
  // `result`. The `::` reaches the USER32 function that this method's name hides.
  void EndDialog(int result) override { ::EndDialog(window_, result); }

 private:
  HWND window_ = nullptr;
};

// Everything one modal run needs; lives on DoModal's stack.
struct ModalRun {
  ModalDialog* dialog;
  HWND owner;
  Win32DialogServices services;
};

// Gives nullptr for a dialog that has no window, and also for one whose services are of another
// kind and so hold no HWND.
HWND WindowOf(ModalDialog* dialog) {
  if (dialog == nullptr || !dialog->HasWindow()) return nullptr;
  auto* services = dynamic_cast<Win32DialogServices*>(&dialog->Ui());
  return services != nullptr ? services->window() : nullptr;
}

// Centres on the owner when it is on screen, else in the work area, and keeps
// the whole window inside the work area where it fits.
void CentreWindow(HWND window, HWND owner) {
  RECT area;
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0)) {
    area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  RECT around = area;
  // A minimised owner reports a parked position off the screen, so it does not count as a place to
  // centre on.
  if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &around);
  RECT own;
  GetWindowRect(window, &own);
  const int width = own.right - own.left;
  const int height = own.bottom - own.top;
  int x = around.left + (around.right - around.left - width) / 2;
  int y = around.top + (around.bottom - around.top - height) / 2;
  // Right and bottom are corrected before left and top, so a window too large for the area keeps
  // its top left corner visible. In an area 0 to 1024 wide, a 300-wide window at x = 800 moves to
  // 724; a 1200-wide one goes to -176 and then to 0.
  if (x + width > area.right) x = area.right - width;
  if (y + height > area.bottom) y = area.bottom - height;
  if (x < area.left) x = area.left;
  if (y < area.top) y = area.top;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A dialog procedure returns most results through DWLP_MSGRESULT; these
// messages take theirs as the procedure's own return value.
bool ReturnsDirectly(UINT message) {
  return (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) ||
         message == WM_COMPAREITEM || message == WM_VKEYTOITEM || message == WM_CHARTOITEM ||
         message == WM_QUERYDRAGICON || message == WM_INITDIALOG;
}

// TRUE marks the message as handled even when `result` is 0. For the messages that return
// directly, a result of 0 reads as not handled. DWLP_MSGRESULT is set last because a nested
// message could overwrite it.
INT_PTR Answer(HWND window, UINT message, std::intptr_t result) {
  if (ReturnsDirectly(message)) return static_cast<INT_PTR>(result);
  SetWindowLongPtrA(window, DWLP_MSGRESULT, static_cast<LONG_PTR>(result));
  return TRUE;
}

// The default handling runs first because it sets the device context's colours itself and would
// undo the dialog's choice. Its brush is returned either way; the transparent mode lets that
// background show behind the letters.
INT_PTR StaticColour(HWND window, ModalDialog& dialog, WPARAM wParam, LPARAM lParam) {
  const LRESULT brush = DefWindowProcA(window, WM_CTLCOLORSTATIC, wParam, lParam);
  std::uint32_t colour = 0;
  if (dialog.StaticTextColour(GetDlgCtrlID(reinterpret_cast<HWND>(lParam)), colour)) {
    auto dc = reinterpret_cast<HDC>(wParam);
    SetTextColor(dc, static_cast<COLORREF>(colour));
    SetBkMode(dc, TRANSPARENT);
  }
  return static_cast<INT_PTR>(brush);
}

// WM_INITDIALOG ties the window to its ModalRun; later messages find the run through DWLP_USER.
// The dialog is asked first, and only what it declines gets the static colour or the OK and Cancel
// handling here. FALSE leaves the message to the system's default.
INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* run = reinterpret_cast<ModalRun*>(lParam);
    // Stored before the dialog's init step, since filling controls there can already send messages
    // back to this procedure.
    SetWindowLongPtrA(window, DWLP_USER, static_cast<LONG_PTR>(lParam));
    run->services.Attach(window);
    run->dialog->AttachServices(&run->services);
    if (Application* application = Application::Current()) {
      application->OnDialogWindowCreated(window, *run->dialog);
    }
    // TRUE lets the system focus the first control; FALSE keeps the focus the init step has set.
    // Centring comes afterwards, so it uses any size set there.
    const bool focusFirst = run->dialog->OnInitDialog();
    CentreWindow(window, run->owner);
    return focusFirst ? TRUE : FALSE;
  }

  auto* run = reinterpret_cast<ModalRun*>(GetWindowLongPtrA(window, DWLP_USER));
  if (run == nullptr) return FALSE;  // before WM_INITDIALOG or after WM_DESTROY
  ModalDialog& dialog = *run->dialog;
  std::intptr_t result = 0;

  if (message == WM_DESTROY) {
    // The dialog still has its services for this last message. Both links are cut afterwards, so
    // later messages find no run and stop above.
    dialog.OnMessage(message, wParam, lParam, result);
    dialog.AttachServices(nullptr);
    SetWindowLongPtrA(window, DWLP_USER, 0);
    return FALSE;
  }
  if (dialog.OnMessage(message, wParam, lParam, result)) return Answer(window, message, result);
  if (message == WM_CTLCOLORSTATIC) return StaticColour(window, dialog, wParam, lParam);
  // Enter, Escape, the Close button and the title-bar close box all arrive here.
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED &&
      (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    // Only OK exchanges data, and it does so before the dialog is ended. A dialog that handled the
    // click in OnMessage never gets here, so it must do both itself.
    if (LOWORD(wParam) == IDOK) dialog.DoDataExchange();
    ::EndDialog(window, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

}  // namespace

// Blocks until the dialog ends and returns the value given to EndDialog, or -1 when the dialog
// could not be created.
std::intptr_t ModalDialog::DoModal(ModalDialog* owner) {
  // Like any secondary window, a dialog without an explicit owner belongs to
  // the application's main dialog while that one is on screen.
  HWND ownerWindow = WindowOf(owner);
  if (ownerWindow == nullptr) {
    if (Application* application = Application::Current()) {
      ModalDialog* main = application->MainDialog();
      if (main != this) ownerWindow = WindowOf(main);
    }
  }
  // Can live on the stack because DialogBoxParamA returns only once the dialog is over.
  ModalRun run{this, ownerWindow, {}};
  return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(templateId()), ownerWindow,
                         DialogProc, reinterpret_cast<LPARAM>(&run));
}
