/*
 * Turns the words of a command line into an Invocation, or into a string number plus values that
 * explain the error. ParseArguments first picks out the language and the JSON form, then looks for
 * help and version, and only then walks the words in order, checking scope and combinations once
 * the command is known. Constant tables of commands, options and choices drive the parsing, the
 * error texts and the listing functions at the end, so a word added to a table shows up in all
 * three. The functions keep no state between calls; results go to the caller's Invocation and
 * ArgumentError.
 */
#include "cli/arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <string_view>

#include "res/resource.h"
#include "settings/settings.h"

namespace {

// One accepted spelling and the number it stands for. The same table serves reading (Pick), naming
// a value (NameOf) and listing the spellings (Alternatives, ValuesOf).
struct Choice {
  const char* text;
  int value;
};

// The order of entries is the order that error messages and ValuesOf give, so "on" comes before
// "off" in "on|off". TakeValue tests for 1 to mean on.
constexpr Choice kOnOff[] = {{"on", 1}, {"off", 0}};
constexpr Choice kQuietModes[] = {{"persistent", kQuietPersistent},
                                  {"quiet", kQuietQuiet},
                                  {"performance", kQuietPerformance},
                                  {"standard", kQuietStandard}};
constexpr Choice kReadErrorModes[] = {
    {"perfect", kReadErrorPerfect}, {"master", kReadErrorMaster}, {"standard", kReadErrorStandard}};
// TakeValue maps 1 to Japanese and anything else to English, and ReadPresentation compares the two
// words directly: a third language needs a change in both.
constexpr Choice kLanguages[] = {{"en", 0}, {"ja", 1}};

// Help and Version have no entry, so CommandWord finds no word for them and "help" is recognised
// by ParseArguments itself. Commands and CommandsTaking return this order.
constexpr std::pair<const char*, Command> kCommands[] = {{"scan", Command::Scan},
                                                         {"show", Command::Show},
                                                         {"set", Command::Set},
                                                         {"restore", Command::Restore}};

// Which commands take an option.
enum Scope : unsigned {
  kEveryCommand = 0,
  kSetOnly = 1,
  kDriveCommands = 2,  // show, set and restore
  kWriteCommands = 3,  // set and restore
};

// Flag and Counted refuse "=value". Valued takes its value after "=" or from the next word.
// Counted adds one each time it is given, where a repeated Flag changes nothing.
enum class Kind { Flag, Valued, Counted };

struct OptionSpec {
  const char* name;
  Kind kind;
  Scope scope;
};

// A row alone makes an option known but does not store it. A new Flag also needs its assignment in
// ParseArguments, and a new Valued option a branch in both TakeValue and MissingValue, which
// otherwise treat it as a number of seconds.
constexpr OptionSpec kOptions[] = {
    {"--json", Kind::Flag, kEveryCommand},     {"--lang", Kind::Valued, kEveryCommand},
    {"--demo", Kind::Flag, kEveryCommand},     {"--verbose", Kind::Counted, kEveryCommand},
    {"--peak-power", Kind::Valued, kSetOnly},  {"--quiet", Kind::Valued, kSetOnly},
    {"--read-error", Kind::Valued, kSetOnly},  {"--save", Kind::Flag, kSetOnly},
    {"--model", Kind::Valued, kDriveCommands}, {"--all", Kind::Flag, kDriveCommands},
    {"--wait", Kind::Valued, kDriveCommands},  {"--if-needed", Kind::Flag, kWriteCommands},
    {"--dry-run", Kind::Flag, kWriteCommands},
};

// Joins the spellings for an error text: kOnOff gives "on|off". The separator goes in before each
// entry but the first, told by the text still being empty.
template <std::size_t N>
std::string Alternatives(const Choice (&choices)[N]) {
  std::string text;
  for (const Choice& c : choices) {
    if (!text.empty()) text += "|";
    text += c.text;
  }
  return text;
}

// Compares without regard to case, so "ON" matches "on". The sizes are compared first because
// std::equal here takes no end for the second range and would read past a shorter one. The casts
// keep bytes above 0x7F from reaching tolower as negative values, which is undefined.
bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Also true for an empty string, since all_of holds over an empty range; the checks on the drive
// and on --model count on that.
bool Blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// The value of a choice option; false with the error set when it names none.
template <std::size_t N>
bool Pick(const std::string& option, const std::string& value, const Choice (&choices)[N],
          int* picked, ArgumentError* error) {
  const auto* found = std::find_if(std::begin(choices), std::end(choices),
                                   [&](const Choice& c) { return SameWord(value, c.text); });
  if (found == std::end(choices)) {
    *error = {IDS_CLI_BAD_VALUE, {option, Quoted(value), Alternatives(choices)}};
    return false;
  }
  *picked = found->value;
  // *picked is written on success only; on failure the caller's number keeps its old value.
  return true;
}

// The reverse of Pick. A number outside the table gives "" and not nullptr, so the result can go
// straight into a std::string.
template <std::size_t N>
const char* NameOf(const Choice (&choices)[N], int value) {
  const auto* found = std::find_if(std::begin(choices), std::end(choices),
                                   [value](const Choice& c) { return c.value == value; });
  return found != std::end(choices) ? found->text : "";
}

// Commands must match in exact case, unlike the values of options: "Set" is no command, while
// "--quiet QUIET" is accepted.
std::optional<Command> CommandNamed(const std::string& word) {
  const auto* found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                   [&](const auto& c) { return word == c.first; });
  if (found == std::end(kCommands)) return std::nullopt;
  return found->second;
}

