// The dialog window of native builds: every control of a dialog's template
// held in memory, with the behaviour of the Windows controls that the logic
// relies on. Tests play the user through Click, PickRow and the rest, and run
// the message loop by hand (HandleOnePosted, TimerTick).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialog.h"
#include "res/text_tables.h"

class HeadlessDialog final : public DialogServices {
 public:
  // Creates the controls of the dialog's template in the current UI language
  // and attaches itself to the dialog. An unknown template gives no controls.
  explicit HeadlessDialog(ModalDialog& dialog);
  ~HeadlessDialog() override;
  HeadlessDialog(const HeadlessDialog&) = delete;
  HeadlessDialog& operator=(const HeadlessDialog&) = delete;

  // Runs the dialog's init step.
  bool Init();

  // The user's actions. Each does nothing once the dialog is destroyed, and a
  // click on a disabled or unknown control does nothing.
  // Push buttons notify; an unhandled IDOK or IDCANCEL ends the dialog. Auto
  // radio buttons check themselves and uncheck the rest of their group, then
  // notify (also when already checked); auto check boxes toggle, then notify.
  void Click(int id);
  // Selects `row` of a combo box, then notifies CBN_SELCHANGE.
  void PickRow(int comboId, int row);
  void PressEscape();
  // WM_SYSCOMMAND; an unhandled SC_CLOSE becomes IDCANCEL, as in a dialog.
  void SysCommand(std::uintptr_t command);
  // WM_HELP; true when the dialog handled it.
  bool Help();
  // WM_QUERYDRAGICON's answer (0 when unhandled).
  std::intptr_t QueryDragIcon();

  // The message queue of posted messages. Any thread may post; these run on
  // the calling thread.
  std::size_t PostedCount() const;
  bool HandleOnePosted();
  int HandleAllPosted();
  // Timers by number; without one, the status timer (number 0).
  bool TimerRunning(unsigned id = 0) const;
  // The lowest number of a running timer (0 when none runs).
  unsigned TimerId() const;
  // The period the dialog asked for.
  unsigned TimerPeriodMs(unsigned id = 0) const;
  // How often the dialog started (or restarted) the timer.
  int TimerStarts(unsigned id) const;
  // Sends WM_TIMER when the timer runs.
  void TimerTick(unsigned id = 0);
  // Sends WM_DEVICECHANGE as the system's broadcast does, with `data` (a
  // broadcast record or nullptr) as lParam; its answer, 0 when unhandled.
  std::intptr_t DeviceChange(std::uintptr_t event, const void* data);
  // Whether WM_PAINT while minimised would draw; tests choose the state.
  void SetMinimized(bool minimized) { minimized_ = minimized; }
  int MinimizedPaints() const { return minimizedPaints_; }

  // Sends WM_DESTROY and detaches from the dialog.
  void Destroy();
  bool Destroyed() const { return destroyed_; }

  // Inspection. Unknown ids give defaults: no control, disabled, unchecked,
  // empty text, no rows, no selection.
  bool HasControl(int id) const;
  bool Enabled(int id) const;
  int Check(int id) const;
  std::string Text(int id) const;
  std::vector<std::string> Rows(int id) const;
  int CurSel(int id) const;
  const std::vector<std::string>& MessageBoxes() const { return messageBoxes_; }
  // Runs while a message box is up, in its place: what the box's own message
  // loop would hand the dialog meanwhile (broadcasts, timer ticks).
  std::function<void()> whileMessageBox;
  bool Ended() const { return ended_; }
  int EndResult() const { return endResult_; }
  std::vector<std::pair<unsigned, std::string>> SystemMenuItems() const { return systemMenu_; }
  bool IconsSet() const { return iconsSet_; }
  // The text colour the dialog sets for a static control, if any.
  std::optional<std::uint32_t> TextColour(int id);
  int LogAppendCount() const { return logAppends_; }
  const DialogTemplateInfo* Template() const { return template_; }

  // Template numbers of every DoModal run of this process, oldest first.
  static std::vector<int> ModalRuns();
  static void ClearModalRuns();
  static void RecordModalRun(int templateId);

  // DialogServices
  void EnableControl(int id, bool enabled) override;
  bool IsControlEnabled(int id) override;
  void SetCheck(int id, int state) override;
  int GetCheck(int id) override;
  void SetText(int id, const std::string& text) override;
  std::string GetText(int id) override;
  void ComboReset(int id) override;
  void ComboAppend(int id, const std::string& row) override;
  void ComboSetCurSel(int id, int row) override;
  int ComboGetCurSel(int id) override;
  void AppendToLog(int id, const char* text) override;
  void ShowMessage(const std::string& text) override;
  void StartTimer(unsigned id, unsigned ms) override;
  void StopTimer(unsigned id) override;
  void PostToDialog(std::uint32_t message) override;
  void AddSystemMenuItem(unsigned command, const std::string& text) override;
  void SetAppIcons() override;
  bool IsMinimized() override { return minimized_; }
  void PaintMinimizedIcon() override;
  std::intptr_t AppIconHandle() override;
  void EndDialog(int result) override;

 private:
  struct Control {
    int id = 0;
    ControlKind kind = ControlKind::Static;
    bool group = false;
    bool enabled = true;
    int check = 0;
    std::string text;
    std::vector<std::string> rows;
    int curSel = -1;
  };

  Control* Find(int id);
  const Control* Find(int id) const;
  bool Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
            std::intptr_t& result);
  bool Command(int id, std::uint16_t code);
  // A command the dialog leaves to the default handling.
  void DefaultCommand(int id);

  ModalDialog& dialog_;
  const DialogTemplateInfo* template_ = nullptr;
  std::vector<Control> controls_;
  bool destroyed_ = false;
  bool ended_ = false;
  int endResult_ = 0;
  std::vector<std::string> messageBoxes_;
  std::vector<std::pair<unsigned, std::string>> systemMenu_;
  bool iconsSet_ = false;
  bool minimized_ = false;
  int minimizedPaints_ = 0;
  int logAppends_ = 0;
  std::map<unsigned, unsigned> timers_;  // running: number and period
  std::map<unsigned, int> timerStarts_;

  mutable std::mutex postedMutex_;
  std::deque<std::uint32_t> posted_;
};
