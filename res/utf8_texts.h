// The string tables as UTF-8, for the command line, which writes UTF-8 in
// either language whatever the system's code page. Generated at build time
// from res/*.rc by tools/rc_texts.py --utf8.
#pragma once

#include <cstdint>

#include "platform/strings.h"

struct Utf8Text {
  std::uint32_t id;
  const char* text;
};

// nullptr when the table has no such number.
const char* FindUtf8Text(std::uint32_t id, UiLanguage language);