const OptionSpec* OptionNamed(const std::string& name, const ArgumentRules& rules) {
  // Where the build does not offer it, --demo is treated as absent from the table, so it is
  // reported as an unknown option and left out of OptionsOf.
  if (name == "--demo" && !rules.demoAvailable) return nullptr;
  const auto* found = std::find_if(std::begin(kOptions), std::end(kOptions),
                                   [&](const OptionSpec& o) { return name == o.name; });
  return found != std::end(kOptions) ? found : nullptr;
}

// Decides from the scope alone: --if-needed has kWriteCommands, so it is true for set and restore
// and false for show.
bool TakesOption(Command command, Scope scope) {
  switch (scope) {
    case kSetOnly:
      return command == Command::Set;
    case kDriveCommands:
      return command == Command::Show || command == Command::Set || command == Command::Restore;
    case kWriteCommands:
      return command == Command::Set || command == Command::Restore;
    default:
      // kEveryCommand ends here, and is true for Help and Version as well.
      return true;
  }
}

// One option as typed: "--name" or "--name=value".
struct OptionWord {
  std::string name;
  std::optional<std::string> value;
};

// Only the first "=" splits, so "--model=A=B" has the value "A=B". "--model=" has an empty value,
// which is not the same as none: the next word is then not taken as its value.
OptionWord SplitOption(const std::string& word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string::npos) return {word, std::nullopt};
  return {word.substr(0, equals), word.substr(equals + 1)};
}

bool IsHelp(const std::string& word, const ArgumentRules& rules) {
  return word == "--help" || word == "-h" || (rules.slashHelp && word == "/?");
}

// The words before "--": after it, every word is a name.
std::vector<std::string> OptionPart(const std::vector<std::string>& args) {
  // Without a "--", find returns the end and all the words are copied.
  return {args.begin(), std::find(args.begin(), args.end(), std::string("--"))};
}

// --lang and --json first, so that any error is told in the language and the
// form asked for.
void ReadPresentation(const std::vector<std::string>& args, Invocation* invocation) {
  // This pass reports nothing: a missing or unknown language is passed over here and left to the
  // main loop. The last language recognised wins, so a complaint about "--lang en --lang ja" comes
  // in Japanese.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const OptionWord option = SplitOption(args[i]);
    if (option.name == "--json" && !option.value) invocation->json = true;
    if (option.name != "--lang") continue;
    const std::string* value = option.value ? &*option.value : nullptr;
    // The index does not move past the value. In "--lang --json" the second word matches no
    // language and is still seen as --json in the next round.
    if (value == nullptr && i + 1 < args.size()) value = &args[i + 1];
    if (value == nullptr) continue;
    if (SameWord(*value, "en")) invocation->language = UiLanguage::English;
    if (SameWord(*value, "ja")) invocation->language = UiLanguage::Japanese;
  }
}

