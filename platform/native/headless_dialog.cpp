/*
 * Plays a dialog window in memory. User actions become messages passed to the dialog's OnMessage,
 * and what the dialog calls back through DialogServices changes the same controls, timers and
 * lists that the inspection methods read. The constructor builds the controls and attaches the
 * window, Init comes next, and Destroy sends the last message before it detaches. Posted messages
 * wait in a queue until the test takes them out. That queue and the process-wide list of modal
 * runs have locks; the other state has none and belongs to one thread.
 */
#include "platform/native/headless_dialog.h"

#include <algorithm>

#include "platform/messages.h"
#include "platform/strings.h"

namespace {

constexpr std::uintptr_t kScClose = 0xF060;  // SC_CLOSE
// Stands in for the icon handle; any non-zero value does.
constexpr std::intptr_t kAppIconHandle = 0x1280;

// Packs a WM_COMMAND wParam: the code in the high word, the id in the low one, so id 5 with
// kCbnSelChange gives 0x10005. The mask keeps a negative id out of the code's half: -1 becomes
// 0xFFFF.
std::uintptr_t CommandParam(int id, std::uint16_t code) {
  return (static_cast<std::uintptr_t>(code) << 16) |
         (static_cast<std::uintptr_t>(static_cast<std::uint32_t>(id)) & 0xFFFFu);
}

std::mutex g_modalRunsMutex;
std::vector<int> g_modalRuns;

}  // namespace

// The language is read once, here, so a later change leaves these texts as they are. The window
// keeps a reference to `dialog` and calls it from the destructor, so the dialog must outlive it.
HeadlessDialog::HeadlessDialog(ModalDialog& dialog)
    : dialog_(dialog), template_(FindDialogTemplate(dialog.templateId(), CurrentUiLanguage())) {
  if (template_ != nullptr) {
    // The vector grows only in this constructor; pointers from Find therefore stay valid while a
    // handler calls back into the window.
    controls_.reserve(template_->controlCount);
    for (std::size_t i = 0; i < template_->controlCount; ++i) {
      const ControlInfo& info = template_->controls[i];
      Control control;
      control.id = info.id;
      control.kind = info.kind;
      control.group = info.group;
      // A drop-down list shows its selected row, not its template text.
      if (info.kind != ControlKind::Combo) control.text = info.text;
      controls_.push_back(std::move(control));
    }
  }
  // Attached last, when the controls are there for the dialog's service calls to find.
  dialog_.AttachServices(this);
}

HeadlessDialog::~HeadlessDialog() {
  if (!destroyed_) Destroy();
}

bool HeadlessDialog::Init() { return dialog_.OnInitDialog(); }

// Returns whether the dialog handled the message; its answer comes separately in `result`, zeroed
// first so that no stale value is taken for one.
bool HeadlessDialog::Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                          std::intptr_t& result) {
  result = 0;
  return dialog_.OnMessage(message, wParam, lParam, result);
}

bool HeadlessDialog::Command(int id, std::uint16_t code) {
  std::intptr_t result = 0;
  return Send(msg::kCommand, CommandParam(id, code), 0, result);
}

// Ending only records the result. The window goes on taking messages until Destroy.
void HeadlessDialog::DefaultCommand(int id) {
  if (id == kIdOk || id == kIdCancel) EndDialog(id);
}

// The first control with the id wins, so of several that share one id only the first can be
// reached.
HeadlessDialog::Control* HeadlessDialog::Find(int id) {
  auto it = std::find_if(controls_.begin(), controls_.end(),
                         [id](const Control& control) { return control.id == id; });
  return it != controls_.end() ? &*it : nullptr;
}

const HeadlessDialog::Control* HeadlessDialog::Find(int id) const {
  auto it = std::find_if(controls_.begin(), controls_.end(),
                         [id](const Control& control) { return control.id == id; });
  return it != controls_.end() ? &*it : nullptr;
}

