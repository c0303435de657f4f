// vdu's output: texts by number, the status lines, and the run's result as
// text or as one JSON document.
#include <algorithm>
#include <string>
#include <vector>

#include "cli/run.h"
#include "res/resource.h"
#include "res/utf8_texts.h"
#include "settings/rules.h"
#include "vdu_build.h"

namespace vdu_cli {

namespace {

constexpr int kJsonFormatVersion = 1;

bool WritesSettings(Command command) {
  return command == Command::Set || command == Command::Restore;
}

}  // namespace

std::string Text(std::uint32_t id, UiLanguage language) {
  const char* text = FindUtf8Text(id, language);
  // An unknown id gives an empty text, as a std::string must not be built from a null pointer.
  return text != nullptr ? text : "";
}

// Only the pattern is scanned, so a "%1" inside an inserted value stays as it is. A placeholder
// without a value vanishes and other percent signs are copied: with the one value "E:", "%1%2 5%"
// becomes "E: 5%".
std::string Format(std::uint32_t id, UiLanguage language, const std::vector<std::string>& values) {
  const std::string pattern = Text(id, language);
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
        pattern[i + 1] <= '3') {
      const auto index = static_cast<std::size_t>(pattern[i + 1] - '1');
      if (index < values.size()) out += values[index];
      ++i;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

std::string PlainLines(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the '\r' of a pair is dropped; its '\n' is copied on the next turn, and a lone '\r' is
    // kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// A final line end opens no further line, but an empty line in the middle is kept: "a\n\nb\n"
// gives "a", "" and "b". An empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::size_t DisplayWidth(const std::string& utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte tells the character's length: 0xC3 is below 0xE0, so two bytes and one column;
    // 0xE3 is below 0xF0, so three bytes and two columns. The steps land on lead bytes only in
    // valid UTF-8.
    const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    width += bytes >= 3 ? 2 : 1;
    i += bytes;
  }
  return width;
}

void CliStatus::Append(std::uint32_t id) {
  // Their wording names the dialog's Apply button; the command line tells
  // the same in a line of its own.
  if (id == IDS_DISC_PRESENT || id == IDS_WRITER_BUSY || id == IDS_NO_RIGHTS) return;
  ids_.push_back(id);
}

// Texts are looked up here, not in Append, so the language is chosen at output. One text may give
// several lines, as they are joined before the split.
std::vector<std::string> CliStatus::Lines(UiLanguage language) const {
  std::string text;
  for (std::uint32_t id : ids_) text += Text(id, language);
  return SplitLines(PlainLines(text));
}

// A value stays null where its setting is not offered, which keeps a Peak Power Reducer that is
// off apart from one that cannot be set.
Json SettingsJson(const std::uint8_t* image) {
  const core::PanelOffer offer = core::PanelOfferOf(image, "");
  Json peak = {{"offered", offer.peakPower}, {"value", nullptr}};
  if (offer.peakPower) peak["value"] = offer.peakPowerOn ? "on" : "off";
  Json quiet = {{"offered", offer.quietModes}, {"value", nullptr}};
  // No mode while Peak Power Reducer holds the feature, as the report says.
  if (core::QuietWriteRule(offer, core::PeakPowerChange::Unchanged) == core::QuietWrite::Allowed)
    quiet["value"] = QuietModeName(image[kImageQuietMode]);
  Json readError = {{"offered", offer.readErrorMode}, {"value", nullptr}};
  if (offer.readErrorMode)
    readError["value"] = ReadErrorModeName(core::ReadErrorModeOfImage(image));
  return {{"peak_power_reducer", peak}, {"quiet_mode", quiet}, {"read_error_mode", readError}};
}

std::string ProgramVersion() { return VDU_VERSION_TEXT; }

std::string VersionText() {
  std::string banner = VDU_VERSION_BANNER;
  if (!banner.empty() && banner.back() == '\n') banner.pop_back();
  return banner;
}

// Returns the code so that a caller can fail and return in one statement. A later failure replaces
// the earlier one; Await clears error_ and exit_ before it tries again.
int Run::Fail(int code, std::uint32_t text, const std::vector<std::string>& values) {
  error_ = Format(text, language_, values);
  exit_ = code;
  return code;
}

void Run::Note(std::uint32_t text, const std::vector<std::string>& values) {
  notes_.push_back(Format(text, language_, values));
}

// Text written live is not kept in notes_, or Print would show it a second time.
void Run::Progress(std::uint32_t text, const std::vector<std::string>& values) {
  if (live_ == nullptr) {
    Note(text, values);
    return;
  }
  live_->Err("vdu: " + Format(text, language_, values) + "\n");
}

int Run::Say(const std::string& text) {
  messages_ = SplitLines(text);
  return kExitDone;
}

Json Run::DriveJson() const {
  Json drive;
  // On a const JSON object operator[] needs a key that exists, so contains is asked first.
  for (const char* key : {"device", "vendor", "product", "revision"}) {
    if (fields_.contains(key)) drive[key] = fields_[key];
  }
  drive["exit_code"] = exit_;
  if (WritesSettings(invocation_.command)) drive["changed"] = changed_;
  Json messages(messages_);
  if (!error_.empty()) messages.push_back(error_);
  drive["messages"] = messages;
  drive["settings"] = fields_.contains("settings") ? fields_["settings"] : Json(nullptr);
  drive["results"] = fields_.contains("results") ? fields_["results"] : Json::array();
  return drive;
}

// Notes and errors go to standard error in both modes, before the output; JSON repeats them in
// "messages".
void Run::Print(CliOutput& output) const {
  std::string err;
  for (const std::string& line : notes_) err += "vdu: " + line + "\n";
  for (const std::string& line : errors_) err += "vdu: " + line + "\n";
  if (!error_.empty()) err += "vdu: " + error_ + "\n";
  if (!err.empty()) output.Err(err);
  if (!invocation_.json) {
    std::string out;
    for (const std::string& line : messages_) out += line + "\n";
    if (!out.empty()) output.Out(out);
    return;
  }
  Json json;
  json["json_format_version"] = kJsonFormatVersion;
  json["program"] = {{"name", "vdu"}, {"version", ProgramVersion()}};
  json["argv"] = argv_;
  json["command"] = command_;
  json["exit_code"] = exit_;
  if (WritesSettings(invocation_.command)) {
    json["dry_run"] = invocation_.dryRun;
    json["changed"] = changed_;
  }
  std::vector<std::string> lines = notes_;
  lines.insert(lines.end(), messages_.begin(), messages_.end());
  lines.insert(lines.end(), errors_.begin(), errors_.end());
  Json messages(lines);
  if (!error_.empty()) messages.push_back(error_);
  json["messages"] = messages;
  // Comes last, so a field named like a key set above would replace that key's value.
  for (const auto& [key, value] : fields_.items()) json[key] = value;
  // With the replace handler invalid UTF-8, which argv_ may hold, comes out as U+FFFD; the default
  // handler would throw.
  output.Out(json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

}  // namespace vdu_cli
