// The string table as the program loads it: every number in both languages,
// byte for byte, with the Japanese texts in code page 932.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/strings.h"
#include "res/resource.h"
#include "res/text_tables.h"

namespace {

// One string number with the text expected in each language.
// EveryNumberLoadsExactlyInBothLanguages compares the texts and TableHoldsExactlyTheUsedNumbers
// the set of numbers, so a string that is added, removed or reworded in the program needs its row
// changed here too.
struct ExpectedText {
  std::uint32_t id;
  // Line breaks are part of the text, and their order matters: CR LF (\015\012) in the status
  // texts, but LF CR (\012\015) after the heading of a description.
  const char* english;
  // The second byte of a double-byte character may be an ASCII code. In row 107, "\224\\" is one
  // character, bytes 0x94 0x5C, and the "[" in "\201[" is likewise half of one. Octal escapes end
  // after three digits, so "\203C" is two bytes; a hexadecimal escape would take the C as a
  // further digit.
  const char* japanese;  // code page 932
};

// The whole table. The Japanese texts are shown in a comment above their bytes.
const ExpectedText kTable[] = {
    {101, "Vantora BD Drive Utility Version(&A)...",
     // VantoraBDドライブユーティリティのﾊﾞｰｼﾞｮﾝ情報(&A)...
     "VantoraBD\203h\203\211\203C\203u\203\206\201["
     "\203e\203B\203\212\203e\203B\202\314\312\336\260\274\336\256\335\217\356\225\361(&A)..."},
    {102, "Target is not found",
     // 対応ドライブが接続されていません
     "\221\316\211\236\203h\203\211\203C\203u\202\252\220\332\221\261\202\263\202\352\202\304\202"
     "\242\202\334\202\271\202\361"},
    {103, "Current drive setting",
     // 【現在のドライブの設定】
     "\201y\214\273\215\335\202\314\203h\203\211\203C\203u\202\314\220\335\222\350\201z"},
    {107, "This function is not supported",
     // この機能には対応していない機種です
     "\202\261\202\314\213@"
     "\224\\\202\311\202\315\221\316\211\236\202\265\202\304\202\242\202\310\202\242\213@"
     "\216\355\202\305\202\267"},
    {108, "Quiet drive function : ",
     // アドバンスド静音機能の設定 ：
     "\203A\203h\203o\203\223\203X\203h\220\303\211\271\213@\224\\\202\314\220\335\222\350 \201F "},
    {109, "Standard Mode",
     // 標準モード
     "\225W\217\200\203\202\201[\203h"},
    {110, "Performance Mode",
     // パフォーマンスモード
     "\203p\203t\203H\201[\203}\203\223\203X\203\202\201[\203h"},
    {111, "Quiet Mode",
     // 静音モード
     "\220\303\211\271\203\202\201[\203h"},
    {112, "\015\012",
     //
     "\015\012"},
    {116, "cannot get OS type",
     // 不明なOSです
     "\225s\226\276\202\310OS\202\305\202\267"},
    {117,
     "A disc is in a drive or setting up a disc now.\015\012Please take out disc and push the "
     "\"Apply\" button again.",
     // ドライブにディスクが入っています。
     // ディスクを取り出してから、もう一度、【設定する】ボタンを押してください
     "\203h\203\211\203C\203u\202\311\203f\203B\203X\203N\202\252\223\374\202\301\202\304\202\242"
     "\202\334\202\267\201B\015\012\203f\203B\203X\203N\202\360\216\346\202\350\217o\202\265\202"
     "\304\202\251\202\347\201A\202\340\202\244\210\352\223x\201A\201y\220\335\222\350\202\267\202"
     "\351\201z\203{\203^\203\223\202\360\211\237\202\265\202\304\202\255\202\276\202\263\202\242"},
    {118, "device open failed",
     // デバイスのオープンに失敗しました
     "\203f\203o\203C\203X\202\314\203I\201["
     "\203v\203\223\202\311\216\270\224s\202\265\202\334\202\265\202\275"},
    {119, "complete",
     // 設定しました
     "\220\335\222\350\202\265\202\334\202\265\202\275"},
    {120, "unexpected error",
     // 予期せぬエラーです。
     "\227\\\212\372\202\271\202\312\203G\203\211\201[\202\305\202\267\201B"},
    {121, "default setting",
     // 出荷時の設定に戻しました
     "\217o\211\327\216\236\202\314\220\335\222\350\202\311\226\337\202\265\202\334\202\265\202"
     "\275"},
    {124, "SONVERA : ",
     // SONVERA ：
     "SONVERA \201F "},
    {127,
     "[Standard Mode (Default setting)]\012\015If an Audio CD read error which cannot be corrected "
     "by a CD unique error correcting system (CIRC) occurs, the drive interpolates the data and "
     "drive operation will continue.",
     // 【標準モード】
     // 工場出荷時の設定です。音楽CD読み取り中、傷や汚れによってCD固有のエラー訂正システム(CIRC)でも補正しきれないリードエラーが発生した場合、データの補間をして読み取り動作を継続します。
     "\201y\225W\217\200\203\202\201["
     "\203h\201z\012\015\215H\217\352\217o\211\327\216\236\202\314\220\335\222\350\202\305\202\267"
     "\201B\211\271\212yCD\223\307\202\335\216\346\202\350\222\206\201A\217\235\202\342\211\230\202"
     "\352\202\311\202\346\202\301\202\304CD\214\305\227L\202\314\203G\203\211\201["
     "\222\371\220\263\203V\203X\203e\203\200(CIRC)"
     "\202\305\202\340\225\342\220\263\202\265\202\253\202\352\202\310\202\242\203\212\201["
     "\203h\203G\203\211\201["
     "\202\252\224\255\220\266\202\265\202\275\217\352\215\207\201A\203f\201[\203^"
     "\202\314\225\342\212\324\202\360\202\265\202\304\223\307\202\335\216\346\202\350\223\256\215"
     "\354\202\360\214p\221\261\202\265\202\334\202\267\201B"},
    {128,
     "[Master Mode]\012\015If an Audio CD read error which cannot be corrected by a CD unique "
     "error correcting system (CIRC) occurs, the drive will change its parameters and attempt to "
     "re-read the read error. However, if determined it can not be overcome, the drive "
     "interpolates the data and drive operation will continue.",
     // 【マスターモード】
     // 音楽CD読み取り中、傷や汚れによってCD固有のエラー訂正システム(CIRC)でも補正しきれないリードエラーが発生した場合、設定変更を行い、リトライして再度読み取りを行います。一定回数行って読み取り不可能と判断した場合、データの補間をして読み取り動作を継続します。
     "\201y\203}\203X\203^\201[\203\202\201["
     "\203h\201z\012\015\211\271\212yCD\223\307\202\335\216\346\202\350\222\206\201A\217\235\202"
     "\342\211\230\202\352\202\311\202\346\202\301\202\304CD\214\305\227L\202\314\203G\203\211\201["
     "\222\371\220\263\203V\203X\203e\203\200(CIRC)"
     "\202\305\202\340\225\342\220\263\202\265\202\253\202\352\202\310\202\242\203\212\201["
     "\203h\203G\203\211\201["
     "\202\252\224\255\220\266\202\265\202\275\217\352\215\207\201A\220\335\222\350\225\317\215X"
     "\202\360\215s\202\242\201A\203\212\203g\203\211\203C\202\265\202\304\215\304\223x\223\307\202"
     "\335\216\346\202\350\202\360\215s\202\242\202\334\202\267\201B\210\352\222\350\211\361\220"
     "\224\215s\202\301\202\304\223\307\202\335\216\346\202\350\225s\211\302\224\\\202\306\224\273"
     "\222f\202\265\202\275\217\352\215\207\201A\203f\201[\203^"
     "\202\314\225\342\212\324\202\360\202\265\202\304\223\307\202\335\216\346\202\350\223\256\215"
     "\354\202\360\214p\221\261\202\265\202\334\202\267\201B"},
    {129,
     "[Perfect Mode]\012\015If an Audio CD read error which cannot be corrected by a CD unique "
     "error correcting system (CIRC) occurs, the drive will change its parameters and attempt to "
     "re-read the read error. However, if determined it cannot be overcome, a read error is "
     "returned and drive operation will STOP. In this case, change setting to Standard Mode or "
     "Master Mode to continue.",
     // 【パーフェクトモード】
     // 音楽CD読み取り中、傷や汚れによってCD固有のエラー訂正システム(CIRC)でも補正しきれないリードエラーが発生した場合、設定変更を行い、リトライして再度読み取りを行います。一定回数行って読み取り不可能と判断した場合、リードエラーを返し読み取り動作を停止します。同ディスクで再度読み取りを行う場合は標準モード、もしくはマスターモードに設定を変更して再度読み取りをしてください。
     "\201y\203p\201[\203t\203F\203N\203g\203\202\201["
     "\203h\201z\012\015\211\271\212yCD\223\307\202\335\216\346\202\350\222\206\201A\217\235\202"
     "\342\211\230\202\352\202\311\202\346\202\301\202\304CD\214\305\227L\202\314\203G\203\211\201["
     "\222\371\220\263\203V\203X\203e\203\200(CIRC)"
     "\202\305\202\340\225\342\220\263\202\265\202\253\202\352\202\310\202\242\203\212\201["
     "\203h\203G\203\211\201["
     "\202\252\224\255\220\266\202\265\202\275\217\352\215\207\201A\220\335\222\350\225\317\215X"
     "\202\360\215s\202\242\201A\203\212\203g\203\211\203C\202\265\202\304\215\304\223x\223\307\202"
     "\335\216\346\202\350\202\360\215s\202\242\202\334\202\267\201B\210\352\222\350\211\361\220"
     "\224\215s\202\301\202\304\223\307\202\335\216\346\202\350\225s\211\302\224\\\202\306\224\273"
     "\222f\202\265\202\275\217\352\215\207\201A\203\212\201[\203h\203G\203\211\201["
     "\202\360\225\324\202\265\223\307\202\335\216\346\202\350\223\256\215\354\202\360\222\342\216~"
     "\202\265\202\334\202\267\201B\223\257\203f\203B\203X\203N\202\305\215\304\223x\223\307\202"
     "\335\216\346\202\350\202\360\215s\202\244\217\352\215\207\202\315\225W\217\200\203\202\201["
     "\203h\201A\202\340\202\265\202\255\202\315\203}\203X\203^\201[\203\202\201["
     "\203h\202\311\220\335\222\350\202\360\225\317\215X\202\265\202\304\215\304\223x\223\307\202"
     "\335\216\346\202\350\202\360\202\265\202\304\202\255\202\276\202\263\202\242\201B"},
    {130,
     "[Quiet Mode]\012\015Factory Default setting, which utilizes the Quiet Drive feature to its "
     "fullest potential. Upon disc insertion, Low speed setting is on. When deemed necessary, the "
     "drive intelligently switches to High speed setting.",
     // 【静音モード】
     // 工場出荷時の設定です。ディスク挿入後は再生に影響のない低い速度でディスクを回転させ騒音を低減します。その後、製品本来の最大性能を必要とするシーンにおいては、自動的に高速にディスクを回転させます。最大性能を必要としないシーンになれば再び低い回転速度でディスクを回します。
     "\201y\220\303\211\271\203\202\201["
     "\203h\201z\012\015\215H\217\352\217o\211\327\216\236\202\314\220\335\222\350\202\305\202\267"
     "\201B\203f\203B\203X\203N\221}"
     "\223\374\214\343\202\315\215\304\220\266\202\311\211e\213\277\202\314\202\310\202\242\222\341"
     "\202\242\221\254\223x\202\305\203f\203B\203X\203N\202\360\211\361\223]"
     "\202\263\202\271\221\233\211\271\202\360\222\341\214\270\202\265\202\334\202\267\201B\202\273"
     "\202\314\214\343\201A\220\273\225i\226{"
     "\227\210\202\314\215\305\221\345\220\253\224\\\202\360\225K\227v\202\306\202\267\202\351\203V"
     "\201["
     "\203\223\202\311\202\250\202\242\202\304\202\315\201A\216\251\223\256\223I\202\311\215\202"
     "\221\254\202\311\203f\203B\203X\203N\202\360\211\361\223]"
     "\202\263\202\271\202\334\202\267\201B\215\305\221\345\220\253\224\\\202\360\225K\227v\202\306"
     "\202\265\202\310\202\242\203V\201["
     "\203\223\202\311\202\310\202\352\202\316\215\304\202\321\222\341\202\242\211\361\223]"
     "\221\254\223x\202\305\203f\203B\203X\203N\202\360\211\361\202\265\202\334\202\267\201B"},
    {132,
     "[Performance Mode]\012\015Upon disc insertion, High speed setting is on. When audio or video "
     "playback occurs, the drive will switch to Low speed setting.",
     // 【パフォーマンスモード】
     // ディスク挿入後はディスクを最大速度で回転させるため、始めから最大のパフォーマンスを発揮することができます。その後、音楽や映像の再生のようなパフォーマンスを必要としないシーンでは低い速度でディスクを回転させますが、使用シーンに応じて再び最大速度でディスクを回転させます。
     "\201y\203p\203t\203H\201[\203}\203\223\203X\203\202\201["
     "\203h\201z\012\015\203f\203B\203X\203N\221}"
     "\223\374\214\343\202\315\203f\203B\203X\203N\202\360\215\305\221\345\221\254\223x\202\305\211"
     "\361\223]"
     "\202\263\202\271\202\351\202\275\202\337\201A\216n\202\337\202\251\202\347\215\305\221\345"
     "\202\314\203p\203t\203H\201[\203}"
     "\203\223\203X\202\360\224\255\212\366\202\267\202\351\202\261\202\306\202\252\202\305\202\253"
     "\202\334\202\267\201B\202\273\202\314\214\343\201A\211\271\212y\202\342\211f\221\234\202\314"
     "\215\304\220\266\202\314\202\346\202\244\202\310\203p\203t\203H\201[\203}"
     "\203\223\203X\202\360\225K\227v\202\306\202\265\202\310\202\242\203V\201["
     "\203\223\202\305\202\315\222\341\202\242\221\254\223x\202\305\203f\203B\203X\203N\202\360\211"
     "\361\223]\202\263\202\271\202\334\202\267\202\252\201A\216g\227p\203V\201["
     "\203\223\202\311\211\236\202\266\202\304\215\304\202\321\215\305\221\345\221\254\223x\202\305"
     "\203f\203B\203X\203N\202\360\211\361\223]\202\263\202\271\202\334\202\267\201B"},
    {133,
     "[Standard Mode]\012\015Shut down the quiet drive feature. The drive will operate similar to "
     "our standard setting of maximum performance for playback. If the quiet drive utility causes "
     "issues in playback applications, setting to Standard Mode may resolve issues.",
     // 【標準モード】
     // アドバンスド静音機能を停止させ、製品本来の最大性能で再生を行います。ご使用のアプリケーションで不都合が発生する場合は、【標準モード】を選ぶことで解決する場合があります。
     "\201y\225W\217\200\203\202\201["
     "\203h\201z\012\015\203A\203h\203o\203\223\203X\203h\220\303\211\271\213@"
     "\224\\\202\360\222\342\216~\202\263\202\271\201A\220\273\225i\226{"
     "\227\210\202\314\215\305\221\345\220\253\224\\\202\305\215\304\220\266\202\360\215s\202\242"
     "\202\334\202\267\201B\202\262\216g\227p\202\314\203A\203v\203\212\203P\201["
     "\203V\203\207\203\223\202\305\225s\223s\215\207\202\252\224\255\220\266\202\267\202\351\217"
     "\352\215\207\202\315\201A\201y\225W\217\200\203\202\201["
     "\203h\201z\202\360\221I\202\324\202\261\202\306\202\305\211\360\214\210\202\267\202\351\217"
     "\352\215\207\202\252\202\240\202\350\202\334\202\267\201B"},
    {134, "Standard Mode",
     // 標準モード
     "\225W\217\200\203\202\201[\203h"},
    {135, "Master Mode",
     // マスターモード
     "\203}\203X\203^\201[\203\202\201[\203h"},
    {136, "Perfect Mode",
     // パーフェクトモード
     "\203p\201[\203t\203F\203N\203g\203\202\201[\203h"},
    {138, "ON",
     // ON
     "ON"},
    {139, "OFF",
     // OFF
     "OFF"},
    {146, "create mutex failed",
     // ミューテックスの作成に失敗しました
     "\203~\203\205\201["
     "\203e\203b\203N\203X\202\314\215\354\220\254\202\311\216\270\224s\202\265\202\334\202\265\202"
     "\275"},
    {147, "Not support this OS",
     // 非サポートのOSです
     "\224\361\203T\203|\201[\203g\202\314OS\202\305\202\267"},
    {154, "Cannot setting Sonvera.",
     // Sonveraの設定ができませんでした。
     "Sonvera\202\314\220\335\222\350\202\252\202\305\202\253\202\334\202\271\202\361\202\305\202"
     "\265\202\275\201B"},
    {155, "Persistent Quiet Mode",
     // 常時静音モード
     "\217\355\216\236\220\303\211\271\203\202\201[\203h"},
    {156,
     "[Persistent Quiet Mode]\012\015Upon disc insertion, the drive will remain in its Low speed "
     "setting and will not engage High speed setting regardless of host requests.",
     // 【常時静音モード】
     // ディスク挿入後は常に再生に影響のない低い速度でディスクを回転させ騒音を低減します。
     "\201y\217\355\216\236\220\303\211\271\203\202\201[\203h\201z\012\015\203f\203B\203X\203N\221}"
     "\223\374\214\343\202\315\217\355\202\311\215\304\220\266\202\311\211e\213\277\202\314\202\310"
     "\202\242\222\341\202\242\221\254\223x\202\305\203f\203B\203X\203N\202\360\211\361\223]"
     "\202\263\202\271\221\233\211\271\202\360\222\341\214\270\202\265\202\334\202\267\201B"},
    {166, "Peak Power Reducer : ",
     // Peak Power Reducer :
     "Peak Power Reducer : "},
    {167, "This function is disable",
     // この機能は設定できません
     "\202\261\202\314\213@\224\\\202\315\220\335\222\350\202\305\202\253\202\334\202\271\202\361"},
    {168, "Cannot setting Peak Power Reducer.",
     // Peak Power Reducerの設定ができませんでした
     "Peak Power "
     "Reducer\202\314\220\335\222\350\202\252\202\305\202\253\202\334\202\271\202\361\202\305\202"
     "\265\202\275"},
    {169, "Not enough memory",
     // メモリが不足しています
     "\203\201\203\202\203\212\202\252\225s\221\253\202\265\202\304\202\242\202\334\202\267"},
    {170,
     "A drive could not be opened because this program lacks\r\nthe rights to do so. St"
     "art it as an administrator\r\n(right-click it and choose Run as administrator).",
     // 権限が不足しているため、ドライブを開けませんでした。\r\n管理者としてこのプログラムを実行してください\r\n（右クリックして［管理者として実行］を選択）。
     "\214\240\214\300\202\252\225s\221\253\202\265\202\304\202\242\202\351\202"
     "\275\202\337\201A\203h\203\211\203C\203u\202\360\212J\202\257\202\334\202"
     "\271\202\361\202\305\202\265\202\275\201B\r\n\212\307\227\235\216\322\202"
     "\306\202\265\202\304\202\261\202\314\203v\203\215\203O\203\211\203\200\202"
     "\360\216\300\215s\202\265\202\304\202\255\202\276\202\263\202\242\r\n\201i"
     "\211E\203N\203\212\203b\203N\202\265\202\304\201m\212\307\227\235\216\322"
     "\202\306\202\265\202\304\216\300\215s\201n\202\360\221I\221\360\201j\201B"},
    {171,
     "Another program is changing the settings of this drive.\r\nWait until it has fin"
     "ished, then push the \"Apply\" button again.",
     // 別のプログラムがこのドライブの設定を変更しています。\r\n終わるまで待ってから、もう一度、【設定する】ボタンを押してください
     "\225\312\202\314\203v\203\215\203O\203\211\203\200\202\252\202\261\202\314\203h"
     "\203\211\203C\203u\202\314\220\335\222\350\202\360\225\317\215X\202\265\202\304"
     "\202\242\202\334\202\267\201B\r\n\217I\202\355\202\351\202\334\202\305\221\322"
     "\202\301\202\304\202\251\202\347\201A\202\340\202\244\210\352\223x\201A\201y\220"
     "\335\222\350\202\267\202\351\201z\203{\203^\203\223\202\360\211\237\202\265\202"
     "\304\202\255\202\276\202\263\202\242"},
    {172, "This drive has been disconnected:\r\n",
     // 次のドライブが取り外されました：\r\n
     "\216\237\202\314\203h\203\211\203C\203u\202\252\216\346\202\350\212O\202\263\202\352"
     "\202\334\202\265\202\275\201F\015\012"},
};

// Sets the UI language for one block and puts the former one back at its end, also when a failed
// ASSERT returns from the test early. The language is global: without this, a Japanese test would
// pass its language on to the next, and DefaultLanguageIsEnglish, which sets nothing itself, would
// fail after it.
class LanguageScope {
 public:
  // saved_ is filled in the initialiser list, before the body switches, so it holds the language
  // that was in force outside the scope.
  explicit LanguageScope(UiLanguage language) : saved_(CurrentUiLanguage()) {
    SetUiLanguage(language);
  }
  ~LanguageScope() { SetUiLanguage(saved_); }
  // A copy would restore the language a second time, at its own end, perhaps in the middle of
  // another scope.
  LanguageScope(const LanguageScope&) = delete;
  LanguageScope& operator=(const LanguageScope&) = delete;