void HeadlessDialog::Click(int id) {
  if (destroyed_) return;
  Control* control = Find(id);
  if (control == nullptr || !control->enabled) return;
  switch (control->kind) {
    case ControlKind::AutoRadio: {
      // The group runs from the nearest control with the group style at or
      // before this one up to the next control with the group style.
      const auto index = static_cast<std::size_t>(control - controls_.data());
      // With the group style on controls 3 and 6, a click on 4 gives first = 3 and last = 6, so 3
      // to 5 are visited. Without any group style the range is the whole dialog.
      std::size_t first = index;
      while (first > 0 && !controls_[first].group) --first;
      std::size_t last = index + 1;
      while (last < controls_.size() && !controls_[last].group) ++last;
      for (std::size_t i = first; i < last; ++i) {
        if (controls_[i].kind == ControlKind::AutoRadio) {
          controls_[i].check = i == index ? kBstChecked : kBstUnchecked;
        }
      }
      break;
    }
    case ControlKind::AutoCheckBox:
      // Any state other than checked, such as one stored by SetCheck, turns into checked.
      control->check = control->check == kBstChecked ? kBstUnchecked : kBstChecked;
      break;
    case ControlKind::PushButton:
      break;
    default:
      return;  // statics, group boxes, the edit box and the combo send no BN_CLICKED
  }
  // Sent after the check state has changed, so a handler that calls GetCheck sees the new state.
  if (!Command(id, kBnClicked)) DefaultCommand(id);
}

void HeadlessDialog::PickRow(int comboId, int row) {
  if (destroyed_) return;
  Control* control = Find(comboId);
  if (control == nullptr || control->kind != ControlKind::Combo || !control->enabled) return;
  if (row < 0 || static_cast<std::size_t>(row) >= control->rows.size()) return;
  // The selection is set before the notification, which the handler may answer by reading it.
  // Picking the row already selected notifies again.
  control->curSel = row;
  Command(comboId, kCbnSelChange);
}

// No control is looked up, so this also works in a dialog whose cancel button is disabled or
// absent.
void HeadlessDialog::PressEscape() {
  if (destroyed_) return;
  if (!Command(kIdCancel, kBnClicked)) DefaultCommand(kIdCancel);
}

void HeadlessDialog::SysCommand(std::uintptr_t command) {
  if (destroyed_) return;
  std::intptr_t result = 0;
  if (Send(msg::kSysCommand, command, 0, result)) return;
  // Windows uses the low four bits of the command internally, so they are masked off: 0xF063 still
  // counts as SC_CLOSE.
  if ((command & 0xFFF0u) == kScClose) PressEscape();
}

bool HeadlessDialog::Help() {
  if (destroyed_) return false;
  std::intptr_t result = 0;
  return Send(msg::kHelp, 0, 0, result);
}

std::intptr_t HeadlessDialog::QueryDragIcon() {
  if (destroyed_) return 0;
  std::intptr_t result = 0;
  return Send(msg::kQueryDragIcon, 0, 0, result) ? result : 0;
}

std::size_t HeadlessDialog::PostedCount() const {
  std::lock_guard<std::mutex> lock(postedMutex_);
  return posted_.size();
}

// True means a message was taken off the queue, even if it was then dropped; HandleAllPosted
// relies on this to empty the queue of a destroyed window.
bool HeadlessDialog::HandleOnePosted() {
  std::uint32_t message = 0;
  {
    // The lock ends before Send: a handler may call PostToDialog, which takes the same
    // non-recursive mutex and would deadlock.
    std::lock_guard<std::mutex> lock(postedMutex_);
    if (posted_.empty()) return false;
    message = posted_.front();
    posted_.pop_front();
  }
  // A window that is gone drops what was still queued for it.
  if (destroyed_) return true;
  std::intptr_t result = 0;
  Send(message, 0, 0, result);
  return true;
}

// Messages that handlers post meanwhile are handled too, so a handler that posts anew each time
// keeps this loop running.
int HeadlessDialog::HandleAllPosted() {
  int handled = 0;
  while (HandleOnePosted()) ++handled;
  return handled;
}

