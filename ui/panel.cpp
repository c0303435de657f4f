/*
 * Keeps the settings panel in step with the open drive: which controls are usable, which are
 * checked and which description is shown. RefreshSettingsPanel sets it from the drive's settings
 * image, the click handlers adjust it, and PanelToFactorySettings fills it ahead of a restore.
 * SavedQuietChecks carries the quiet-drive checks from a refresh or an ON click to the OFF click,
 * and QuietControlsActive tells Apply whether the quiet-drive choice counts. The support flags
 * that PanelToFactorySettings tests are set by a report, so a report has to come first.
 */
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/messages.h"
#include "platform/strings.h"
#include "res/resource.h"
#include "settings/rules.h"
#include "settings/settings.h"
#include "transport/drive_command.h"
#include "ui/main_dialog.h"
#include "ui/status_log.h"

namespace {

// The drive box is not in this list, so another drive can still be picked while the panel is off;
// RefuseStart and ShowNoDrive disable the box themselves.
constexpr int kPanelOffList[] = {
    IDC_PPR_ON,           IDC_PPR_OFF,        IDC_PPR_SAVE,          IDC_QUIET,
    IDC_QUIET_PERSISTENT, IDC_QUIET_STANDARD, IDC_QUIET_PERFORMANCE, IDC_APPLY,
    IDC_RESTORE_DEFAULTS, IDC_QUIET_SAVE,     IDC_CHECK_SETTING,     IDC_SONVERA_STANDARD,
    IDC_SONVERA_MASTER,   IDC_SONVERA_PERFECT};

// The quiet-drive controls that Peak Power Reducer ON takes out of use.
constexpr int kQuietControls[] = {IDC_QUIET,          IDC_QUIET_PERSISTENT,
                                  IDC_QUIET_STANDARD, IDC_QUIET_PERFORMANCE,
                                  IDC_QUIET_SAVE,     IDC_QUIET_DESC};

// The radio button of each QuietModeCode and of each ReadErrorMode.
constexpr int kQuietButtons[] = {IDC_QUIET_STANDARD, IDC_QUIET_PERFORMANCE, IDC_QUIET,
                                 IDC_QUIET_PERSISTENT};
constexpr int kReadErrorButtons[] = {IDC_SONVERA_STANDARD, IDC_SONVERA_MASTER, IDC_SONVERA_PERFECT};

// SavedQuietChecks holds these, in this order.
constexpr int kSavedQuietButtons[] = {IDC_QUIET, IDC_QUIET_PERSISTENT, IDC_QUIET_STANDARD,
                                      IDC_QUIET_SAVE};

// The platform's colour value is laid out as 0x00BBGGRR, so FF in the third byte is pure blue, not
// red.
constexpr std::uint32_t kDescriptionColour = 0x00FF0000;

// Ties a radio button to its text and to the control that shows it. The buttons of one group share
// a control, so a new description replaces the last.
struct Description {
  int button;
  std::uint32_t text;
  int control;
};
constexpr Description kDescriptions[] = {
    {IDC_QUIET, IDS_DESC_QUIET, IDC_QUIET_DESC},
    {IDC_QUIET_PERSISTENT, IDS_DESC_PERSISTENT, IDC_QUIET_DESC},
    {IDC_QUIET_PERFORMANCE, IDS_DESC_PERFORMANCE, IDC_QUIET_DESC},
    {IDC_QUIET_STANDARD, IDS_DESC_QUIET_STANDARD, IDC_QUIET_DESC},
    {IDC_SONVERA_STANDARD, IDS_DESC_SONVERA_STANDARD, IDC_SONVERA_DESC},
    {IDC_SONVERA_MASTER, IDS_DESC_SONVERA_MASTER, IDC_SONVERA_DESC},
    {IDC_SONVERA_PERFECT, IDS_DESC_SONVERA_PERFECT, IDC_SONVERA_DESC},
};

int CheckState(bool checked) { return checked ? kBstChecked : kBstUnchecked; }

void Enable(DialogServices& ui, std::initializer_list<int> ids, bool enabled) {
  for (int id : ids) ui.EnableControl(id, enabled);
}

void Uncheck(DialogServices& ui, std::initializer_list<int> ids) {
  for (int id : ids) ui.SetCheck(id, kBstUnchecked);
}

const Description* DescriptionOf(int button) {
  const auto* found = std::find_if(std::begin(kDescriptions), std::end(kDescriptions),
                                   [button](const Description& d) { return d.button == button; });
  return found != std::end(kDescriptions) ? found : nullptr;
}

// The description text of a radio button; empty for none.
std::string DescriptionText(int button) {
  const Description* d = DescriptionOf(button);
  return d != nullptr ? LoadText(d->text) : std::string();
}

// A button without an entry leaves the shown text alone, whereas DescriptionText gives an empty
// string for it.
void Describe(DialogServices& ui, int button) {
  if (const Description* d = DescriptionOf(button)) ui.SetText(d->control, LoadText(d->text));
}

// Checks `button` alone of its group and shows its description.
template <std::size_t N>
void CheckOnly(DialogServices& ui, const int (&group)[N], int button) {
  ui.SetCheck(button, kBstChecked);
  for (int id : group) {
    if (id != button) ui.SetCheck(id, kBstUnchecked);
  }
  Describe(ui, button);
}

}  // namespace

