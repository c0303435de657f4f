// The rule that keeps the quiet-drive mode from being written while Peak
// Power Reducer is or stays ON: the one place the panel, vdu and Apply ask.
#pragma once

#include <optional>

namespace core {

// What the settings panel lets a user pick on a drive: the same image read by
// the panel's rules, and the drive box's row text for the model rule.
struct PanelOffer {
  bool peakPower = false;        // byte 16 is 1
  bool peakPowerOn = false;      // offered and byte 17 is 1
  bool quietModes = false;       // byte 2 is a quiet-drive mode (0..3)
  bool persistentQuiet = false;  // ... and the model offers Persistent Quiet Mode
  bool readErrorMode = false;    // byte 9 is 1
  bool restore = false;          // Restore Factory Default usable: byte 2 is not 0xFF
};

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