bool HeadlessDialog::TimerRunning(unsigned id) const { return timers_.count(id) != 0; }
// The map is sorted by number, so its first entry is the lowest. A result of 0 can also mean that
// timer 0 runs; TimerRunning tells the two apart.
unsigned HeadlessDialog::TimerId() const { return timers_.empty() ? 0 : timers_.begin()->first; }
unsigned HeadlessDialog::TimerPeriodMs(unsigned id) const {
  const auto it = timers_.find(id);
  return it != timers_.end() ? it->second : 0;
}
// Stopping a timer or destroying the window leaves its count of starts in place.
int HeadlessDialog::TimerStarts(unsigned id) const {
  const auto it = timerStarts_.find(id);
  return it != timerStarts_.end() ? it->second : 0;
}

// Periods are only recorded and no time passes by itself; a timer fires when a test calls this,
// and goes on running afterwards.
void HeadlessDialog::TimerTick(unsigned id) {
  if (destroyed_ || !TimerRunning(id)) return;
  std::intptr_t result = 0;
  Send(msg::kTimer, id, 0, result);
}

std::intptr_t HeadlessDialog::DeviceChange(std::uintptr_t event, const void* data) {
  if (destroyed_) return 0;
  std::intptr_t result = 0;
  return Send(msg::kDeviceChange, event, reinterpret_cast<std::intptr_t>(data), result) ? result
                                                                                        : 0;
}

void HeadlessDialog::Destroy() {
  if (destroyed_) return;
  std::intptr_t result = 0;
  // Sent while the services are still attached and destroyed_ is false, so the handler can still
  // read controls and stop timers. Messages left in the queue are dropped later by
  // HandleOnePosted.
  Send(msg::kDestroy, 0, 0, result);
  destroyed_ = true;
  timers_.clear();
  dialog_.AttachServices(nullptr);
}

bool HeadlessDialog::HasControl(int id) const { return Find(id) != nullptr; }

bool HeadlessDialog::Enabled(int id) const {
  const Control* control = Find(id);
  return control != nullptr && control->enabled;
}

int HeadlessDialog::Check(int id) const {
  const Control* control = Find(id);
  return control != nullptr ? control->check : kBstUnchecked;
}

std::string HeadlessDialog::Text(int id) const {
  const Control* control = Find(id);
  if (control == nullptr) return std::string();
  if (control->kind == ControlKind::Combo) {
    if (control->curSel < 0) return std::string();
    // The index needs no check: PickRow and ComboSetCurSel store only valid rows or -1, ComboReset
    // clears rows and selection together, and ComboAppend only adds rows.
    return control->rows[static_cast<std::size_t>(control->curSel)];
  }
  return control->text;
}

std::vector<std::string> HeadlessDialog::Rows(int id) const {
  const Control* control = Find(id);
  return control != nullptr ? control->rows : std::vector<std::string>();
}

int HeadlessDialog::CurSel(int id) const {
  const Control* control = Find(id);
  return control != nullptr ? control->curSel : -1;
}

// The dialog is asked anew on each call, so the answer follows its present state.
std::optional<std::uint32_t> HeadlessDialog::TextColour(int id) {
  const Control* control = Find(id);
  if (control == nullptr || control->kind != ControlKind::Static) return std::nullopt;
  std::uint32_t colour = 0;
  if (!dialog_.StaticTextColour(id, colour)) return std::nullopt;
  return colour;
}

std::vector<int> HeadlessDialog::ModalRuns() {
  std::lock_guard<std::mutex> lock(g_modalRunsMutex);
  return g_modalRuns;
}

void HeadlessDialog::ClearModalRuns() {
  std::lock_guard<std::mutex> lock(g_modalRunsMutex);
  g_modalRuns.clear();
}

void HeadlessDialog::RecordModalRun(int templateId) {
  std::lock_guard<std::mutex> lock(g_modalRunsMutex);
  g_modalRuns.push_back(templateId);
}

// Disabling stops Click and PickRow only; the dialog itself can still change the control's text,
// check state or rows.
void HeadlessDialog::EnableControl(int id, bool enabled) {
  if (Control* control = Find(id)) control->enabled = enabled;
}

bool HeadlessDialog::IsControlEnabled(int id) { return Enabled(id); }