bool ParseSeconds(const std::string& text, std::uint32_t* seconds) {
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no blanks and no plus sign, and for an unsigned type no minus either. It
  // stops at the first character that does not fit, so the end must be checked too: "10s" leaves
  // "s" over and is refused. A number too large for 32 bits comes back as an error code, and 86401
  // fails the limit.
  const auto result = std::from_chars(text.data(), end, value);
  if (text.empty() || result.ec != std::errc() || result.ptr != end || value > kMaxWaitSeconds) {
    return false;
  }
  *seconds = value;
  return true;
}

// The value of one valued option into `invocation`.
bool TakeValue(const std::string& name, const std::string& value, Invocation* invocation,
               ArgumentError* error) {
  // Expects a name that kOptions marks as Valued; the last branch takes any name not tested before
  // it, which leaves --wait. On failure the invocation is left as it was.
  int picked = 0;
  if (name == "--lang") {
    // Taken already, before anything else; again here, so that a second
    // --lang can be told from the first.
    if (!Pick(name, value, kLanguages, &picked, error)) return false;
    invocation->language = picked == 1 ? UiLanguage::Japanese : UiLanguage::English;
    return true;
  }
  if (name == "--peak-power") {
    if (!Pick(name, value, kOnOff, &picked, error)) return false;
    invocation->peakPower = picked == 1;
  } else if (name == "--quiet") {
    if (!Pick(name, value, kQuietModes, &picked, error)) return false;
    invocation->quiet = static_cast<std::uint8_t>(picked);
  } else if (name == "--read-error") {
    if (!Pick(name, value, kReadErrorModes, &picked, error)) return false;
    invocation->readError = picked;
  } else if (name == "--model") {
    // A blank product would have the empty string as its ProductKey, so it is refused as a missing
    // one.
    if (Blank(value)) {
      *error = {IDS_CLI_MISSING_PRODUCT, {name}};
      return false;
    }
    invocation->model = value;
  } else {
    std::uint32_t seconds = 0;
    if (!ParseSeconds(value, &seconds)) {
      *error = {IDS_CLI_BAD_SECONDS, {name, Quoted(value), std::to_string(kMaxWaitSeconds)}};
      return false;
    }
    invocation->waitSeconds = seconds;
  }
  return true;
}

// A valued option without its value: what it would take.
ArgumentError MissingValue(const std::string& name) {
  if (name == "--lang") return {IDS_CLI_MISSING_VALUE, {name, Alternatives(kLanguages)}};
  if (name == "--peak-power") return {IDS_CLI_MISSING_VALUE, {name, Alternatives(kOnOff)}};
  if (name == "--quiet") return {IDS_CLI_MISSING_VALUE, {name, Alternatives(kQuietModes)}};
  if (name == "--read-error") {
    return {IDS_CLI_MISSING_VALUE, {name, Alternatives(kReadErrorModes)}};
  }
  if (name == "--model") return {IDS_CLI_MISSING_PRODUCT, {name}};
  // What remains is --wait, for which the text names the limit instead of a list of words.
  return {IDS_CLI_MISSING_SECONDS, {name, std::to_string(kMaxWaitSeconds)}};
}

// "--help" anywhere asks for help: of the command named, or of vdu.
void AskHelp(const std::vector<std::string>& words, Invocation* invocation) {
  invocation->command = Command::Help;
  // The first word that names a command becomes the topic, wherever it stands; with none,
  // helpTopic stays empty. Values of options are not told apart, so "--model set --help" gives the
  // help of set.
  const auto named = std::find_if(words.begin(), words.end(), [](const std::string& word) {
    return CommandNamed(word).has_value();
  });
  if (named != words.end()) invocation->helpTopic = CommandNamed(*named);
}

