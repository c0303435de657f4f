// Texts by string number, in the user's interface language, as ANSI bytes
// (code page 932 for Japanese).
#pragma once

#include <cstdint>
#include <string>

// The empty text when the table has no such number.
std::string LoadText(std::uint32_t id);

enum class UiLanguage { English, Japanese };
// Native builds only: the language the next loads use (English by default).
void SetUiLanguage(UiLanguage language);
UiLanguage CurrentUiLanguage();
// The language the system's settings ask for, as a console program sees it:
// Windows' interface language; elsewhere LC_ALL, LC_MESSAGES and LANG, the
// first that is set, Japanese when it begins with "ja".
UiLanguage SystemUiLanguage();
