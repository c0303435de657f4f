/*
 * Looks texts up by the UI language, held in one process-wide atomic, and derives the system's
 * language from the locale environment.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/strings.h"
#include "res/text_tables.h"

namespace {
std::atomic<UiLanguage> g_language{UiLanguage::English};
}  // namespace

std::string LoadText(std::uint32_t id) {
  const TextEntry* entry = FindTextEntry(id, g_language.load());
  if (entry == nullptr) return std::string();
  return std::string(entry->text, entry->length);
}

void SetUiLanguage(UiLanguage language) { g_language.store(language); }

UiLanguage CurrentUiLanguage() { return g_language.load(); }

UiLanguage SystemUiLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset. The first one set decides: LC_ALL=C with LANG=ja_JP.UTF-8
    // gives English.
    if (value == nullptr || *value == '\0') continue;
    return std::strncmp(value, "ja", 2) == 0 ? UiLanguage::Japanese : UiLanguage::English;
  }
  return UiLanguage::English;
}
