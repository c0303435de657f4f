#include <windows.h>

#include "platform/strings.h"

std::string LoadText(std::uint32_t id) {
  // With a zero buffer size LoadStringW hands out the resource's own
  // characters, so no text is ever cut short. The resource loader has already
  // picked the copy in the user's interface language.
  const wchar_t* wide = nullptr;
  const int length = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(id),
                                 reinterpret_cast<LPWSTR>(&wide), 0);
  if (length <= 0 || wide == nullptr) return std::string();
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, length, text.data(), bytes, nullptr, nullptr);
  return text;
}

// The resource loader follows the user's interface language on its own.
void SetUiLanguage(UiLanguage /*language*/) {}

UiLanguage SystemUiLanguage() { return CurrentUiLanguage(); }

UiLanguage CurrentUiLanguage() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? UiLanguage::Japanese
                                                                    : UiLanguage::English;
}
