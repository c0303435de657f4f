// What users read is what vdu does: --help in both languages, the bash
// completion, vdu(1) as man renders it and README's tables, each held to the
// program's own tables (the options, the commands, the exit codes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/exit_codes.h"
#include "cli/help.h"
#include "res/resource.h"

namespace {

// What the Debian package's vdu offers: the demo drive too, as every vdu does.
const ArgumentRules kPackagedRules{true, false};

// Reads a file of the source tree whole, by its path below VDU_SOURCE_DIR. A file that cannot be
// opened gives an empty string and no failure of its own, so the tests assert that what they pick
// out of the text is there.
std::string Source(const std::string& path) {
  std::ifstream file(std::string(VDU_SOURCE_DIR) + "/" + path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Standard output of a shell command.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // A shell that cannot be started gives the same empty string as a command that prints nothing. A
  // test that expects no output therefore first needs another run whose output it can check.
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  // The exit status is dropped: callers judge a command by what it printed.
  pclose(pipe);
  return out;
}

// Makes the shell take the word literally. A single quote cannot stand inside single quotes, so
// each one closes them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
// Complete relies on this twice, for the words inside its script and then for the whole script,
// which holds those quotes.
std::string SingleQuoted(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A line break at the end adds no empty last line, and an empty text gives no lines at all. Blank
// lines in between are kept, which CodeEntries needs to see where an entry stops.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Blanks and line breaks as one blank, letters in lower case: wrapped text
// compares with the table's words.
std::string Flat(const std::string& text) {
  std::string flat;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      // A blank is added only after a word, so leading blanks vanish and a run of them shrinks to
      // one: "  Drive\n   Refused " becomes "drive refused".
      if (!flat.empty() && flat.back() != ' ') flat += ' ';
    } else {
      // The cast matters for UTF-8 text: where char is signed, its bytes above 0x7F are negative,
      // and std::tolower is undefined for those.
      flat += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  while (!flat.empty() && flat.back() == ' ') flat.pop_back();
  return flat;
}

// Options shared by several commands are counted once, and the set's sorted order lets the result
// be compared directly with the names picked out of a help text.
std::set<std::string> AllOptions(const ArgumentRules& rules) {
  std::set<std::string> all;
  for (const Command command : Commands()) {
    for (const std::string& option : OptionsOf(command, rules)) all.insert(option);
  }
  return all;
}

std::set<int> TableCodes() {
  std::set<int> codes;
  for (const ExitCodeMeaning& meaning : ExitCodeMeanings()) codes.insert(meaning.code);
  return codes;
}

// Entries of a list such as "  4  refused: ...", keyed by their code, with
// their continuation lines (indented deeper) joined.
std::map<int, std::string> CodeEntries(const std::vector<std::string>& lines,
                                       const std::regex& entry, const std::regex& more) {
  std::map<int, std::string> entries;
  // -1 means that no entry is open, so indented lines ahead of the first code are not taken for a
  // continuation.
  int current = -1;
  for (const std::string& line : lines) {
    std::smatch match;
    if (std::regex_match(line, match, entry)) {
      current = std::stoi(match[1]);
      entries[current] = match[2];
    } else if (current >= 0 && std::regex_match(line, more)) {
      // The line is joined with its indentation still on it; Flat squeezes that out when the
      // causes are looked for, so a cause wrapped over two lines is still found.
      entries[current] += " " + line;
    } else {
      // A line that is neither an entry nor a continuation, a blank one included, closes the
      // entry. Text further down with the same indentation is then not added to the last code.
      current = -1;
    }
  }
  return entries;
}

// Each code of the table, with each of its causes in its entry.
void ExpectTheTablesCodes(const std::map<int, std::string>& entries, bool withCauses) {
  std::set<int> codes;
  for (const auto& [code, text] : entries) codes.insert(code);
  // Comparing whole sets catches both directions: a code the text leaves out and a code the
  // program does not have.
  EXPECT_EQ(codes, TableCodes());
  if (!withCauses) return;
  for (const ExitCodeMeaning& meaning : ExitCodeMeanings()) {
    const auto found = entries.find(meaning.code);
    // The comparison of the sets has already reported this code as missing; going on would
    // dereference end().
    if (found == entries.end()) continue;
    for (const std::string& cause : meaning.causes) {
      // Only the entry is flattened, not the cause, so the table has to spell its causes in lower
      // case with single blanks for them to be found here.
      EXPECT_NE(Flat(found->second).find(cause), std::string::npos)
          << "exit code " << meaning.code << " leaves out \"" << cause << "\": " << found->second;
    }
  }
}

// True when vdu takes `word` as an option of `command` (with or without its value).
bool Takes(Command command, const std::string& word, const ArgumentRules& rules) {
  Invocation invocation;
  ArgumentError error;
  ParseArguments({CommandWord(command), word}, rules, &invocation, &error);
  // Parsing may still fail, for instance because the option's value is missing, and the word
  // counts as taken all the same. Only the errors that turn down the option itself, or call the
  // word an extra argument, make the answer no.
  return error.text != IDS_CLI_UNKNOWN_OPTION && error.text != IDS_CLI_OPTION_OF_SET &&
         error.text != IDS_CLI_OPTION_OF_DRIVE_COMMANDS &&
         error.text != IDS_CLI_OPTION_OF_WRITE_COMMANDS && error.text != IDS_CLI_EXTRA_ARGUMENT;
}

// --- the bash completion ---------------------------------------------------------------------

// What the completion offers for the words typed, the last one being completed.
std::vector<std::string> Complete(const std::vector<std::string>& words) {
  // The same words in the two forms bash gives a completion: the plain line, and the quoted
  // elements of an array. {"vdu", "help", ""} gives the line "vdu help " with the cursor at 9, and
  // the array 'vdu' 'help' '' with word 2 being completed. Without the quotes the empty last word
  // would be lost.
  std::string line, array;
  for (const std::string& word : words) {
    line += (line.empty() ? "" : " ") + word;
    array += SingleQuoted(word) + " ";
  }
  // Plays the part of an interactive bash: loads the helper library, or defines a small
  // _init_completion where that fails, then sources the completion, sets the COMP_ variables,
  // calls _vdu and prints COMPREPLY one word to a line. The helper and the variables must be in
  // place before _vdu runs.
  const std::string script =
      "source /usr/share/bash-completion/bash_completion 2>/dev/null ||"
      " _init_completion() { words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD;"
      " cur=${words[cword]}; prev=${words[cword-1]}; }\n"
      "source " +
      SingleQuoted(std::string(VDU_SOURCE_DIR) + "/packaging/linux/vdu.bash-completion") +
      "\nCOMP_WORDS=(" + array + "); COMP_CWORD=" + std::to_string(words.size() - 1) +
      "; COMP_LINE=" + SingleQuoted(line) + "; COMP_POINT=" + std::to_string(line.size()) +
      "\n_vdu; printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  std::vector<std::string> offered;
  for (const std::string& word : Lines(Shell("bash -c " + SingleQuoted(script)))) {
    // With an empty COMPREPLY printf still prints one line break. Dropping empty lines turns that
    // into an empty list, which the tests can tell from an offer.
    if (!word.empty()) offered.push_back(word);
  }
  return offered;
}

TEST(Completion, OffersEveryOptionOfEachCommandAndOnlyThose) {
  for (const Command command : Commands()) {
    SCOPED_TRACE(CommandWord(command));
    const std::vector<std::string> offered = Complete({"vdu", CommandWord(command), "-"});
    ASSERT_FALSE(offered.empty()) << "bash and the completion";
    for (const std::string& option : OptionsOf(command, kPackagedRules)) {
      EXPECT_NE(std::find(offered.begin(), offered.end(), option), offered.end())
          << option << " is not offered";
    }
    // The other direction asks the parser and not the list of OptionsOf, so another spelling that
    // vdu accepts, such as a short name, may be offered too.
    for (const std::string& word : offered) {
      EXPECT_TRUE(Takes(command, word, kPackagedRules)) << word << " is offered but refused";
    }
  }
}

TEST(Completion, OffersTheValuesOfEachChoice) {
  for (const std::string& option : AllOptions(kPackagedRules)) {
    const std::vector<std::string> values = ValuesOf(option);
    if (values.empty()) continue;
    SCOPED_TRACE(option);
    // Vectors are compared, so the values must also come in the table's order. Each option is
    // tried after "set", whichever commands take it.
    EXPECT_EQ(Complete({"vdu", "set", option, ""}), values);
  }
}

TEST(Completion, OffersTheCommands) {
  std::vector<std::string> words;
  for (const Command command : Commands()) words.emplace_back(CommandWord(command));
  // After "help" the offer must be exactly the commands, in the table's order. As the first word
  // "help" itself is expected as well, which is why it joins the list only afterwards; there the
  // check is for presence alone, since other words may stand beside them.
  EXPECT_EQ(Complete({"vdu", "help", ""}), words);
  const std::vector<std::string> first = Complete({"vdu", ""});
  words.emplace_back("help");
  for (const std::string& word : words) {
    EXPECT_NE(std::find(first.begin(), first.end(), word), first.end()) << word;
  }
}

// --- --help ----------------------------------------------------------------------------------

// The options a help text explains: its lines "  --name ..." and "  -v, --name ...".
std::set<std::string> Explained(const std::string& help) {
  // An entry starts after exactly two blanks, and only its long name is captured: "  -v, --verbose
  // text" gives --verbose. Explanations that are indented deeper do not match, so an option merely
  // mentioned there is not counted as explained.
  static const std::regex kEntry("  (?:-[a-zA-Z], )?(--[a-z][a-z-]*).*");
  std::set<std::string> names;
  for (const std::string& line : Lines(help)) {
    std::smatch match;
    if (std::regex_match(line, match, kEntry)) names.insert(match[1]);
  }
  return names;
}

TEST(Help, ExplainsEachOptionOfTheCommandInBothLanguages) {
  for (const UiLanguage language : {UiLanguage::English, UiLanguage::Japanese}) {
    for (const bool demo : {false, true}) {
      ArgumentRules rules;
      // The rules and the help text must be given the same flag, or the two sides would differ by
      // what the demo adds.
      rules.demoAvailable = demo;
      SCOPED_TRACE(language == UiLanguage::English ? "English" : "Japanese");
      SCOPED_TRACE(demo ? "with the demo" : "without the demo");
      EXPECT_EQ(Explained(vdu_cli::HelpText(language, demo)), AllOptions(rules)) << "vdu help";
      for (const Command command : Commands()) {
        SCOPED_TRACE(CommandWord(command));
        const std::vector<std::string> options = OptionsOf(command, rules);
        // Turned into a set because the help may explain the options in an order of its own.
        EXPECT_EQ(Explained(vdu_cli::HelpText(language, demo, command)),
                  std::set<std::string>(options.begin(), options.end()));
      }
    }
  }
}

TEST(Help, ListsEveryExitCodeInBothLanguages) {
  // A code stands between two pairs of blanks, so its text starts in the sixth column, and a
  // continuation line has exactly five blanks before its first word. Codes are single digits here;
  // one of two digits would not match and would show up as missing.
  const std::regex entry("  ([0-9])  (.*)"), more("     [^ ].*");
  for (const UiLanguage language : {UiLanguage::English, UiLanguage::Japanese}) {
    SCOPED_TRACE(language == UiLanguage::English ? "English" : "Japanese");
    // The empty topic is the general help. The Scan and Set topics are held to the full table too,
    // not to a selection of codes for that command.
    for (const std::optional<Command> topic :
         {std::optional<Command>(), std::optional(Command::Scan), std::optional(Command::Set)}) {
      // Only the English text can be held to the table's words.
      ExpectTheTablesCodes(
          CodeEntries(Lines(vdu_cli::HelpText(language, false, topic)), entry, more),
          language == UiLanguage::English);
    }
  }
}

// --- vdu(1) ----------------------------------------------------------------------------------

constexpr char kManPage[] = "packaging/linux/vdu.1";

// Renders the page of the source tree, not an installed one. The fixed locale and width keep the
// layout the same on each machine, and col removes overstrikes and turns tabs into blanks, which
// the patterns below count. Errors are joined to the text so that a failed assertion shows them.
std::string Man(const std::string& options) {
  return Shell("LC_ALL=C.UTF-8 MANWIDTH=80 man " + options + " -l " +
               SingleQuoted(std::string(VDU_SOURCE_DIR) + "/" + kManPage) + " 2>&1 | col -bx");
}

// The lines of one section of the rendered page, without its heading.
std::vector<std::string> Section(const std::string& page, const std::string& heading) {
  std::vector<std::string> lines;
  bool in = false;
  for (const std::string& line : Lines(page)) {
    // Text that starts in the first column is a heading, or the page's own top or bottom line, and
    // each of these ends the section before it. An empty line is no heading and stays in its
    // section.
    if (!line.empty() && line[0] != ' ') {
      in = line == heading;
      continue;
    }
    if (in) lines.push_back(line);
  }
  return lines;
}

TEST(ManPage, RendersWithoutWarningsOrPlaceholders) {
  const std::string page = Man("");
  ASSERT_NE(page.find("EXIT STATUS"), std::string::npos) << "man -l " << kManPage << ": " << page;
  // The order of the redirections matters: errors go to the pipe first, then the page itself is
  // thrown away, leaving only the warnings. The other way round both would be discarded and the
  // comparison would hold whatever man had to say.
  EXPECT_EQ(Shell("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l " +
                  SingleQuoted(std::string(VDU_SOURCE_DIR) + "/" + kManPage) + " 2>&1 >/dev/null"),
            "");
  std::smatch placeholder;
  EXPECT_FALSE(std::regex_search(page, placeholder, std::regex("@[A-Z_]+@")))
      << placeholder.str() << " left unfilled";
}

TEST(ManPage, ExplainsEveryOptionForTheCommandsThatTakeIt) {
  const std::vector<std::string> options = Section(Man(""), "OPTIONS");
  ASSERT_FALSE(options.empty());
  // "       --peak-power on|off", "       -v, --verbose", then "              (set) ...".
  const std::regex entry("       (-[^ ,]*(?:, -[^ ,]+)?)( .*)?");
  const std::regex scope(" *\\(([a-z, ]+)\\).*");
  std::map<std::string, std::string> scopes;  // option: "(set, restore)" or ""
  for (std::size_t i = 0; i < options.size(); ++i) {
    std::smatch match;
    if (!std::regex_match(options[i], match, entry)) continue;
    // After a short name on the same line, else on the next.
    const std::string rest = match[2];
    std::smatch scoped;
    // Stays empty when no list of commands follows, which is how the page says that every command
    // takes the option.
    std::string commands;
    if (std::regex_match(rest, scoped, scope) ||
        (i + 1 < options.size() && std::regex_match(options[i + 1], scoped, scope))) {
      commands = Flat(scoped[1].str());
    }
    std::istringstream names(match[1].str());
    for (std::string name; std::getline(names, name, ',');) {
      // "-v, --verbose" splits at the comma into "-v" and " --verbose"; the blank has to go for
      // the name to match the table's. Both names get the same commands.
      name.erase(0, name.find_first_not_of(' '));
      scopes[name] = commands;
    }
  }
  for (const std::string& option : AllOptions(kPackagedRules)) {
    SCOPED_TRACE(option);
    // Has to stop the test here: scopes[option] below would insert an empty entry, which reads as
    // an option for every command.
    ASSERT_TRUE(scopes.count(option)) << "not explained";
    std::string expected;
    const std::vector<Command> takers = CommandsTaking(option);
    // An option that all commands take is expected without a list. One taken by two of them, say
    // set and restore, must read "set, restore", in the order CommandsTaking gives.
    if (takers.size() != Commands().size()) {
      for (const Command command : takers) {
        expected += (expected.empty() ? "" : ", ") + std::string(CommandWord(command));
      }
    }
    EXPECT_EQ(scopes[option], expected);
  }
  for (const auto& [name, commands] : scopes) {
    EXPECT_TRUE(Takes(Command::Set, name, kPackagedRules) ||
                Takes(Command::Show, name, kPackagedRules))
        << name << " is explained but refused";
  }
}

TEST(ManPage, ExplainsEveryExitCode) {
  const std::vector<std::string> status = Section(Man(""), "EXIT STATUS");
  ASSERT_FALSE(status.empty());
  ExpectTheTablesCodes(
      CodeEntries(status, std::regex("       ([0-9]) +(.*)"), std::regex("              [^ ].*")),
      true);
}

// Every VDU_SET line the page shows is one the installed /etc/vdu.conf offers.
TEST(ManPage, ShowsTheConfFilesOwnLines) {
  const std::regex setting("VDU_SET=\"[^\"]*\"");
  std::set<std::string> conf;
  for (const std::string& line : Lines(Source("packaging/linux/vdu.conf"))) {
    std::smatch match;
    // The setting counts whether its line is active or commented out, and is captured without the
    // "#", so that it compares with the bare text on the page.
    if (std::regex_match(line, match, std::regex("#? *(VDU_SET=\"[^\"]*\") *"))) {
      conf.insert(match[1]);
    }
  }
  ASSERT_FALSE(conf.empty());
  const std::string page = Man("");
  std::size_t shown = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), setting);
       it != std::sregex_iterator(); ++it, ++shown) {
    EXPECT_TRUE(conf.count(it->str())) << it->str() << " is not a line of vdu.conf";
  }
  // Without a minimum, a pattern that finds nothing would let the loop above pass unchecked.
  EXPECT_GE(shown, 2u);
  // Nor half of one: a line the page breaks apart.
  EXPECT_EQ(page.find("VDU_SET=\"\\-"), std::string::npos);
}