// Unlike Click, this neither notifies the dialog nor unchecks the other radio buttons of the
// group.
void HeadlessDialog::SetCheck(int id, int state) {
  Control* control = Find(id);
  if (control == nullptr) return;
  if (control->kind == ControlKind::AutoRadio || control->kind == ControlKind::AutoCheckBox) {
    control->check = state;
  }
}

int HeadlessDialog::GetCheck(int id) { return Check(id); }

void HeadlessDialog::SetText(int id, const std::string& text) {
  Control* control = Find(id);
  // A drop-down list has no edit field to take a text.
  if (control == nullptr || control->kind == ControlKind::Combo) return;
  control->text = text;
}

std::string HeadlessDialog::GetText(int id) { return Text(id); }

void HeadlessDialog::ComboReset(int id) {
  Control* control = Find(id);
  if (control == nullptr || control->kind != ControlKind::Combo) return;
  control->rows.clear();
  control->curSel = -1;
}

void HeadlessDialog::ComboAppend(int id, const std::string& row) {
  Control* control = Find(id);
  if (control == nullptr || control->kind != ControlKind::Combo) return;
  control->rows.push_back(row);
}

void HeadlessDialog::ComboSetCurSel(int id, int row) {
  Control* control = Find(id);
  if (control == nullptr || control->kind != ControlKind::Combo) return;
  // As CB_SETCURSEL: a row out of range clears the selection.
  const bool inRange = row >= 0 && static_cast<std::size_t>(row) < control->rows.size();
  control->curSel = inRange ? row : -1;
}

int HeadlessDialog::ComboGetCurSel(int id) { return CurSel(id); }

void HeadlessDialog::AppendToLog(int id, const char* text) {
  Control* control = Find(id);
  if (control == nullptr || text == nullptr) return;
  control->text += text;
  // One count for all controls; calls with an unknown id or a null text are left out, those with
  // an empty text are not.
  ++logAppends_;
}

void HeadlessDialog::ShowMessage(const std::string& text) {
  // Recorded before the hook runs, so the hook already finds this text in MessageBoxes.
  messageBoxes_.push_back(text);
  if (whileMessageBox) whileMessageBox();
}

// As SetTimer: a timer started again runs on with the new period, from now.
void HeadlessDialog::StartTimer(unsigned id, unsigned ms) {
  timers_[id] = ms;
  // Counts restarts too: starting timer 1 with 500 and then with 200 leaves one entry with period
  // 200 and a count of 2.
  ++timerStarts_[id];
}

void HeadlessDialog::StopTimer(unsigned id) { timers_.erase(id); }

// Only the number is queued; HandleOnePosted later sends it with both parameters zero.
void HeadlessDialog::PostToDialog(std::uint32_t message) {
  std::lock_guard<std::mutex> lock(postedMutex_);
  posted_.push_back(message);
}

void HeadlessDialog::AddSystemMenuItem(unsigned command, const std::string& text) {
  systemMenu_.emplace_back(command, text);
}

void HeadlessDialog::SetAppIcons() { iconsSet_ = true; }

void HeadlessDialog::PaintMinimizedIcon() { ++minimizedPaints_; }

std::intptr_t HeadlessDialog::AppIconHandle() { return kAppIconHandle; }

// A later call replaces the result of an earlier one.
void HeadlessDialog::EndDialog(int result) {
  ended_ = true;
  endResult_ = result;
}

// The native modal run: the dialog starts, is ended at once with IDOK and
// destroyed, so code that opens a dialog never blocks a test.
std::intptr_t ModalDialog::DoModal(ModalDialog* /*owner*/) {
  HeadlessDialog window(*this);
  window.Init();
  // Recorded after Init, so a dialog that OnInitDialog opens through DoModal is listed before this
  // one.
  HeadlessDialog::RecordModalRun(templateId());
  // A result set during Init is kept; otherwise IDOK is returned without an IDOK command being
  // sent. It is read before Destroy, so ending the dialog in WM_DESTROY comes too late to count.
  const int result = window.Ended() ? window.EndResult() : kIdOk;
  window.Destroy();
  return result;
}