// The bytes of the UTF-8 character at `at`: 0 for a byte that starts none.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
  // Checks the whole sequence and not just its first byte, so a caller may copy the returned
  // number of bytes as one character. `at` must lie inside the text.
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The range allowed for the next byte. Some lead bytes narrow it for the second byte: after 0xE0
  // it starts at 0xA0 and after 0xF0 at 0x90, which bars overlong forms; after 0xF4 it ends at
  // 0x8F, which keeps the result within U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes, 0xC0 and 0xC1 (overlong forms only) and everything from 0xF5 up.
    return 0;
  }
  // A sequence cut off by the end of the text; this also keeps the loop below within bounds.
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if (next < low || next > high) return 0;
    // The narrowed range holds for the second byte only; later ones may be anything from 0x80 to
    // 0xBF.
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

// Gives exactly two hex digits after the prefix: "\x" and 27 make "\x1b".
std::string Escaped(const char* prefix, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string(prefix) + kHex[byte >> 4] + kHex[byte & 0x0F];
}

}  // namespace

// Makes an argument printable in a message: control characters and bytes that are not valid UTF-8
// become escapes, so they cannot act on the terminal or break the encoding of the output.
std::string Quoted(const std::string& argument) {
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < argument.size(); ++characters) {
    // Tested before the next character is added: 80 characters come out whole, and an 81st turns
    // into "...". Characters are counted, not bytes, and an escape counts as one, so the output
    // can be longer than 80.
    if (characters == kQuotedLength) return out + "...";
    const std::size_t length = Utf8Length(argument, i);
    const auto byte = static_cast<unsigned char>(argument[i]);
    if (length == 0) {
      out += Escaped("\\x", byte);
      // Skips one byte only, so that a valid character right after a stray byte is still
      // recognised.
      ++i;
      continue;
    }
    if (length == 1 && (byte < 0x20 || byte == 0x7F)) {
      out += byte == '\n'   ? "\\n"
             : byte == '\r' ? "\\r"
             : byte == '\t' ? "\\t"
                            : Escaped("\\x", byte);
    } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(argument[i + 1]) < 0xA0) {
      // U+0080..U+009F: the C1 controls, which a terminal obeys too.
      out += Escaped("\\u00", static_cast<unsigned char>(argument[i + 1]));
    } else {
      out.append(argument, i, length);
    }
    i += length;
  }
  return out;
}

const char* QuietModeName(std::uint8_t mode) { return NameOf(kQuietModes, mode); }

// A product as --model compares it: case and padding blanks do not count
// (INQUIRY pads at the end, and some products inside: "BD-RE  VBR-1200").
std::string ProductKey(const std::string& product) {
  std::string key;
  // Blanks are only remembered here and written as one space before the next other character.
  // Those at the end are therefore never written, and those at the start are dropped because the
  // key is still empty.
  bool blank = false;
  for (const char c : product) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !key.empty()) key += ' ';
    blank = false;
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

const char* ReadErrorModeName(int mode) { return NameOf(kReadErrorModes, mode); }

const char* CommandWord(Command command) {
  const auto* found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                   [command](const auto& c) { return c.second == command; });
  return found != std::end(kCommands) ? found->first : nullptr;
}