// --- README ----------------------------------------------------------------------------------

TEST(Readme, ExitCodeTableIsTheProgramsTable) {
  const std::vector<std::string> readme = Lines(Source("README.md"));
  const auto header = std::find(readme.begin(), readme.end(), "| Exit code | Meaning |");
  ASSERT_NE(header, readme.end());
  ExpectTheTablesCodes(
      CodeEntries({header, readme.end()}, std::regex("\\| ([0-9]) \\| (.*)"), std::regex("(?!)")),
      true);
}

// A link to a part of the page names a heading it has, as GitHub makes its anchors.
TEST(Readme, LinksWithinThePageReachAHeading) {
  const std::string readme = Source("README.md");
  std::set<std::string> anchors;
  for (const std::string& line : Lines(readme)) {
    if (line.rfind('#', 0) != 0) continue;
    std::string anchor;
    // Letters go to lower case, blanks become hyphens and other punctuation is dropped: "##
    // Command line: vdu" gives "command-line-vdu".
    for (const char c : line.substr(line.find(' ') + 1)) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
        anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (c == ' ') {
        anchor += '-';
      }
    }
    anchors.insert(anchor);
  }
  const std::regex link("\\]\\(#([^)]*)\\)");
  std::size_t links = 0;
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), link);
       it != std::sregex_iterator(); ++it, ++links) {
    EXPECT_TRUE(anchors.count((*it)[1])) << (*it)[0];
  }
  EXPECT_GE(links, 2u);
}

