// The rule that keeps the quiet-drive mode from being written while Peak
// Power Reducer is or stays ON: the one place the panel, vdu and Apply ask.
#pragma once

#include <optional>

#include "settings/settings.h"

namespace core {

// What a request does to Peak Power Reducer.
enum class PeakPowerChange { Unchanged, Off, On };
// The change of a request that names Peak Power Reducer ON, OFF or not at all.
PeakPowerChange PeakPowerChangeOf(std::optional<bool> on);

// Whether a quiet-drive mode may be written, and if not, why.
enum class QuietWrite {
  Allowed,
  PeakPowerStaysOn,   // ON in the drive, and the request leaves it ON
  PeakPowerTurnedOn,  // the request turns it ON
  NotOffered,         // the drive shows no quiet-drive mode
};

// The verdict for a drive whose image gave `drive`, under a request that makes
// `change`. Peak Power Reducer is asked first: it takes the whole quiet-drive
// feature out of use, its save box and description too, offered or not.
QuietWrite QuietWriteRule(const PanelOffer& drive, PeakPowerChange change);

// False when the verdict is Peak Power Reducer's: the quiet-drive controls are
// out of use.
bool QuietControlsInUse(QuietWrite verdict);

}  // namespace core