bool ParseArguments(const std::vector<std::string>& args, const ArgumentRules& rules,
                    Invocation* invocation, ArgumentError* error) {
  // Help, version and presentation are looked for in this part only: after "--", a word such as
  // "--help" is a plain name.
  const std::vector<std::string> options = OptionPart(args);
  ReadPresentation(options, invocation);
  if (std::any_of(options.begin(), options.end(),
                  [&](const std::string& word) { return IsHelp(word, rules); })) {
    // Help and version return before anything is checked, so they succeed even beside an unknown
    // option, and help wins when both are given.
    AskHelp(options, invocation);
    return true;
  }
  // "-V" as smartctl and hdparm take it.
  if (std::any_of(options.begin(), options.end(),
                  [](const std::string& word) { return word == "--version" || word == "-V"; })) {
    invocation->command = Command::Version;
    return true;
  }

  std::optional<Command> command;
  bool help = false;
  bool namesOnly = false;
  // The flags and valued options met so far, each once. It tells a repeated option from a first
  // one and is checked against the command after the loop.
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!namesOnly && word == "--") {
      namesOnly = true;
      continue;
    }
    // An empty word and a lone "-" count as names, not options. An empty one may thus become the
    // drive, which the check after the loop refuses.
    if (namesOnly || word.size() < 2 || word[0] != '-') {
      if (!command && !help) {
        invocation->commandWord = word;
        if (word == "help") {
          help = true;
          continue;
        }
        command = CommandNamed(word);
        if (!command) {
          *error = {IDS_CLI_UNKNOWN_COMMAND, {Quoted(word)}};
          return false;
        }
      } else if (help && !invocation->helpTopic) {
        // The topic must be one of the table's commands, so "help help" is an unknown command, and
        // a second topic falls through to the extra argument error.
        invocation->helpTopic = CommandNamed(word);
        if (!invocation->helpTopic) {
          *error = {IDS_CLI_UNKNOWN_COMMAND, {Quoted(word)}};
          return false;
        }
      } else if (!help && !invocation->drive && *command != Command::Scan) {
        // Reached with a command set, as the first branch catches its absence, so the dereference
        // above is valid. Scan takes no drive: a name after it is an extra argument.
        invocation->drive = word;
      } else {
        *error = {IDS_CLI_EXTRA_ARGUMENT, {Quoted(word)}};
        return false;
      }
      continue;
    }

    // "-v", "-vv" (and more v's): the trace, as sg3_utils takes it.
    if (word.find_first_not_of('v', 1) == std::string::npos) {
      // One for each "v" after the dash: "-vv" adds 2. It adds up with --verbose, so "-v
      // --verbose" also gives 2.
      invocation->verbose += static_cast<int>(word.size()) - 1;
      continue;
    }
    OptionWord option = SplitOption(word);
    const OptionSpec* spec = OptionNamed(option.name, rules);
    if (spec == nullptr) {
      *error = {IDS_CLI_UNKNOWN_OPTION, {Quoted(option.name)}};
      return false;
    }
    if (spec->kind == Kind::Counted) {
      if (option.value) {
        *error = {IDS_CLI_EXTRA_ARGUMENT, {Quoted(word)}};
        return false;
      }
      ++invocation->verbose;
      continue;
    }
    // Given again, an option must mean what it meant the first time: a flag
    // always does.
    const bool again = std::find(seen.begin(), seen.end(), option.name) != seen.end();
    if (!again) seen.push_back(option.name);
    if (spec->kind == Kind::Flag) {
      if (option.value) {
        *error = {IDS_CLI_EXTRA_ARGUMENT, {Quoted(word)}};
        return false;
      }
      if (option.name == "--json") invocation->json = true;
      if (option.name == "--save") invocation->save = true;
      if (option.name == "--demo") invocation->demo = true;
      if (option.name == "--all") invocation->all = true;
      if (option.name == "--if-needed") invocation->ifNeeded = true;
      if (option.name == "--dry-run") invocation->dryRun = true;
      continue;
    }
    if (!option.value) {
      // A value never starts with "--": "--quiet --save" lacks one.
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
        *error = MissingValue(option.name);
        return false;
      }
      // Moves past the value so that the loop does not read it as a name or an option. A single
      // dash is let through: "--wait -5" takes "-5", which ParseSeconds then refuses. A value
      // starting with "--" can be given after "=".
      option.value = args[++i];
    }
    // Kept to compare the parsed results rather than the spelling: "--wait 5 --wait 05" leaves the
    // invocation equal and passes, while "--wait 5 --wait 6" is refused.
    const Invocation before = *invocation;
    if (!TakeValue(option.name, *option.value, invocation, error)) return false;
    if (again && option.name == "--model" &&
        ProductKey(*invocation->model) == ProductKey(*before.model)) {
      // Products that differ only in case or padding mean the same drive. Putting the first
      // spelling back makes the comparison below find no change.
      invocation->model = before.model;
    }
    if (again && !(*invocation == before)) {
      *error = {IDS_CLI_OPTION_TWICE, {option.name}};
      return false;
    }
  }

  if (help) {
    // "vdu help" takes the options every command takes, and no other.
    invocation->command = Command::Help;
    return true;
  }
  if (!command) {
    *error = {IDS_CLI_NO_COMMAND, {}};
    return false;
  }
  // The scopes can be checked only now, because options may come before the command, as in "--save
  // set".
  invocation->command = *command;
  // Options of other commands: say whose they are.
  for (const std::string& name : seen) {
    const OptionSpec* spec = OptionNamed(name, rules);
    if (spec != nullptr && !TakesOption(*command, spec->scope)) {
      const std::uint32_t text = spec->scope == kSetOnly         ? IDS_CLI_OPTION_OF_SET
                                 : spec->scope == kWriteCommands ? IDS_CLI_OPTION_OF_WRITE_COMMANDS
                                                                 : IDS_CLI_OPTION_OF_DRIVE_COMMANDS;
      *error = {text, {name, CommandWord(*command)}};
      // *command came from kCommands, so CommandWord gave a word here and not the nullptr it has
      // for Help and Version.
      return false;
    }
  }
  if (invocation->drive && Blank(*invocation->drive)) {
    // A script's unset variable must not pick a drive for it.
    *error = {IDS_CLI_EMPTY_DRIVE, {}};
    return false;
  }
  // A drive is named either directly or through a selector. --all and --model may go together; if
  // both stand beside a drive, the message names --all.
  if (invocation->drive && (invocation->all || invocation->model)) {
    *error = {IDS_CLI_DRIVE_AND_SELECTOR,
              {Quoted(*invocation->drive), invocation->all ? "--all" : "--model"}};
    return false;
  }
  if (*command != Command::Set) return true;
  // Asks whether each was given, not what it holds: "--peak-power off" stores false and still
  // counts as a setting.
  const bool anySetting = invocation->peakPower || invocation->quiet || invocation->readError;
  if (!anySetting) {
    *error = {IDS_CLI_NOTHING_TO_SET, {}};
    return false;
  }
  // --save applies to the peak power and quiet settings only; with --read-error alone it would
  // have nothing to act on.
  if (invocation->save && !invocation->peakPower && !invocation->quiet) {
    *error = {IDS_CLI_SAVE_ALONE, {}};
    return false;
  }
  return true;
}

