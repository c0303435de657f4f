/*
 * Turns a template and a list of setting options into a Windows scheduled task that runs "vdu
 * set". RunTaskDefinition is the entry: it sorts out the words, has BuildTaskDefinition make the
 * XML in memory, then writes it to the named file as UTF-16. BuildTaskDefinition swaps the
 * template's sample settings for the given ones and puts the result through ParseArguments, so a
 * bad option is refused before a file is written. Text for the arguments passes two layers in
 * fixed order, command line quoting first and XML escaping second.
 */
#include "cli/task_definition.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

#include "cli/run.h"
#include "platform/task_file.h"
#include "res/resource.h"
#include "vdu_task_template.h"

namespace vdu_cli {

namespace {

// What the installer's VDU_SET stands for: the settings of "vdu set"; in the
// template they are a sample, the rest of its arguments stays as it is.
struct SettingOption {
  std::string_view name;
  // True when the option needs a value, which may be the next word; TaskArguments then drops that
  // word too.
  bool valued;
};
constexpr SettingOption kSettingOptions[] = {
    {"--peak-power", true}, {"--quiet", true}, {"--read-error", true}, {"--save", false}};

const SettingOption* SettingNamed(std::string_view word) {
  // Without '=' find gives npos and substr keeps the whole word, so "--quiet" and "--quiet=X" both
  // look up "--quiet".
  const std::string_view name = word.substr(0, word.find('='));
  const auto* found = std::find_if(std::begin(kSettingOptions), std::end(kSettingOptions),
                                   [name](const SettingOption& o) { return o.name == name; });
  return found != std::end(kSettingOptions) ? found : nullptr;
}

// Splits at blanks only; quotes have no meaning here, so an argument in the template cannot hold a
// blank.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    // The last word has no blank after it: npos is cut to the text's size, which also ends the
    // loop.
    const std::size_t end = std::min(text.find_first_of(" \t\r\n", start), text.size());
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

// The template's arguments without its sample settings, `options` right after
// "--all" (at the end without it).
std::vector<std::string> TaskArguments(const std::vector<std::string>& fixed,
                                       const std::vector<std::string>& options) {
  std::vector<std::string> words;
  std::optional<std::size_t> insertAt;
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    const SettingOption* setting = SettingNamed(fixed[i]);
    if (setting != nullptr) {
      // "--quiet X" is two words, so its value is skipped as well; "--quiet=X" carries its value
      // and is only one.
      if (setting->valued && fixed[i].find('=') == std::string::npos) ++i;
      continue;
    }
    words.push_back(fixed[i]);
    // Taken after the push, so it is the index just behind the first "--all": from {"set",
    // "--all", "--save", "--x"} the words kept are {"set", "--all", "--x"} and the options go in
    // at 2.
    if (fixed[i] == "--all" && !insertAt) insertAt = words.size();
  }
  const auto at = static_cast<std::ptrdiff_t>(insertAt.value_or(words.size()));
  words.insert(words.begin() + at, options.begin(), options.end());
  return words;
}

// The Task Scheduler expands %NAME% in a task's arguments, and a control
// character cannot travel in its XML: such an option would not reach vdu as
// given.
bool Travels(const std::string& word) {
  // The cast matters where char is signed: the bytes of non-ASCII UTF-8 would be negative there
  // and count as control characters.
  return std::none_of(word.begin(), word.end(), [](char c) {
    return c == '%' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

// U+FFFE and U+FFFF: XML 1.0 has no place for them, escaped or not, and
// schtasks would refuse the whole file.
bool XmlCarries(const std::string& word) {
  return word.find("\xEF\xBF\xBE") == std::string::npos &&
         word.find("\xEF\xBF\xBF") == std::string::npos;
}

std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The text between <TAG> and </TAG>, replaced by `text`; false without them.
bool ReplaceElementText(std::string* xml, std::string_view tag, const std::string& text,
                        std::string* old) {
  std::string open = "<";
  open.append(tag).append(">");
  std::string close = "</";
  close.append(tag).append(">");
  const std::size_t start = xml->find(open);
  if (start == std::string::npos) return false;
  const std::size_t from = start + open.size();
  const std::size_t end = xml->find(close, from);
  if (end == std::string::npos) return false;
  // Copied before the replace below, which overwrites this text.
  if (old != nullptr) *old = xml->substr(from, end - from);
  xml->replace(from, end - from, text);
  return true;
}

std::string WindowsLines(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Every '\r' is dropped and one is put before each '\n', so "\n" and "\r\n" both come out as
    // "\r\n", never "\r\r\n".
    if (c == '\r') continue;
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool IsHelpWord(const std::string& word) {
  return word == "--help" || word == "-h" || word == "/?";
}

}  // namespace

std::string QuoteArgument(const std::string& word) {
  // An empty word needs its quotes, or the argument would vanish from the command line.
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      // Held back until the next character shows whether they must be doubled: one backslash and a
      // quote become three backslashes and the quote.
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there they are doubled.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

std::string Utf16Document(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  auto unit = [&out](std::uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // A length of 0 marks bytes that cannot start a character: continuation bytes, 0xC0 and 0xC1
    // (overlong forms), and 0xF5 upward (beyond U+10FFFF).
    std::size_t length = lead < 0x80                   ? 1
                         : lead >= 0xC2 && lead < 0xE0 ? 2
                         : lead >= 0xE0 && lead < 0xF0 ? 3
                         : lead >= 0xF0 && lead < 0xF5 ? 4
                                                       : 0;
    std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      // Past the end a 0 stands in; it fails the continuation test, so a character cut short
      // counts as invalid.
      const auto next = i + k < utf8.size() ? static_cast<unsigned char>(utf8[i + k]) : 0u;
      if ((next & 0xC0) != 0x80) {
        length = 0;
        break;
      }
      code = (code << 6) | (next & 0x3F);
    }
    // Refuses overlong forms: E0 80 80 decodes to 0 and is below 0x800. Two-byte ones are already
    // excluded by the lead byte, four-byte ones by the check below.
    const bool shortest = length != 3 || code >= 0x800;
    const bool scalar = code < 0xD800 || (code > 0xDFFF && code <= 0x10FFFF);
    if (length == 0 || !shortest || !scalar || (length == 4 && code < 0x10000)) {
      unit(0xFFFD);
      // Moves on by one byte only, so valid text after a broken sequence survives: E2 82 41 gives
      // U+FFFD, U+FFFD, "A".
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // A surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
    i += length;
  }
  return out;
}

// `definition` and `arguments` are assigned only after every check has passed; on false they keep
// what they held.
bool BuildTaskDefinition(const std::string& templateText, const std::string& program,
                         const std::vector<std::string>& options, std::string* definition,
                         std::string* arguments, ArgumentError* error) {
  const auto bad = std::find_if(options.begin(), options.end(),
                                [](const std::string& word) { return !Travels(word); });
  if (bad != options.end()) {
    *error = {IDS_CLI_TASK_BAD_CHARACTER, {Quoted(*bad)}};
    return false;
  }
  const auto notXml = std::find_if(options.begin(), options.end(),
                                   [](const std::string& word) { return !XmlCarries(word); });
  if (notXml != options.end()) {
    *error = {IDS_CLI_TASK_NOT_XML, {Quoted(*notXml)}};
    return false;
  }
  std::string xml = templateText;
  std::string sample;
  if (!ReplaceElementText(&xml, "Command", XmlText(program), nullptr) ||
      !ReplaceElementText(&xml, "Arguments", "", &sample)) {
    // The template is built in; a test of the build catches this first.
    *error = {IDS_CLI_TASK_NO_TEMPLATE, {}};
    return false;
  }
  const std::vector<std::string> words = TaskArguments(Words(sample), options);
  // The task runs "vdu set": what it would refuse at every start is refused now.
  Invocation invocation;
  ArgumentRules rules;
  rules.slashHelp = true;
  if (!ParseArguments(words, rules, &invocation, error)) return false;
  // A help or version word among the options parses well but makes another command of the line;
  // the first such word is named in the error.
  if (invocation.command != Command::Set) {
    const auto odd = std::find_if(options.begin(), options.end(), [](const std::string& word) {
      return IsHelpWord(word) || word == "--version" || word == "-V";
    });
    *error = {IDS_CLI_TASK_NOT_SET, {Quoted(odd != options.end() ? *odd : std::string())}};
    return false;
  }
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += QuoteArgument(word);
  }
  // Cannot fail: the same element was found above, and the escaped texts put in since hold no '<'
  // that could form a tag.
  ReplaceElementText(&xml, "Arguments", XmlText(line), nullptr);
  *definition = WindowsLines(xml);
  *arguments = line;
  return true;
}

int RunTaskDefinition(const std::vector<std::string>& args, CliOutput& output) {
  const UiLanguage language = SystemUiLanguage();
  // Run keeps a reference to this, so it must outlive `run`.
  const Invocation invocation;
  Run run(invocation, language, args);
  run.SetCommand(kTaskDefinitionCommand);
  int code = kExitDone;
  if (args.size() >= 2 && IsHelpWord(args[1])) {
    run.Say(PlainLines(Text(IDS_CLI_TASK_HELP, language)));
  } else if (args.size() < 2 || args[1].empty() || args[1][0] == '-') {
    // A first word with a leading '-' is taken for an option given without FILE, so no file named
    // like an option is created.
    code = run.Fail(kExitBadCommandLine, IDS_CLI_TASK_NO_FILE);
  } else {
    const std::string program = ProgramPath();
    // Built completely before WriteWholeFile is called, so refused options leave an existing file
    // as it was.
    std::string definition;
    std::string arguments;
    ArgumentError error;
    if (!BuildTaskDefinition(kTaskTemplate, program, {args.begin() + 2, args.end()}, &definition,
                             &arguments, &error)) {
      code = run.Fail(kExitBadCommandLine, error.text, error.values);
    } else if (const std::uint32_t failure = WriteWholeFile(args[1], Utf16Document(definition));
               failure != 0) {
      code = run.Fail(kExitOutputFailed, IDS_CLI_TASK_WRITE_FAILED,
                      {args[1], std::to_string(failure)});
    } else {
      run.Say(Format(IDS_CLI_TASK_WRITTEN, language, {args[1], program, arguments}));
    }
  }
  // Reached by every branch, so help, errors and success are all printed here; RunVdu then checks
  // whether the output itself failed.
  run.Print(output);
  return code;
}

}  // namespace vdu_cli
