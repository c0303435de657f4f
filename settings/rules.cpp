/*
 * Decides from a drive's offer and the requested Peak Power Reducer change whether a quiet-drive
 * mode may be written.
 */
#include "settings/rules.h"

namespace core {

PeakPowerChange PeakPowerChangeOf(std::optional<bool> on) {
  if (!on) return PeakPowerChange::Unchanged;
  return *on ? PeakPowerChange::On : PeakPowerChange::Off;
}

QuietWrite QuietWriteRule(const PanelOffer& drive, PeakPowerChange change) {
  // The state after the request: Unchanged carries the drive's present state over, On and Off
  // override it.
  const bool onAfter =
      change == PeakPowerChange::On || (change == PeakPowerChange::Unchanged && drive.peakPowerOn);
  if (onAfter) {
    return drive.peakPowerOn ? QuietWrite::PeakPowerStaysOn : QuietWrite::PeakPowerTurnedOn;
  }
  return drive.quietModes ? QuietWrite::Allowed : QuietWrite::NotOffered;
}

bool QuietControlsInUse(QuietWrite verdict) {
  return verdict != QuietWrite::PeakPowerStaysOn && verdict != QuietWrite::PeakPowerTurnedOn;
}

}  // namespace core