std::vector<std::string> OptionsOf(Command command, const ArgumentRules& rules) {
  std::vector<std::string> names;
  for (const OptionSpec& option : kOptions) {
    // OptionNamed is asked again just for its rule on --demo, as every name here is in the table.
    if (OptionNamed(option.name, rules) != nullptr && TakesOption(command, option.scope)) {
      names.emplace_back(option.name);
    }
  }
  return names;
}

// Takes no rules, so --demo is answered even where the build does not offer it. "--if-needed"
// gives set and restore.
std::vector<Command> CommandsTaking(const std::string& option) {
  const auto* found = std::find_if(std::begin(kOptions), std::end(kOptions),
                                   [&](const OptionSpec& o) { return option == o.name; });
  std::vector<Command> commands;
  if (found == std::end(kOptions)) return commands;
  for (const auto& [word, command] : kCommands) {
    if (TakesOption(command, found->scope)) commands.push_back(command);
  }
  return commands;
}

std::vector<std::string> ValuesOf(const std::string& option) {
  // A generic lambda, because the tables are arrays of different lengths and so of different
  // types.
  const auto texts = [](const auto& choices) {
    std::vector<std::string> values(std::size(choices));
    std::transform(std::begin(choices), std::end(choices), values.begin(),
                   [](const Choice& c) { return std::string(c.text); });
    return values;
  };
  if (option == "--peak-power") return texts(kOnOff);
  if (option == "--quiet") return texts(kQuietModes);
  if (option == "--read-error") return texts(kReadErrorModes);
  if (option == "--lang") return texts(kLanguages);
  // --model and --wait take free text or a number, and flags take nothing, so they have no list;
  // an unknown word gets the same empty answer.
  return {};
}

std::vector<Command> Commands() {
  std::vector<Command> commands;
  for (const auto& [word, command] : kCommands) commands.push_back(command);
  return commands;
}
