// The command line of vdu: a verb, an optional drive, options with values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/strings.h"

enum class Command { Scan, Show, Set, Restore, Help, Version };

struct Invocation {
  Command command = Command::Help;
  // The first word that is not an option, as typed: what JSON names as the
  // command when the command line is wrong before a command is known.
  std::optional<std::string> commandWord;
  std::optional<Command> helpTopic;  // "vdu help set", "vdu set --help"
  std::optional<std::string> drive;  // as typed; none: the maker's drives
  std::optional<std::string> model;  // --model: the INQUIRY product
  bool all = false;
  std::optional<std::uint32_t> waitSeconds;
  int verbose = 0;  // -v 1, -vv 2
  std::optional<bool> peakPower;
  std::optional<std::uint8_t> quiet;  // a QuietModeCode
  std::optional<int> readError;       // a ReadErrorMode
  bool save = false;
  // set, restore: leave out what the drive holds already.
  bool ifNeeded = false;
  // set, restore: every read and check, then no write at all.
  bool dryRun = false;
  bool json = false;
  bool demo = false;
  std::optional<UiLanguage> language;

  bool operator==(const Invocation&) const = default;
};

// What is wrong with a command line: a string number and the values for its
// %1, %2 and %3.
struct ArgumentError {
  std::uint32_t text = 0;
  std::vector<std::string> values;
};

// What the build offers on its command line.
struct ArgumentRules {
  bool demoAvailable = false;  // --demo
  bool slashHelp = false;      // "/?", as Windows programs take it
};

// On a bad command line returns false with `error` set; `invocation` then
// still holds what was understood (the language and --json, so the error can
// be told as asked).
bool ParseArguments(const std::vector<std::string>& args, const ArgumentRules& rules,
                    Invocation* invocation, ArgumentError* error);

// An argument as an error message quotes it: at most this many characters.
inline constexpr std::size_t kQuotedLength = 80;
std::string Quoted(const std::string& argument);

// The longest --wait: a day.
inline constexpr std::uint32_t kMaxWaitSeconds = 86400;

// A product as --model compares it: lower case, blanks at the ends dropped and
// those between words taken as one.
std::string ProductKey(const std::string& product);

// The text of a value of an option, as the command line and JSON spell it.
const char* QuietModeName(std::uint8_t mode);
const char* ReadErrorModeName(int mode);
// The word of a command ("set"), nullptr for help and the version.
const char* CommandWord(Command command);

// The option table as the documents list it (--help, the completion, the
// manual page), so a test can hold each of them to it.
// The options `command` takes ("--quiet"), in the table's order.
std::vector<std::string> OptionsOf(Command command, const ArgumentRules& rules);
// The commands that take `option`, in the table's order; none for a word
// that is not in the table.
std::vector<Command> CommandsTaking(const std::string& option);
// The values a choice option takes ("on", "off"); none for the others.
std::vector<std::string> ValuesOf(const std::string& option);
// The commands, in the order the documents give them: scan, show, set, restore.
std::vector<Command> Commands();