// The vdu sections: every block is an example the doc test runs, or the usage,
// which says what --help says.
TEST(Readme, VduSectionsShowOnlyExamplesThatRunAndTheUsage) {
  std::vector<std::string> blocks;  // outside the examples markers
  bool inSection = false, inMarkers = false, inBlock = false;
  for (const std::string& line : Lines(Source("README.md"))) {
    // A line starting with "## " inside a fenced block is part of the example and must not end the
    // section.
    if (!inBlock && line.rfind("## ", 0) == 0)
      inSection = line.rfind("## Command line: vdu", 0) == 0;
    if (line.rfind("### ", 0) == 0 && !inBlock) continue;
    if (!inSection) continue;
    if (line == "<!-- vdu-examples:begin -->") inMarkers = true;
    if (line == "<!-- vdu-examples:end -->") inMarkers = false;
    if (line.rfind("```", 0) == 0) {
      inBlock = !inBlock;
      // A fence toggles the state, and only an opening one outside the markers starts a new block.
      // The fence line itself is kept out of the text.
      if (inBlock && !inMarkers) blocks.emplace_back();
      continue;
    }
    if (inBlock && !inMarkers) blocks.back() += line + "\n";
  }
  std::string others;
  // The first block is expected to be the usage, so only those after it are listed in the failure
  // message.
  for (std::size_t i = 1; i < blocks.size(); ++i) others += blocks[i] + "---\n";
  ASSERT_EQ(blocks.size(), 1u) << "blocks outside the examples markers:\n" << others;

  // Each usage line, with its continuation lines, as --help gives it.
  const auto usages = [](const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : Lines(text)) {
      const std::string flat = Flat(line);
      if (flat.rfind("vdu ", 0) == 0) {
        found.push_back(flat);
      } else if (!found.empty() && !line.empty() && line[0] == ' ' && !flat.empty() &&
                 flat[0] == '[') {
        found.back() += " " + flat;
      }
    }
    return found;
  };
  const std::string usage = blocks.front();
  EXPECT_EQ(usages(usage), usages(vdu_cli::HelpText(UiLanguage::English, true)));
  ArgumentRules native;
  native.demoAvailable = true;
  const auto common = usage.find("common:");
  ASSERT_NE(common, std::string::npos);
  // From "common:" to the end of the block, each word that starts with a dash must be an option
  // Show accepts.
  std::istringstream words(usage.substr(common));
  for (std::string word; words >> word;) {
    if (word[0] == '-') {
      EXPECT_TRUE(Takes(Command::Show, word, native)) << word;
    }
  }
}

}  // namespace
