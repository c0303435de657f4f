// The command line of vdu: a verb, an optional drive, options with values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/strings.h"

enum class Command { Scan, Show, Set, Restore, Help, Version };

struct Invocation {
  Command command = Command::Help;
  std::string drive;  // as typed; empty: the first of the maker's drives
  std::optional<bool> peakPower;
  std::optional<std::uint8_t> quiet;  // a QuietModeCode
  std::optional<int> readError;       // a ReadErrorMode
  bool save = false;
  bool json = false;
  bool demo = false;
  std::optional<UiLanguage> language;
};

// What is wrong with a command line: a string number and the values for its
// %1, %2 and %3.
struct ArgumentError {
  std::uint32_t text = 0;
  std::vector<std::string> values;
};

// `demoAvailable`: the build offers --demo. On a bad command line returns
// false with `error` set; `invocation` then still holds what was understood
// (the language and --json, so the error can be told as asked).
bool ParseArguments(const std::vector<std::string>& args, bool demoAvailable,
                    Invocation* invocation, ArgumentError* error);

// The text of a value of an option, as the command line and JSON spell it.
const char* QuietModeName(std::uint8_t mode);
const char* ReadErrorModeName(int mode);
