// The dialog templates as the native build reads them from the .rc sources:
// every control in template order with its number, kind, text and place.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "res/resource.h"
#include "res/text_tables.h"

namespace {

// One row of a dialog template as it should read. ExpectControls walks a table of these rows in
// step with the template's own control array, so a row's position is part of the expectation:
// moving a row fails even when its contents are right. Tab stops and style bits have no column
// because ExpectControls derives the first from the kind and checks the second alike for every
// row.
struct ExpectedControl {
  int id;  // -1: none
  ControlKind kind;
  // The Windows group mark: the control opens a group that runs up to the next control carrying
  // the mark. Auto radio buttons clear one another only within such a group, so a misplaced mark
  // would join or split the choices.
  bool group;
  const char* text;  // code page 932 for Japanese
  // Dialog units, which scale with the template's font. The two tables use different fonts, so
  // equal numbers do not mean equal pixels.
  int x, y, w, h;
};

// Row order is the template order, which in Windows is also the tab order. The group marks split
// the radio buttons into sets: 1037 opens ON/OFF, 1011 opens the four quiet modes, 1014 opens the
// three SONVERA modes, and the mark on 1008 ends that last set before the push buttons.
const ExpectedControl kSettingsEnglish[] = {
    {1000, ControlKind::Combo, false, "", 15, 5, 280, 84},
    {1037, ControlKind::AutoRadio, true, "ON", 21, 48, 26, 10},
    {1036, ControlKind::AutoRadio, false, "OFF", 129, 48, 28, 10},
    {1034, ControlKind::AutoCheckBox, false, "Saves peak power reducer setting to drive.", 15, 66,
     252, 10},
    {1011, ControlKind::AutoRadio, true, "Persistent Quiet Mode", 15, 120, 81, 10},
    {1003, ControlKind::AutoRadio, false, "Quiet Mode", 99, 120, 48, 10},
    {1004, ControlKind::AutoRadio, false, "Performance Mode", 150, 120, 72, 10},
    {1005, ControlKind::AutoRadio, false, "Standard Mode", 228, 120, 61, 10},
    {1001, ControlKind::AutoCheckBox, false, "Saves quiet drive feature settings to drive.", 15,
     177, 206, 10},
    {1014, ControlKind::AutoRadio, true, "Perfect Mode", 22, 223, 54, 10},
    {1013, ControlKind::AutoRadio, false, "Master Mode", 97, 223, 57, 10},
    {1012, ControlKind::AutoRadio, false, "Standard Mode (Default setting)", 165, 222, 117, 12},
    {1008, ControlKind::PushButton, true, "Apply", 9, 376, 40, 14},
    {1009, ControlKind::PushButton, false, "Restore Factory Default", 70, 375, 82, 14},
    {1007, ControlKind::PushButton, false, "Check setting", 175, 375, 55, 14},
    {2, ControlKind::PushButton, false, "Close", 250, 375, 40, 14},
    {-1, ControlKind::GroupBox, false, "Quiet Drive Feature (Does not affect write speeds)", 12, 84,
     280, 105},
    {-1, ControlKind::Static, true,
     "Intelligently switches between High speed setting and Low speed setting, allowing for both "
     "reduced drive operational noise and maximum performance when required.",
     22, 95, 260, 25},
    {1019, ControlKind::Static, true, "", 22, 132, 260, 43},
    {1006, ControlKind::Edit, false, "", 12, 312, 280, 59},
    {-1, ControlKind::GroupBox, false, "SONVERA (Audio CD Error Reduction)", 12, 195, 280, 112},
    {1015, ControlKind::Static, true, "", 22, 233, 260, 52},
    {-1, ControlKind::Static, true,
     "This feature allows the adjusting of how the drive handles audio CD read errors caused by "
     "dirty or scratched discs.",
     20, 206, 262, 17},
    {-1, ControlKind::GroupBox, false, "Peak Power Reducer", 12, 21, 279, 57},
    {-1, ControlKind::Static, true,
     "In the case where the PC does not supply enough power to the drive, the drive reduces its "
     "peak power to achieve a stable read/write operation.",
     15, 30, 270, 18},
    {-1, ControlKind::Static, true,
     "Note : this setting can not be saved. (The drive will go back to its default setting upon "
     "rebooting)",
     21, 286, 261, 18},
};

// Same control numbers as the English table, but places, some group marks and the order of the
// later rows differ, so neither table can stand in for the other. Text is written as code page 932
// bytes in octal escapes, which end after three digits and so cannot swallow a following letter.
// Some characters have 0x5C, the backslash, as their second byte; it must be written doubled, as
// in the bytes 224 and backslash that end the word for "function".
const ExpectedControl kSettingsJapanese[] = {
    {1000, ControlKind::Combo, false, "", 12, 5, 264, 84},
    {1037, ControlKind::AutoRadio, true, "ON", 21, 57, 25, 10},
    {1036, ControlKind::AutoRadio, false, "OFF", 111, 57, 29, 10},
    {1034, ControlKind::AutoCheckBox, false,
     "\203h\203\211\203C\203u\202\311Peak Power "
     "Reducer\220\335\222\350\202\360\225\333\221\266\202\267\202\351\201i\223d\214\271\202\360\220"
     "\330\202\301\202\304\202\340\220\335\222\350\202\360\212o\202\246\202\304\202\242\202\334\202"
     "\267\201j",
     15, 72, 255,
     10},  // ドライブにPeak Power Reducer設定を保存する（電源を切っても設定を覚えています）
    {1011, ControlKind::AutoRadio, true, "\217\355\216\236\220\303\211\271\203\202\201[\203h", 18,
     129, 60, 10},  // 常時静音モード
    {1003, ControlKind::AutoRadio, false, "\220\303\211\271\203\202\201[\203h", 87, 129, 47,
     10},  // 静音モード
    {1004, ControlKind::AutoRadio, false,
     "\203p\203t\203H\201[\203}\203\223\203X\203\202\201[\203h", 141, 129, 72,
     10},  // パフォーマンスモード
    {1005, ControlKind::AutoRadio, false, "\225W\217\200\203\202\201[\203h", 222, 129, 47,
     10},  // 標準モード
    {1001, ControlKind::AutoCheckBox, false,
     "\203h\203\211\203C\203u\202\311\220\303\211\271\220\335\222\350\202\360\225\333\221\266\202"
     "\267\202\351 "
     "\201i\223d\214\271\202\360\220\330\202\301\202\304\202\340\220\335\222\350\202\360\212o\202"
     "\246\202\304\202\242\202\334\202\267\201j",
     21, 189, 216, 10},  // ドライブに静音設定を保存する （電源を切っても設定を覚えています）
    {1014, ControlKind::AutoRadio, true, "\203p\201[\203t\203F\203N\203g\203\202\201[\203h", 28,
     233, 67, 10},  // パーフェクトモード
    {1013, ControlKind::AutoRadio, false, "\203}\203X\203^\201[\203\202\201[\203h", 113, 234, 54,
     10},  // マスターモード
    {1012, ControlKind::AutoRadio, false, "\225W\217\200\203\202\201[\203h", 196, 234, 52,
     10},  // 標準モード
    {1008, ControlKind::PushButton, true, "\220\335\222\350\202\267\202\351", 12, 384, 48,
     14},  // 設定する
    {1009, ControlKind::PushButton, false,
     "\217o\211\327\216\236\202\314\220\335\222\350\202\311\226\337\202\267", 69, 384, 68,
     14},  // 出荷時の設定に戻す
    {1007, ControlKind::PushButton, false,
     "\214\273\215\335\202\314\220\335\222\350\202\360\212m\224F\202\267\202\351", 147, 384, 72,
     14},  // 現在の設定を確認する
    {2, ControlKind::PushButton, false, "\225\302\202\266\202\351", 228, 384, 48, 14},  // 閉じる
    {-1, ControlKind::GroupBox, false,
     "\203A\203h\203o\203\223\203X\203h\220\303\211\271\213@\224\\\202\314\220\335\222\350 "
     "\201i\217\221\202\253\215\236\202\335\221\254\223x\202\311\202\315\211e\213\277\202\265\202"
     "\334\202\271\202\361\201j",
     12, 96, 264, 108},  // アドバンスド静音機能の設定 （書き込み速度には影響しません）
    {-1, ControlKind::GroupBox, true,
     "SONVERA \201i\211\271\212yCD\203G\203\211\201[\222\341\214\270\213@\224\\\201j", 12, 210, 264,
     106},  // SONVERA （音楽CDエラー低減機能）
    {1006, ControlKind::Edit, false, "", 12, 321, 264, 60},
    {-1, ControlKind::Static, true,
     "\220\303\211\271\211\273\202\306\215\202\221\254\202\310\223\307\202\335\217o\202\265\202\360"
     "\227\274\227\247\202\263\202\271\202\351\202\275\202\337\201A\216g\227p\203V\201["
     "\203\223\202\311\211\236\202\266\202\304\216\251\223\256\223I\202\311\203f\203B\203X\203N\202"
     "\314\211\361\223]"
     "\221\254\223x\202\360\217\343\202\260\202\275\202\350\211\272\202\260\202\275\202\350\202\267"
     "\202\351\213@\224\\\202\305\202\267\201B",
     20, 108, 235,
     20},  // 静音化と高速な読み出しを両立させるため、使用シーンに応じて自動的にディスクの回転速度を上げたり下げたりする機能です。
    {1019, ControlKind::Static, true, "", 25, 144, 225, 42},
    {1015, ControlKind::Static, true, "", 20, 248, 235, 49},
    {-1, ControlKind::Static, true,
     "\211\271\212yCD\202\360\223\307\202\335\216\346\202\351\215\333\202\311\224\255\220\266\202"
     "\267\202\351\203\212\201[\203h\203G\203\211\201["
     "\202\314\210\265\202\242\202\360\222\262\220\256\202\305\202\253\202\351\213@"
     "\224\\\202\305\202\267\201B",
     20, 221, 222, 8},  // 音楽CDを読み取る際に発生するリードエラーの扱いを調整できる機能です。
    {-1, ControlKind::GroupBox, false, "Peak Power Reducer", 12, 24, 264, 63},
    {-1, ControlKind::Static, true,
     "\203h\203\211\203C\203u\202\314\213L\230^"
     "\215\304\220\266\216\236\202\311\217\301\224\357\202\267\202\351\223d\227\254\202\360\227}"
     "\202\246\201A\223d\214\271\202\311\227]"
     "\227T\202\314\202\310\202\242PC\212\302\213\253\202\305\202\314\223\256\215\354\202\360\202"
     "\346\202\350\210\300\222\350\202\263\202\271\202\334\202\267\201B",
     18, 33, 243,
     18},  // ドライブの記録再生時に消費する電流を抑え、電源に余裕のないPC環境での動作をより安定させます。
    {-1, ControlKind::Static, true,
     "\222\215\201jSONVERA\202\314\220\335\222\350\202\315\225\333\221\266\202\305\202\253\202\334"
     "\202\271\202\361\201i\223d\214\271\202\360\220\330\202\351\202\306\225W\217\200\203\202\201["
     "\203h\202\311\226\337\202\350\202\334\202\267\201j",
     21, 303, 240, 8},  // 注）SONVERAの設定は保存できません（電源を切ると標準モードに戻ります）
};

// Windows style bits.
constexpr std::uint32_t kWsPopup = 0x80000000u, kWsChild = 0x40000000u, kWsVisible = 0x10000000u,
                        kWsCaption = 0x00C00000u, kWsBorder = 0x00800000u, kWsSysMenu = 0x00080000u,
                        kWsVScroll = 0x00200000u, kWsHScroll = 0x00100000u,
                        kWsMinimizeBox = 0x00020000u, kWsMaximizeBox = 0x00010000u,
                        kDsSetFont = 0x40u, kDsModalFrame = 0x80u, kDsCenter = 0x800u,
                        kWsExAppWindow = 0x00040000u;
// Works out to 0x80C800C0. The caption value 0x00C00000 already contains the border bit
// 0x00800000, so the border needs no separate mention.
constexpr std::uint32_t kDialogStyle =
    kWsPopup | kWsCaption | kWsSysMenu | kDsModalFrame | kDsSetFont;
// The drop-down list value 3 is one choice in a small type field, not two independent flags, so
// test it by comparing the field and not by checking single bits.
constexpr std::uint32_t kCbsDropDownList = 0x3u, kCbsSort = 0x100u;
// Edit styles sit in the low 16 bits, whose meaning depends on the control class. The same bit
// stands for something else on a button or a combo box.
constexpr std::uint32_t kEsMultiline = 0x4u, kEsAutoVScroll = 0x40u, kEsAutoHScroll = 0x80u,
                        kEsReadOnly = 0x800u, kEsWantReturn = 0x1000u;
// For buttons the low four bits hold a type number, and 1 is the default push button; a plain push
// button has 0 there.
constexpr std::uint32_t kBsDefPushButton = 0x1u, kSsNoPrefix = 0x80u;

// Looks up a template that the test cannot do without. It returns a reference, so a gtest ASSERT,
// which needs a void function, cannot be used here; an exception ends the calling test instead and
// gtest reports it as a failure.
const DialogTemplateInfo& Template(int id, UiLanguage language) {
  const DialogTemplateInfo* dialog = FindDialogTemplate(id, language);
  if (dialog == nullptr) throw std::runtime_error("template missing");
  return *dialog;
}

// Compares a whole template with its table, row by row. Call it last in a test: a failed ASSERT
// here returns from this helper only, and the caller would carry on with its next statement.
void ExpectControls(const DialogTemplateInfo& dialog, const ExpectedControl* expected,
                    std::size_t count) {
  // Must come before the loop and must be fatal. With a template shorter than the table, the loop
  // would read past the end of the template's control array.
  ASSERT_EQ(dialog.controlCount, count);
  for (std::size_t i = 0; i < count; ++i) {
    const ControlInfo& actual = dialog.controls[i];
    const ExpectedControl& want = expected[i];
    // Adds the row to each failure message below. It counts from 1, so index 0 shows as control
    // #1.
    SCOPED_TRACE("control #" + std::to_string(i + 1));
    EXPECT_EQ(actual.id, want.id);
    EXPECT_EQ(actual.kind, want.kind);
    EXPECT_EQ(actual.group, want.group);
    // Wrapped in strings to compare the characters; EXPECT_EQ on two char pointers would compare
    // addresses. Neither side may be null, so controls without text need an empty string.
    EXPECT_EQ(std::string(actual.text), std::string(want.text));
    EXPECT_EQ(actual.x, want.x);
    EXPECT_EQ(actual.y, want.y);
    EXPECT_EQ(actual.w, want.w);
    EXPECT_EQ(actual.h, want.h);
    // Masks out the two bits shared by all controls and ignores the rest, since the other bits
    // vary with the kind. Both must be set; one alone fails.
    EXPECT_EQ(actual.style & (kWsChild | kWsVisible), kWsChild | kWsVisible);
    // Tab stops: the combo, radio buttons, check boxes and push buttons only.
    const bool tabStop = want.kind == ControlKind::Combo || want.kind == ControlKind::AutoRadio ||
                         want.kind == ControlKind::AutoCheckBox ||
                         want.kind == ControlKind::PushButton;
    // Checked in both directions: an edit, static or group box that gains a tab stop fails just as
    // a push button that loses one does.
    EXPECT_EQ(actual.tabStop, tabStop);
  }
}

// Returns the first control with the given number, or null. Controls without a number all carry
// -1, so a search for -1 would yield just the first of them; pass real numbers only. The pointer
// refers into the template's array and is not to be freed.
const ControlInfo* FindControl(const DialogTemplateInfo& dialog, int id) {
  for (std::size_t i = 0; i < dialog.controlCount; ++i) {
    if (dialog.controls[i].id == id) return &dialog.controls[i];
  }
  return nullptr;
}

// Checks the frame of the dialog first and then hands the controls to ExpectControls. The frame
// checks are non-fatal, so a wrong font or size still leaves the control comparison to run.
TEST(Templates, SettingsDialogEnglish) {
  const DialogTemplateInfo& dialog = Template(IDD_SETTINGS_DIALOG, UiLanguage::English);
  EXPECT_STREQ(dialog.caption, "Vantora BD Drive Utility");
  EXPECT_STREQ(dialog.fontName, "Verdana");
  EXPECT_EQ(dialog.fontPoints, 8);
  EXPECT_EQ(dialog.fontWeight, 400);
  EXPECT_EQ(dialog.fontCharset, 0);
  EXPECT_EQ(dialog.x, 0);
  EXPECT_EQ(dialog.y, 0);
  EXPECT_EQ(dialog.w, 303);
  EXPECT_EQ(dialog.h, 393);
  // The count comes from the array itself, so adding or removing a row needs no second edit.
  ExpectControls(dialog, kSettingsEnglish, std::size(kSettingsEnglish));
}

// Same steps as the English test. The expected strings use hex escapes, which have no length limit
// and take in each hex digit that follows. The literals are therefore cut wherever the next
// character is a letter such as C, e, B or b: "\x83" followed by "C" gives two bytes, while
// writing them together would make one oversized escape.
TEST(Templates, SettingsDialogJapanese) {
  const DialogTemplateInfo& dialog = Template(IDD_SETTINGS_DIALOG, UiLanguage::Japanese);
  // "VantoraBDドライブユーティリティ"
  EXPECT_STREQ(dialog.caption,
               "VantoraBD\x83h\x83\x89\x83"
               "C\x83u\x83\x86\x81[\x83"
               "e\x83"
               "B\x83\x8a\x83"
               "e"
               "\x83"
               "B");
  // "ＭＳ Ｐゴシック"
  EXPECT_STREQ(dialog.fontName,
               "\x82l\x82r \x82o\x83S\x83V\x83"
               "b\x83N");
  EXPECT_EQ(dialog.fontPoints, 9);
  EXPECT_EQ(dialog.fontWeight, 400);
  EXPECT_EQ(dialog.fontCharset, 128);  // SHIFTJIS_CHARSET
  EXPECT_EQ(dialog.x, 0);
  EXPECT_EQ(dialog.y, 0);
  // Narrower and taller than the English dialog, 287 by 403 against 303 by 393, so sizes have to
  // be checked per language.
  EXPECT_EQ(dialog.w, 287);
  EXPECT_EQ(dialog.h, 403);
  ExpectControls(dialog, kSettingsJapanese, std::size(kSettingsJapanese));
}

// Covers the style bits that the control tables leave out. Both languages must agree on them, so
// one set of expectations runs over each template in turn.
TEST(Templates, SettingsDialogStylesInBothLanguages) {
  for (UiLanguage language : {UiLanguage::English, UiLanguage::Japanese}) {
    const DialogTemplateInfo& dialog = Template(IDD_SETTINGS_DIALOG, language);
    // An exact comparison, 0x90C800C0, so an extra bit fails as well as a missing one.
    EXPECT_EQ(dialog.style, kDialogStyle | kWsVisible);
    // These bits are already excluded by the exact match; naming them apart makes a failure say
    // which kind of bit crept in. On a dialog 0x00020000 and 0x00010000 mean the minimize and
    // maximize boxes, while on a child control Windows reads the same bits as group and tab stop.
    EXPECT_EQ(dialog.style & (kWsMinimizeBox | kWsMaximizeBox | kDsCenter), 0u);
    EXPECT_EQ(dialog.exStyle, kWsExAppWindow);

    const ControlInfo* combo = FindControl(dialog, IDC_DRIVE_LIST);
    // Fatal because the next lines dereference the pointer. It also leaves the loop, so a language
    // later in the list is not checked after such a failure.
    ASSERT_NE(combo, nullptr);
    // The low half holds the combo box's own styles and must equal 0x103 exactly. The general
    // window bits lie in the upper half and are tested separately.
    EXPECT_EQ(combo->style & 0xFFFFu, kCbsDropDownList | kCbsSort);
    EXPECT_NE(combo->style & kWsVScroll, 0u);
    // For a drop-down combo the template height includes the opened list, so 84 is not the height
    // of the closed box.
    EXPECT_EQ(combo->h, 84);

    const ControlInfo* log = FindControl(dialog, IDC_STATUS_LOG);
    ASSERT_NE(log, nullptr);
    // The five edit styles add up to 0x18C4. Read-only belongs to the exact match, so losing it
    // would fail here.
    EXPECT_EQ(log->style & 0xFFFFu,
              kEsMultiline | kEsReadOnly | kEsAutoVScroll | kEsAutoHScroll | kEsWantReturn);
    EXPECT_NE(log->style & kWsVScroll, 0u);
    EXPECT_NE(log->style & kWsBorder, 0u);
    // The edit scrolls sideways by itself through its auto-scroll style but must show no
    // horizontal bar; only the vertical one is expected.
    EXPECT_EQ(log->style & kWsHScroll, 0u);

    // No push button is the default button.
    for (std::size_t i = 0; i < dialog.controlCount; ++i) {
      const ControlInfo& control = dialog.controls[i];
      if (control.kind == ControlKind::PushButton) {
        // Compares the type field alone: 0 is a plain push button and 1 would be the default one.
        // The control number is added because no trace names the row in this loop.
        EXPECT_EQ(control.style & 0xFu, 0u) << "control " << control.id;
      }
      // The descriptions are left-aligned statics.
      if (control.id == IDC_QUIET_DESC || control.id == IDC_SONVERA_DESC) {
        // The low five bits of a static hold its type, and left-aligned text is type 0. Centered
        // or right-aligned text would give 1 or 2.
        EXPECT_EQ(control.style & 0x1Fu, 0u);
      }
    }
  }
}

// The values of the version dialog that differ by language. What both share, such as the control
// order, the icon's rectangle and the button's size, is written directly in the test.
struct VersionCase {
  UiLanguage language;
  const char* caption;
  const char* fontName;
  int fontPoints, fontWeight, fontCharset, w, h;
  const char* title;
  // Only widths vary for the two text lines, because their left edge, top and height are the same
  // in both languages; the button varies in position but not in size.
  int titleW, copyrightW, okX, okY;
};

// The Japanese row expects weight 0 and character set 0, unlike the Japanese settings dialog with
// 400 and 128, so those values must not be carried over from one dialog to the other.
const VersionCase kVersionCases[] = {
    {UiLanguage::English, "Vantora BD Drive Utility Version Information", "Verdana", 8, 400, 0, 247,
     55, "Vantora BD Drive Utility Version 1.05", 145, 206, 190, 7},
    // "VantoraBDドライブユーティリティのﾊﾞｰｼﾞｮﾝ情報", "ＭＳ Ｐゴシック",
    // "VantoraBDドライブユーティリティ version 1.05"
    {UiLanguage::Japanese,
     "VantoraBD\x83h\x83\x89\x83"
     "C\x83u\x83\x86\x81[\x83"
     "e\x83"
     "B\x83\x8a\x83"
     "e\x83"
     "B"
     "\x82\xcc\xca\xde\xb0\xbc\xde\xae\xdd\x8f\xee\x95\xf1",
     "\x82l\x82r \x82o\x83S\x83V\x83"
     "b\x83N",
     9, 0, 0, 254, 56,
     "VantoraBD\x83h\x83\x89\x83"
     "C\x83u\x83\x86\x81[\x83"
     "e\x83"
     "B\x83\x8a\x83"
     "e\x83"
     "B"
     " version 1.05",
     150, 188, 195, 5},
};

TEST(Templates, VersionDialogInBothLanguages) {
  for (const VersionCase& c : kVersionCases) {
    const DialogTemplateInfo& dialog = Template(IDD_VERSION_DIALOG, c.language);
    // Tells the two passes apart in failure output. The trace shows the caption as found, not as
    // expected.
    SCOPED_TRACE(dialog.caption);
    EXPECT_STREQ(dialog.caption, c.caption);
    EXPECT_STREQ(dialog.fontName, c.fontName);
    EXPECT_EQ(dialog.fontPoints, c.fontPoints);
    EXPECT_EQ(dialog.fontWeight, c.fontWeight);
    EXPECT_EQ(dialog.fontCharset, c.fontCharset);
    // The visible bit is absent here, whereas the settings dialog has it.
    EXPECT_EQ(dialog.style, kDialogStyle);
    EXPECT_EQ(dialog.exStyle, 0u);
    EXPECT_EQ(dialog.x, 0);
    EXPECT_EQ(dialog.y, 0);
    EXPECT_EQ(dialog.w, c.w);
    EXPECT_EQ(dialog.h, c.h);
    // Fatal, since the lines below index the array up to 3 without further checks.
    ASSERT_EQ(dialog.controlCount, 4u);

    const ControlInfo& icon = dialog.controls[0];
    EXPECT_EQ(icon.kind, ControlKind::Icon);
    EXPECT_EQ(icon.iconId, IDI_APP_ICON);
    EXPECT_EQ(icon.id, -1);
    // The four numbers are compared as one vector, so a mismatch prints the full rectangle and not
    // just one coordinate.
    EXPECT_EQ(std::vector<int>({icon.x, icon.y, icon.w, icon.h}),
              std::vector<int>({11, 17, 20, 20}));

    const ControlInfo& title = dialog.controls[1];
    EXPECT_EQ(title.kind, ControlKind::Static);
    EXPECT_STREQ(title.text, c.title);
    EXPECT_TRUE(title.group);
    // Without this bit a static control treats an ampersand as a mark to underline the next letter
    // instead of showing it.
    EXPECT_NE(title.style & kSsNoPrefix, 0u);
    EXPECT_EQ(std::vector<int>({title.x, title.y, title.w, title.h}),
              std::vector<int>({40, 10, c.titleW, 8}));

    const ControlInfo& copyright = dialog.controls[2];
    EXPECT_EQ(copyright.kind, ControlKind::Static);
    EXPECT_TRUE(copyright.group);
    // Only the word is looked for, so the rest of the line may change without touching this test;
    // its rectangle is still fixed below.
    EXPECT_NE(std::string(copyright.text).find("Copyright"), std::string::npos);
    EXPECT_EQ(std::vector<int>({copyright.x, copyright.y, copyright.w, copyright.h}),
              std::vector<int>({40, 25, c.copyrightW, 8}));

    const ControlInfo& ok = dialog.controls[3];
    // Number 1 is the Windows IDOK value, the command a dialog sends when Enter is pressed.
    EXPECT_EQ(ok.id, 1);
    EXPECT_EQ(ok.kind, ControlKind::PushButton);
    // The opposite of the settings dialog, where each push button must have type 0.
    EXPECT_EQ(ok.style & 0xFu, kBsDefPushButton);
    EXPECT_TRUE(ok.group);
    EXPECT_TRUE(ok.tabStop);
    EXPECT_STREQ(ok.text, "OK");
    EXPECT_EQ(std::vector<int>({ok.x, ok.y, ok.w, ok.h}), std::vector<int>({c.okX, c.okY, 50, 14}));
  }
}

// A failed lookup must give null and not some fallback template, because Template recognizes a
// missing one by that null. Zero and a negative number are tried as well as an ordinary positive
// one.
TEST(Templates, UnknownTemplatesAreAbsent) {
  EXPECT_EQ(FindDialogTemplate(101, UiLanguage::English), nullptr);
  EXPECT_EQ(FindDialogTemplate(0, UiLanguage::Japanese), nullptr);
  EXPECT_EQ(FindDialogTemplate(-1, UiLanguage::English), nullptr);
}

}  // namespace