 private:
  // Kept per object, so scopes may be nested: each puts back what it found, the innermost first.
  UiLanguage saved_;
};

// Goes from the expected rows to the program, so a string that only the program has would pass
// unnoticed here; the next test finds it.
TEST(Texts, EveryNumberLoadsExactlyInBothLanguages) {
  for (const ExpectedText& row : kTable) {
    {
      // Each language has a block of its own, so the English scope has ended and restored its
      // language before the Japanese one starts.
      LanguageScope english(UiLanguage::English);
      // EXPECT rather than ASSERT keeps the loop going, so one run reports all wrong rows. The
      // number in the message is needed to tell them apart.
      EXPECT_EQ(LoadText(row.id), std::string(row.english)) << "string " << row.id;
    }
    {
      LanguageScope japanese(UiLanguage::Japanese);
      EXPECT_EQ(LoadText(row.id), std::string(row.japanese)) << "string " << row.id;
    }
  }
}

TEST(Texts, TableHoldsExactlyTheUsedNumbers) {
  std::set<std::uint32_t> expected;
  for (const ExpectedText& row : kTable) expected.insert(row.id);
  // A set swallows duplicates, so one number used by two of the 39 rows would leave 38 and fail
  // here. Adding a string means raising this count along with the table.
  EXPECT_EQ(expected.size(), 39u);
  for (UiLanguage language : {UiLanguage::English, UiLanguage::Japanese}) {
    std::set<std::uint32_t> present;
    // Collected anew for each language, so a number that has an English text but no Japanese one
    // fails in the Japanese pass.
    for (const TextEntry& entry : AllTexts(language)) present.insert(entry.id);
    // Set equality works in both directions: it fails for a number the program lacks and for one
    // that kTable does not know. A number the program lists twice is not seen here, because the
    // set keeps it once.
    EXPECT_EQ(present, expected);
  }
}

// Sets no language and reads what the process has at that moment, so it holds only as long as the
// tests run before it have put English back.
TEST(Texts, DefaultLanguageIsEnglish) {
  EXPECT_EQ(CurrentUiLanguage(), UiLanguage::English);
  EXPECT_EQ(LoadText(IDS_COMPLETE), "complete");
}

// The byte counts tell the encodings apart. The six characters of the first text take 12 bytes in
// code page 932 and would take 18 in UTF-8; the seven half-width ones in the menu text take 7 and
// would take 21.
TEST(Texts, JapaneseTextsAreCodePage932) {
  LanguageScope japanese(UiLanguage::Japanese);
  // "設定しました": two bytes per full-width character.
  EXPECT_EQ(LoadText(IDS_COMPLETE), "\x90\xdd\x92\xe8\x82\xb5\x82\xdc\x82\xb5\x82\xbd");
  // Half-width katakana are single bytes: "ﾊﾞｰｼﾞｮﾝ" inside the menu text.
  EXPECT_NE(LoadText(IDS_VERSION_MENU).find("\xca\xde\xb0\xbc\xde\xae\xdd"), std::string::npos);
  // ASCII colon in 166, full-width colon (0x81 0x46) in 108 and 124.
  EXPECT_EQ(LoadText(IDS_PPR_LABEL), "Peak Power Reducer : ");
  // A hexadecimal escape takes in all hex digits that follow it. The blank after \x46 ends it
  // here; a digit or a letter from A to F in that place would be swallowed.
  EXPECT_EQ(LoadText(IDS_SONVERA_LABEL), "SONVERA \x81\x46 ");
}

TEST(Texts, DiscPresentTextHoldsQuotesAndALineBreak) {
  {
    LanguageScope english(UiLanguage::English);
    const std::string text = LoadText(IDS_DISC_PRESENT);
    // The break must stand directly between the two sentences, CR first, as in row 117. A blank or
    // a lone LF in its place would not be found.
    EXPECT_NE(text.find("now.\r\nPlease"), std::string::npos);
    EXPECT_NE(text.find("push the \"Apply\" button"), std::string::npos);
  }
  // Opened after the English block has closed; this scope lasts to the end of the test, so both
  // checks on the Japanese text fall inside it.
  LanguageScope japanese(UiLanguage::Japanese);
  const std::string text = LoadText(IDS_DISC_PRESENT);
  // Bytes, not characters: 17 double-byte characters (34), CR LF (2) and 35 more double-byte
  // characters (70) make 106. That is well within a log slot, and status_log_test.cpp has 106
  // among the lengths that must be stored.
  EXPECT_EQ(text.size(), 106u);
  EXPECT_NE(text.find("\r\n"), std::string::npos);
}

TEST(Texts, DescriptionsPutLineFeedBeforeCarriageReturn) {
  // Seven numbers, as many as kTable has rows with a bracketed heading: 127 to 130, 132, 133 and
  // 156. A new description has to be added by hand to be checked.
  const std::uint32_t descriptions[] = {
      IDS_DESC_SONVERA_STANDARD, IDS_DESC_SONVERA_MASTER, IDS_DESC_SONVERA_PERFECT, IDS_DESC_QUIET,
      IDS_DESC_PERFORMANCE,      IDS_DESC_QUIET_STANDARD, IDS_DESC_PERSISTENT};
  for (UiLanguage language : {UiLanguage::English, UiLanguage::Japanese}) {
    LanguageScope scope(language);
    for (std::uint32_t id : descriptions) {
      const std::string text = LoadText(id);
      // The place of the break equals the byte length of the heading: 12 for "[Quiet Mode]" in row
      // 130.
      const auto heading = text.find("\n\r");
      // ASSERT, because the last search starts at heading + 2. With npos that sum wraps round to
      // 1, and the check for a second break would then pass on a text that has no break at all.
      ASSERT_NE(heading, std::string::npos) << "string " << id;
      // A break at position 0 would mean that the text has no heading before it.
      EXPECT_GT(heading, 0u);
      // Rejects the order that the status texts use, and also "\n\r\n", where a correct LF CR is
      // followed by one more LF.
      EXPECT_EQ(text.find("\r\n"), std::string::npos) << "string " << id;
      // Starts behind the first pair, at 14 for row 130, so it can only find a second one. The
      // description after the heading must hold no further LF CR.
      EXPECT_EQ(text.find("\n\r", heading + 2), std::string::npos) << "string " << id;
    }
  }
}

// AppendStatusText drops a text of more than 199 bytes whole, so a string that outgrew its slot
// would not appear in the log at all. The list is kept by hand and names 29 of the 39 numbers;
// left out are 101, 146, 147 and the seven descriptions. A new status text has to be added to it.
TEST(Texts, StatusLinesFitALogSlot) {
  // Every string the status log receives; a slot holds 199 bytes of text.
  const std::uint32_t statusLines[] = {102, 103, 107, 108, 109, 110, 111, 112, 116, 117,
                                       118, 119, 120, 121, 124, 134, 135, 136, 138, 139,
                                       154, 155, 166, 167, 168, 169, 170, 171, 172};
  std::size_t longest = 0;
  for (UiLanguage language : {UiLanguage::English, UiLanguage::Japanese}) {
    LanguageScope scope(language);
    for (std::uint32_t id : statusLines) {
      const std::string text = LoadText(id);
      // LoadText gives an empty text for a number it does not know, so this catches a wrong number
      // in the list, which the length check alone would let through.
      EXPECT_FALSE(text.empty()) << "string " << id;
      // The slot also needs room for the terminating zero, so 199 bytes is the last length that
      // passes.
      EXPECT_LT(text.size(), 200u) << "string " << id;
      // Carried across both languages, so the final value is the longest status text of either
      // one, in bytes.
      longest = std::max(longest, text.size());
    }
  }
  // The English text that asks for an administrator is the longest of them.
  EXPECT_EQ(longest, 156u);
}

TEST(Texts, MissingNumbersGiveEmptyText) {
  // 100 and 173 lie just outside the table's range of 101 to 172; 104 to 106, 113, 131 and 137 lie
  // in gaps inside it. A lookup that fell back on a neighbouring entry would fail on these. The
  // others are far off, up to the largest 32-bit number.
  const std::uint32_t missing[] = {0,   1,   100, 104, 105,   106,
                                   113, 131, 137, 173, 65535, 0xFFFFFFFFu};
  for (UiLanguage language : {UiLanguage::English, UiLanguage::Japanese}) {
    LanguageScope scope(language);
    for (std::uint32_t id : missing) {
      // LoadText follows the language set by the scope, while FindText is given it as an argument,
      // so the two calls test the lookup by both routes.
      EXPECT_EQ(LoadText(id), "") << "string " << id;
      // A null pointer, not an empty text, marks a number that does not exist. LoadText turns that
      // into "", which is why AppendStatus(9999) in status_log_test.cpp yields an empty entry.
      EXPECT_EQ(FindText(id, language), nullptr) << "string " << id;
    }
  }
}

TEST(Texts, EntryLengthsMatchTheirTexts) {
  for (UiLanguage language : {UiLanguage::English, UiLanguage::Japanese}) {
    for (const TextEntry& entry : AllTexts(language)) {
      // The stored length counts bytes, without a terminating zero: 8 for "complete" and 12 for
      // its Japanese text, which has six characters.
      EXPECT_EQ(std::string(entry.text).size(), entry.length) << "string " << entry.id;
      // AllTexts and FindText both take the language as an argument, so no LanguageScope is
      // needed. The lookup has one answer per number, so if two entries shared a number but
      // differed in text, one of them would fail here.
      EXPECT_EQ(FindText(entry.id, language), entry.text);
    }
  }
}

}  // namespace
