#include "cli/arguments.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "res/resource.h"
#include "settings/settings.h"

namespace {

struct Choice {
  const char* text;
  int value;
};

constexpr Choice kOnOff[] = {{"on", 1}, {"off", 0}};
constexpr Choice kQuietModes[] = {{"persistent", kQuietPersistent},
                                  {"quiet", kQuietQuiet},
                                  {"performance", kQuietPerformance},
                                  {"standard", kQuietStandard}};
constexpr Choice kReadErrorModes[] = {
    {"perfect", kReadErrorPerfect}, {"master", kReadErrorMaster}, {"standard", kReadErrorStandard}};
constexpr Choice kLanguages[] = {{"en", 0}, {"ja", 1}};

template <std::size_t N>
std::string Alternatives(const Choice (&choices)[N]) {
  std::string text;
  for (const Choice& c : choices) {
    if (!text.empty()) text += "|";
    text += c.text;
  }
  return text;
}

bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The value of a choice option; false with the error set when it names none.
template <std::size_t N>
bool Pick(const std::string& option, const std::string& value, const Choice (&choices)[N],
          int* picked, ArgumentError* error) {
  const auto* found = std::find_if(std::begin(choices), std::end(choices),
                                   [&](const Choice& c) { return SameWord(value, c.text); });
  if (found == std::end(choices)) {
    *error = {IDS_CLI_BAD_VALUE, {option, value, Alternatives(choices)}};
    return false;
  }
  *picked = found->value;
  return true;
}

template <std::size_t N>
const char* NameOf(const Choice (&choices)[N], int value) {
  const auto* found = std::find_if(std::begin(choices), std::end(choices),
                                   [value](const Choice& c) { return c.value == value; });
  return found != std::end(choices) ? found->text : "";
}

// One option as typed: "--name" or "--name=value".
struct OptionWord {
  std::string name;
  std::optional<std::string> value;
};

OptionWord SplitOption(const std::string& word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string::npos) return {word, std::nullopt};
  return {word.substr(0, equals), word.substr(equals + 1)};
}

bool IsHelp(const std::string& word) { return word == "--help" || word == "-h"; }

// --lang and --json first, so that any error is told in the language and the
// form asked for.
void ReadPresentation(const std::vector<std::string>& args, Invocation* invocation) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const OptionWord option = SplitOption(args[i]);
    if (option.name == "--json" && !option.value) invocation->json = true;
    if (option.name != "--lang") continue;
    const std::string* value = option.value ? &*option.value : nullptr;
    if (value == nullptr && i + 1 < args.size()) value = &args[i + 1];
    if (value == nullptr) continue;
    if (SameWord(*value, "en")) invocation->language = UiLanguage::English;
    if (SameWord(*value, "ja")) invocation->language = UiLanguage::Japanese;
  }
}

}  // namespace

const char* QuietModeName(std::uint8_t mode) { return NameOf(kQuietModes, mode); }

const char* ReadErrorModeName(int mode) { return NameOf(kReadErrorModes, mode); }

bool ParseArguments(const std::vector<std::string>& args, bool demoAvailable,
                    Invocation* invocation, ArgumentError* error) {
  ReadPresentation(args, invocation);
  if (std::any_of(args.begin(), args.end(), IsHelp)) {
    invocation->command = Command::Help;
    return true;
  }
  if (std::find(args.begin(), args.end(), "--version") != args.end()) {
    invocation->command = Command::Version;
    return true;
  }

  std::optional<Command> command;
  std::optional<std::string> drive;
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.size() < 2 || word[0] != '-' || word == "--") {
      if (!command) {
        static constexpr std::pair<const char*, Command> kCommands[] = {
            {"scan", Command::Scan},
            {"show", Command::Show},
            {"set", Command::Set},
            {"restore", Command::Restore}};
        const auto* found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                         [&](const auto& c) { return word == c.first; });
        if (found == std::end(kCommands)) {
          *error = {IDS_CLI_UNKNOWN_COMMAND, {word}};
          return false;
        }
        command = found->second;
      } else if (!drive && *command != Command::Scan) {
        drive = word;
      } else {
        *error = {IDS_CLI_EXTRA_ARGUMENT, {word}};
        return false;
      }
      continue;
    }

    OptionWord option = SplitOption(word);
    const bool flag = option.name == "--json" || option.name == "--save" ||
                      (demoAvailable && option.name == "--demo");
    const bool valued = option.name == "--lang" || option.name == "--peak-power" ||
                        option.name == "--quiet" || option.name == "--read-error";
    if (!flag && !valued) {
      *error = {IDS_CLI_UNKNOWN_OPTION, {option.name}};
      return false;
    }
    if (std::find(seen.begin(), seen.end(), option.name) != seen.end()) {
      *error = {IDS_CLI_OPTION_TWICE, {option.name}};
      return false;
    }
    seen.push_back(option.name);
    if (flag) {
      if (option.value) {
        *error = {IDS_CLI_EXTRA_ARGUMENT, {word}};
        return false;
      }
      if (option.name == "--json") invocation->json = true;
      if (option.name == "--save") invocation->save = true;
      if (option.name == "--demo") invocation->demo = true;
      continue;
    }
    std::string alternatives;
    if (option.name == "--lang") alternatives = Alternatives(kLanguages);
    if (option.name == "--peak-power") alternatives = Alternatives(kOnOff);
    if (option.name == "--quiet") alternatives = Alternatives(kQuietModes);
    if (option.name == "--read-error") alternatives = Alternatives(kReadErrorModes);
    if (!option.value) {
      // A value never starts with "--": "--quiet --save" lacks one.
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
        *error = {IDS_CLI_MISSING_VALUE, {option.name, alternatives}};
        return false;
      }
      option.value = args[++i];
    }
    int picked = 0;
    if (option.name == "--lang") {
      // Taken already, before anything else.
      if (!Pick(option.name, *option.value, kLanguages, &picked, error)) return false;
    } else if (option.name == "--peak-power") {
      if (!Pick(option.name, *option.value, kOnOff, &picked, error)) return false;
      invocation->peakPower = picked == 1;
    } else if (option.name == "--quiet") {
      if (!Pick(option.name, *option.value, kQuietModes, &picked, error)) return false;
      invocation->quiet = static_cast<std::uint8_t>(picked);
    } else {
      if (!Pick(option.name, *option.value, kReadErrorModes, &picked, error)) return false;
      invocation->readError = picked;
    }
  }

  if (!command) {
    *error = {IDS_CLI_NO_COMMAND, {}};
    return false;
  }
  invocation->command = *command;
  invocation->drive = drive.value_or("");
  const bool anySetting = invocation->peakPower || invocation->quiet || invocation->readError;
  if (*command != Command::Set) {
    // Settings belong to "set" alone.
    for (const char* name : {"--peak-power", "--quiet", "--read-error", "--save"}) {
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
        *error = {IDS_CLI_UNKNOWN_OPTION, {name}};
        return false;
      }
    }
    return true;
  }
  if (!anySetting) {
    *error = {IDS_CLI_NOTHING_TO_SET, {}};
    return false;
  }
  if (invocation->save && !invocation->peakPower && !invocation->quiet) {
    *error = {IDS_CLI_SAVE_ALONE, {}};
    return false;
  }
  return true;
}
