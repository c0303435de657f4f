// The string tables and dialog templates of the .rc sources, as the native
// build sees them. Generated at build time from res/*.rc by tools/rc_texts.py;
// texts are ANSI bytes (code page 932 for Japanese).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/strings.h"

struct TextEntry {
  std::uint32_t id;
  const char* text;    // zero-terminated
  std::size_t length;  // bytes, without the terminator
};

enum class ControlKind : std::uint8_t {
  PushButton,  // BS_PUSHBUTTON or BS_DEFPUSHBUTTON (see style)
  AutoRadio,
  AutoCheckBox,
  Combo,
  Edit,
  Static,
  GroupBox,
  Icon,  // SS_ICON static; the icon's resource number is in iconId
};

struct ControlInfo {
  int id;  // -1 for controls without a number
  ControlKind kind;
  bool group;    // WS_GROUP
  bool tabStop;  // WS_TABSTOP
  const char* text;
  int x, y, w, h;  // dialog units
  std::uint32_t style;
  std::uint32_t exStyle;
  int iconId;
};

struct DialogTemplateInfo {
  int templateId;
  UiLanguage language;
  const char* caption;
  const char* fontName;
  int fontPoints;
  int fontWeight;
  int fontItalic;
  int fontCharset;
  int x, y, w, h;
  std::uint32_t style;
  std::uint32_t exStyle;
  const ControlInfo* controls;  // in template order
  std::size_t controlCount;
};

// nullptr when the table has no such number.
const char* FindText(std::uint32_t id, UiLanguage language);
const TextEntry* FindTextEntry(std::uint32_t id, UiLanguage language);
// Every string of one language, by ascending number.
std::span<const TextEntry> AllTexts(UiLanguage language);
// nullptr when there is no such template in that language.
const DialogTemplateInfo* FindDialogTemplate(int templateId, UiLanguage language);