// Only disables: checks and description texts stay as they were.
void CBaseDlg::PanelOff() {
  for (int id : kPanelOffList) Ui().EnableControl(id, false);
}

// Works by narrowing: the controls are first enabled and unchecked, then what the drive does not
// offer is disabled again. A control added to the panel needs both steps, or it keeps the state
// the previous drive left.
void CBaseDlg::RefreshSettingsPanel(bool noDrive) {
  DialogServices& ui = Ui();
  if (noDrive || DriveMutex == nullptr) {
    PanelOff();
    return;
  }
  Enable(ui, {IDC_PPR_ON, IDC_PPR_OFF, IDC_PPR_SAVE}, true);
  Uncheck(ui, {IDC_PPR_ON, IDC_PPR_OFF, IDC_PPR_SAVE});
  ui.EnableControl(IDC_QUIET, true);
  // Unchecked on every drive: a check left from the previous drive would show
  // two quiet-drive modes at once; the drive's own mode is checked below.
  const std::string rowText = ui.GetText(IDC_DRIVE_LIST);
  // Decided from the row's text alone, before the drive is read; further down the button can only
  // be disabled, not enabled.
  ui.EnableControl(IDC_QUIET_PERSISTENT, core::ModelOffersPersistentQuiet(rowText));
  ui.SetCheck(IDC_QUIET_PERSISTENT, kBstUnchecked);
  Enable(ui,
         {IDC_QUIET_STANDARD, IDC_QUIET_PERFORMANCE, IDC_APPLY, IDC_RESTORE_DEFAULTS,
          IDC_QUIET_SAVE, IDC_CHECK_SETTING},
         true);
  Uncheck(ui, {IDC_QUIET, IDC_QUIET_PERFORMANCE, IDC_QUIET_STANDARD});
  Enable(ui, {IDC_SONVERA_STANDARD, IDC_SONVERA_MASTER, IDC_SONVERA_PERFECT}, true);
  Uncheck(ui, {IDC_SONVERA_STANDARD, IDC_SONVERA_MASTER, IDC_SONVERA_PERFECT});

  // Held to the end of the function, because image below points into the shared InBuffer rather
  // than to a copy. The checks are already cleared here, so a failed read shows no mode of the
  // previous drive.
  ScopedLock lock(*DriveMutex);
  if (!ReadSettingsImage()) {
    AppendStatus(IDS_UNEXPECTED_ERROR);
    PanelOff();
    return;
  }
  const std::uint8_t* image = InBuffer;
  const core::PanelOffer offer = core::PanelOfferOf(image, rowText);
  if (!offer.peakPower) {
    Enable(ui, {IDC_PPR_ON, IDC_PPR_OFF, IDC_PPR_SAVE}, false);
  } else {
    ui.SetCheck(offer.peakPowerOn ? IDC_PPR_ON : IDC_PPR_OFF, kBstChecked);
  }
  ui.SetCheck(IDC_QUIET_SAVE, kBstChecked);

  std::string quietDescription;
  const std::uint8_t quiet = image[kImageQuietMode];
  if (offer.quietModes) {
    // The mode byte is the index into kQuietButtons, so the table's order matters: a byte of 2
    // checks IDC_QUIET, a byte of 0 IDC_QUIET_STANDARD.
    ui.SetCheck(kQuietButtons[quiet], kBstChecked);
    quietDescription = DescriptionText(kQuietButtons[quiet]);
  } else {
    Enable(ui, {IDC_QUIET, IDC_QUIET_PERSISTENT, IDC_QUIET_STANDARD, IDC_QUIET_PERFORMANCE}, false);
  }
  ui.SetText(IDC_QUIET_DESC, quietDescription);
  // Taken only after the drive's mode and the save box are checked, since OnPeakPowerReducerOff
  // writes these values back even if ON was not clicked in between.
  for (std::size_t i = 0; i < std::size(kSavedQuietButtons); ++i) {
    SavedQuietChecks[i] = static_cast<std::uint8_t>(ui.GetCheck(kSavedQuietButtons[i]));
  }
  // Unchanged stands for no choice made in the panel yet, so the drive's own state decides.
  // QuietControlsActive is not set here; ReportTo sets it from the report's flags.
  if (!core::QuietControlsInUse(core::QuietWriteRule(offer, core::PeakPowerChange::Unchanged))) {
    for (int id : kQuietControls) ui.EnableControl(id, false);
  }

  if (!offer.readErrorMode) {
    Enable(ui, {IDC_SONVERA_STANDARD, IDC_SONVERA_MASTER, IDC_SONVERA_PERFECT}, false);
  } else {
    ui.SetCheck(kReadErrorButtons[core::ReadErrorModeOfImage(image)], kBstChecked);
  }
  // Stays 0 when no button is checked; DescriptionText then finds no entry and the old description
  // is cleared.
  int checkedReadError = 0;
  for (int button : {IDC_SONVERA_STANDARD, IDC_SONVERA_MASTER, IDC_SONVERA_PERFECT}) {
    if (checkedReadError == 0 && ui.GetCheck(button) == kBstChecked) checkedReadError = button;
  }
  ui.SetText(IDC_SONVERA_DESC, DescriptionText(checkedReadError));

  if (!offer.restore) Enable(ui, {IDC_RESTORE_DEFAULTS, IDC_QUIET_SAVE}, false);
}

// The checks are remembered, not cleared. With QuietControlsActive false, RequestFromPanel leaves
// the quiet-drive part out, whatever is still checked.
void CBaseDlg::OnPeakPowerReducerOn() {
  DialogServices& ui = Ui();
  for (std::size_t i = 0; i < std::size(kSavedQuietButtons); ++i) {
    SavedQuietChecks[i] = static_cast<std::uint8_t>(ui.GetCheck(kSavedQuietButtons[i]));
  }
  QuietControlsActive = QuietInUseAfter(core::PeakPowerChange::On);
  for (int id : kQuietControls) ui.EnableControl(id, QuietControlsActive);
}

// Puts back the checks as the last refresh or ON click saved them, so a quiet-drive check changed
// since then is overwritten.
void CBaseDlg::OnPeakPowerReducerOff() {
  DialogServices& ui = Ui();
  QuietControlsActive = QuietInUseAfter(core::PeakPowerChange::Off);
  for (int id : kQuietControls) ui.EnableControl(id, QuietControlsActive);
  for (std::size_t i = 0; i < std::size(kSavedQuietButtons); ++i) {
    ui.SetCheck(kSavedQuietButtons[i], SavedQuietChecks[i]);
  }
}

bool CBaseDlg::QuietInUseAfter(core::PeakPowerChange choice) {
  // The choice decides alone: the drive's own state is what it replaces, and
  // the OFF rule brings back even buttons the drive does not offer.
  return core::QuietControlsInUse(core::QuietWriteRule(core::PanelOffer{}, choice));
}

void CBaseDlg::PanelToFactorySettings() {
  DialogServices& ui = Ui();
  if (PeakPowerSupported) {
    // ON and OFF are set from the same constant, one negated, so exactly one of them ends up
    // checked.
    ui.SetCheck(IDC_PPR_ON, CheckState(core::kFactoryPeakPower.on));
    ui.SetCheck(IDC_PPR_OFF, CheckState(!core::kFactoryPeakPower.on));
    ui.SetCheck(IDC_PPR_SAVE, CheckState(core::kFactoryPeakPower.save));
    // Has to be settled before RestoreFactoryDefaults calls Flags(), which passes this value on to
    // core::FactoryDefaults.
    QuietControlsActive = QuietInUseAfter(core::PeakPowerChangeOf(core::kFactoryPeakPower.on));
  }
  if (QuietSupported) {
    for (int id : {IDC_QUIET, IDC_QUIET_PERSISTENT, IDC_QUIET_PERFORMANCE, IDC_QUIET_STANDARD,
                   IDC_QUIET_DESC}) {
      ui.EnableControl(id, true);
    }
    CheckOnly(ui, kQuietButtons, kQuietButtons[core::kFactoryQuiet.mode]);
    ui.EnableControl(IDC_QUIET_SAVE, true);
    ui.SetCheck(IDC_QUIET_SAVE, CheckState(core::kFactoryQuiet.save));
  }
  if (ReadErrorModeSupported) {
    CheckOnly(ui, kReadErrorButtons, kReadErrorButtons[core::kFactoryReadErrorMode]);
  }
}

// A click changes the text only; the choice is read from the buttons when Apply is pressed.
void CBaseDlg::DescribeQuietMode(int button) { Describe(Ui(), button); }

void CBaseDlg::DescribeReadErrorMode(int button) { Describe(Ui(), button); }

// On false the caller's colour is left untouched.
bool CBaseDlg::StaticTextColour(int controlId, std::uint32_t& colour) {
  if (controlId != IDC_QUIET_DESC && controlId != IDC_SONVERA_DESC) return false;
  colour = kDescriptionColour;
  return true;
}
