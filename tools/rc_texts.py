#!/usr/bin/env python3
"""Reads the program's .rc sources (dialog templates and string tables) and
writes them as C++ tables for the native build, so native tests see exactly
the texts and templates that the Windows program ships.

Texts become the bytes a Windows "A" call would give: English as ASCII,
Japanese in code page 932.

Usage: rc_texts.py [--utf8] OUTPUT.cpp HEADER.h [HEADER.h...] INPUT.rc...
  --utf8     only the string tables, as UTF-8, for the command line (res/utf8_texts.h)
  HEADER.h   #define lists: the resource numbers (res/resource.h), the version
             (vdu_version.h); a name defined as a string literal stands for it
  INPUT.rc   files holding LANGUAGE, DIALOGEX and STRINGTABLE statements

Adjacent string literals are joined, as windres and C do.

Only the forms the sources use are understood; anything else stops the build
with the file and line, rather than shipping a table that differs from the
resources.
"""
import re
import sys

# The Windows values of the names the sources use.
WINDOWS_CONSTANTS = {
    "WS_POPUP": 0x80000000, "WS_CHILD": 0x40000000, "WS_VISIBLE": 0x10000000,
    "WS_CAPTION": 0x00C00000, "WS_BORDER": 0x00800000, "WS_SYSMENU": 0x00080000,
    "WS_VSCROLL": 0x00200000, "WS_HSCROLL": 0x00100000, "WS_GROUP": 0x00020000,
    "WS_TABSTOP": 0x00010000, "WS_DISABLED": 0x08000000,
    "DS_SETFONT": 0x40, "DS_MODALFRAME": 0x80,
    "WS_EX_APPWINDOW": 0x00040000,
    "BS_PUSHBUTTON": 0, "BS_DEFPUSHBUTTON": 1, "BS_AUTOCHECKBOX": 3, "BS_GROUPBOX": 7,
    "BS_AUTORADIOBUTTON": 9,
    "SS_LEFT": 0, "SS_ICON": 3, "SS_NOPREFIX": 0x80,
    "ES_MULTILINE": 0x4, "ES_AUTOVSCROLL": 0x40, "ES_AUTOHSCROLL": 0x80, "ES_READONLY": 0x800,
    "ES_WANTRETURN": 0x1000,
    "CBS_DROPDOWNLIST": 0x3, "CBS_SORT": 0x100,
    "IDOK": 1, "IDCANCEL": 2, "IDC_STATIC": -1,
    "LANG_NEUTRAL": 0, "LANG_ENGLISH": 0x09, "LANG_JAPANESE": 0x11,
    "SUBLANG_NEUTRAL": 0, "SUBLANG_DEFAULT": 1, "SUBLANG_ENGLISH_US": 1,
}
WS_CHILD_VISIBLE = 0x50000000
WS_GROUP = 0x00020000
WS_TABSTOP = 0x00010000

LANGUAGES = {0x0409: ("English", "cp1252"), 0x0411: ("Japanese", "cp932")}


class RcError(Exception):
    pass


class Token:
    def __init__(self, kind, value, where):
        self.kind = kind  # "num", "name", "str", "punct"
        self.value = value
        self.where = where


def read_defines(path, symbols):
    for line in open(path, encoding="utf-8"):
        m = re.match(r"\s*#\s*define\s+(\w+)\s+(.+?)\s*$", line)
        if m:
            symbols[m.group(1)] = m.group(2)


def parse_rc_string(text, pos, where):
    """Parses the string literal starting at text[pos] == '"'. Returns (str, end)."""
    out = []
    i = pos + 1
    while True:
        if i >= len(text):
            raise RcError(f"{where}: unterminated string")
        c = text[i]
        if c == '"':
            if i + 1 < len(text) and text[i + 1] == '"':
                out.append('"')
                i += 2
                continue
            return "".join(out), i + 1
        if c == "\\" and i + 1 < len(text):
            e = text[i + 1]
            mapped = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "a": "\a"}
            if e not in mapped:
                raise RcError(f"{where}: unsupported escape \\{e}")
            out.append(mapped[e])
            i += 2
            continue
        if c == "\n":
            raise RcError(f"{where}: line break inside a string")
        out.append(c)
        i += 1


def tokenize(path, symbols):
    tokens = []
    text = open(path, encoding="utf-8").read()
    lines = text.split("\n")
    in_block_comment = False
    for number, line in enumerate(lines, 1):
        where = f"{path}:{number}"
        stripped = line.strip()
        if not in_block_comment and stripped.startswith("#"):
            m = re.match(r"#\s*define\s+(\w+)\s+(.+?)\s*$", stripped)
            if m:
                symbols[m.group(1)] = m.group(2)
            continue  # #include, #pragma, #ifndef ... carry no resource data
        i = 0
        while i < len(line):
            if in_block_comment:
                end = line.find("*/", i)
                if end < 0:
                    break
                in_block_comment = False
                i = end + 2
                continue
            c = line[i]
            if c.isspace():
                i += 1
            elif line.startswith("//", i):
                break
            elif line.startswith("/*", i):
                in_block_comment = True
                i += 2
            elif c == '"':
                value, i = parse_rc_string(line, i, where)
                tokens.append(Token("str", value, where))
            elif c.isdigit():
                m = re.match(r"(0[xX][0-9a-fA-F]+|\d+)[uUlL]*", line[i:])
                tokens.append(Token("num", int(m.group(1), 0), where))
                i += m.end()
            elif c.isalpha() or c == "_":
                m = re.match(r"\w+", line[i:])
                tokens.append(Token("name", m.group(0), where))
                i += m.end()
            elif c in ",|()-":
                tokens.append(Token("punct", c, where))
                i += 1
            else:
                raise RcError(f"{where}: unexpected character {c!r}")
    return join_strings(tokens, symbols)


def join_strings(tokens, symbols):
    """Replaces names defined as a string literal by the string, and joins
    adjacent strings into one."""
    out = []
    for t in tokens:
        if t.kind == "name" and re.fullmatch(r'".*"', symbols.get(t.value, "")):
            t = Token("str", parse_rc_string(symbols[t.value], 0, t.where)[0], t.where)
        if t.kind == "str" and out and out[-1].kind == "str":
            out[-1] = Token("str", out[-1].value + t.value, out[-1].where)
        else:
            out.append(t)
    return out


class Parser:
    def __init__(self, tokens, symbols):
        self.tokens = tokens
        self.pos = 0
        self.symbols = symbols

    def peek(self):
        return self.tokens[self.pos] if self.pos < len(self.tokens) else None

    def where(self):
        t = self.peek()
        return t.where if t else "end of input"

    def next(self):
        t = self.peek()
        if t is None:
            raise RcError("unexpected end of input")
        self.pos += 1
        return t

    def accept(self, kind, value=None):
        t = self.peek()
        if t and t.kind == kind and (value is None or t.value == value):
            self.pos += 1
            return t
        return None

    def expect(self, kind, value=None):
        t = self.accept(kind, value)
        if t is None:
            raise RcError(f"{self.where()}: expected {value or kind}")
        return t

    def symbol(self, name, where, depth=0):
        if name in self.symbols:
            if depth > 10:
                raise RcError(f"{where}: {name} defined in a loop")
            sub = Parser(tokenize_expression(self.symbols[name], where), self.symbols)
            value = sub.expression(depth + 1)
            return value
        if name in WINDOWS_CONSTANTS:
            return WINDOWS_CONSTANTS[name]
        raise RcError(f"{where}: unknown name {name}")

    def term(self, depth=0):
        t = self.next()
        if t.kind == "num":
            return t.value
        if t.kind == "name":
            return self.symbol(t.value, t.where, depth)
        if t.kind == "punct" and t.value == "(":
            value = self.expression(depth)
            self.expect("punct", ")")
            return value
        if t.kind == "punct" and t.value == "-":
            return -self.term(depth)
        raise RcError(f"{t.where}: expected a number")

    def expression(self, depth=0):
        value = self.term(depth)
        while self.accept("punct", "|"):
            value |= self.term(depth)
        return value

    def comma(self):
        self.expect("punct", ",")


def tokenize_expression(text, where):
    tokens = []
    for m in re.finditer(r"\s*(0[xX][0-9a-fA-F]+[uUlL]*|\d+[uUlL]*|\w+|[|()\-])", text):
        s = m.group(1)
        if s[0].isdigit():
            tokens.append(Token("num", int(re.sub(r"[uUlL]+$", "", s), 0), where))
        elif s[0].isalpha() or s[0] == "_":
            tokens.append(Token("name", s, where))
        else:
            tokens.append(Token("punct", s, where))
    return tokens


def control_kind(cls, style, where):
    cls = cls.lower()
    if cls == "button":
        kinds = {0: "PushButton", 1: "PushButton", 3: "AutoCheckBox", 7: "GroupBox",
                 9: "AutoRadio"}
        if style & 0xF not in kinds:
            raise RcError(f"{where}: unsupported button style {style:#x}")
        return kinds[style & 0xF]
    if cls == "static":
        return "Icon" if style & 0x1F == 3 else "Static"
    if cls == "edit":
        return "Edit"
    if cls == "combobox":
        return "Combo"
    raise RcError(f"{where}: unsupported control class {cls}")


def parse_files(paths, symbols):
    texts = {}    # language -> {id: str}
    dialogs = {}  # (id, language) -> dict
    for path in paths:
        p = Parser(tokenize(path, symbols), symbols)
        language = None
        while p.peek() is not None:
            t = p.peek()
            if t.kind == "name" and t.value == "LANGUAGE":
                p.next()
                primary = p.expression()
                p.comma()
                sub = p.expression()
                language = (sub << 10) | primary
                continue
            if t.kind == "name" and t.value == "STRINGTABLE":
                p.next()
                if language not in LANGUAGES:
                    raise RcError(f"{t.where}: string table without a known LANGUAGE")
                p.expect("name", "BEGIN")
                table = texts.setdefault(language, {})
                while not p.accept("name", "END"):
                    where = p.where()
                    number = p.expression()
                    p.accept("punct", ",")
                    value = p.expect("str").value
                    if number in table:
                        raise RcError(f"{where}: string {number} given twice")
                    table[number] = value
                continue
            # <id> DIALOGEX x, y, w, h
            where = t.where
            number = p.expression()
            p.expect("name", "DIALOGEX")
            if language not in LANGUAGES:
                raise RcError(f"{where}: dialog without a known LANGUAGE")
            box = [p.expression()]
            for _ in range(3):
                p.comma()
                box.append(p.expression())
            dialog = {"id": number, "language": language, "box": box, "style": 0, "exstyle": 0,
                      "caption": "", "font": ("", 0, 0, 0, 0), "controls": []}
            while not p.accept("name", "BEGIN"):
                key = p.expect("name")
                if key.value == "STYLE":
                    dialog["style"] = p.expression()
                elif key.value == "EXSTYLE":
                    dialog["exstyle"] = p.expression()
                elif key.value == "CAPTION":
                    dialog["caption"] = p.expect("str").value
                elif key.value == "FONT":
                    points = p.expression()
                    p.comma()
                    name = p.expect("str").value
                    rest = []
                    while p.accept("punct", ","):
                        rest.append(p.expression())
                    rest += [0] * (3 - len(rest))
                    dialog["font"] = (name, points, rest[0], rest[1], rest[2])
                else:
                    raise RcError(f"{key.where}: unsupported dialog statement {key.value}")
            while not p.accept("name", "END"):
                key = p.expect("name", "CONTROL")
                if p.peek().kind == "str":
                    text, icon = p.next().value, 0
                else:
                    text, icon = "", p.expression()
                p.comma()
                control_id = p.expression()
                p.comma()
                cls = p.expect("str").value
                p.comma()
                # Like the resource compilers, CONTROL adds WS_CHILD | WS_VISIBLE.
                style = (p.expression() | WS_CHILD_VISIBLE) & 0xFFFFFFFF
                pos = []
                for _ in range(4):
                    p.comma()
                    pos.append(p.expression())
                exstyle = p.expression() if p.accept("punct", ",") else 0
                dialog["controls"].append({
                    "id": control_id, "text": text, "icon": icon, "class": cls, "style": style,
                    "exstyle": exstyle, "pos": pos,
                    "kind": control_kind(cls, style, key.where)})
            if (number, language) in dialogs:
                raise RcError(f"{where}: dialog {number} given twice for one language")
            dialogs[(number, language)] = dialog
    return texts, dialogs


def c_bytes(data):
    out = ['"']
    for b in data:
        if b == 0x22:
            out.append('\\"')
        elif b == 0x5C:
            out.append("\\\\")
        elif b == 0x3F:
            out.append("\\?")
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append(f"\\{b:03o}")
    out.append('"')
    return "".join(out)


def encode(text, language, where):
    codec = LANGUAGES[language][1]
    try:
        return text.encode(codec)
    except UnicodeEncodeError as e:
        raise RcError(f"{where}: text not in code page {codec}: {text!r}") from e


def generate(texts, dialogs):
    out = ["// Generated by tools/rc_texts.py from the .rc sources. Do not edit.",
           '#include "res/text_tables.h"', "", "#include <algorithm>", "", "namespace {", ""]
    for language, (name, _) in sorted(LANGUAGES.items()):
        out.append(f"constexpr TextEntry k{name}Texts[] = {{")
        for number, text in sorted(texts.get(language, {}).items()):
            data = encode(text, language, f"string {number}")
            out.append(f"    {{{number}u, {c_bytes(data)}, {len(data)}u}},")
        out.append("};")
        out.append("")
    names = []
    for (number, language), dialog in sorted(dialogs.items()):
        lang_name = LANGUAGES[language][0]
        table = f"kControls{number}{lang_name}"
        names.append((table, dialog))
        out.append(f"constexpr ControlInfo {table}[] = {{")
        for c in dialog["controls"]:
            text = encode(c["text"], language, f"dialog {number} control {c['id']}")
            group = "true" if c["style"] & WS_GROUP else "false"
            tab = "true" if c["style"] & WS_TABSTOP else "false"
            x, y, w, h = c["pos"]
            out.append(
                f"    {{{c['id']}, ControlKind::{c['kind']}, {group}, {tab}, {c_bytes(text)}, "
                f"{x}, {y}, {w}, {h}, {c['style']:#010x}u, {c['exstyle']:#x}u, {c['icon']}}},")
        out.append("};")
        out.append("")
    out.append("constexpr DialogTemplateInfo kDialogs[] = {")
    for table, dialog in names:
        language = dialog["language"]
        lang_name = LANGUAGES[language][0]
        font_name, points, weight, italic, charset = dialog["font"]
        x, y, w, h = dialog["box"]
        caption = encode(dialog["caption"], language, f"dialog {dialog['id']} caption")
        font = encode(font_name, language, f"dialog {dialog['id']} font")
        out.append(
            f"    {{{dialog['id']}, UiLanguage::{lang_name}, {c_bytes(caption)}, {c_bytes(font)}, "
            f"{points}, {weight}, {italic}, {charset}, {x}, {y}, {w}, {h}, "
            f"{dialog['style']:#010x}u, {dialog['exstyle']:#x}u, {table}, "
            f"sizeof({table}) / sizeof({table}[0])}},")
    out.append("};")
    out.append("")
    out.append("std::span<const TextEntry> Table(UiLanguage language) {")
    out.append("  if (language == UiLanguage::Japanese) return kJapaneseTexts;")
    out.append("  return kEnglishTexts;")
    out.append("}")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("""const TextEntry* FindTextEntry(std::uint32_t id, UiLanguage language) {
  auto table = Table(language);
  auto it = std::lower_bound(table.begin(), table.end(), id,
                             [](const TextEntry& e, std::uint32_t key) { return e.id < key; });
  if (it == table.end() || it->id != id) return nullptr;
  return &*it;
}

const char* FindText(std::uint32_t id, UiLanguage language) {
  const TextEntry* entry = FindTextEntry(id, language);
  return entry != nullptr ? entry->text : nullptr;
}

std::span<const TextEntry> AllTexts(UiLanguage language) { return Table(language); }

const DialogTemplateInfo* FindDialogTemplate(int templateId, UiLanguage language) {
  for (const DialogTemplateInfo& dialog : kDialogs) {
    if (dialog.templateId == templateId && dialog.language == language) return &dialog;
  }
  return nullptr;
}""")
    return "\n".join(out) + "\n"


def generate_utf8(texts):
    out = ["// Generated by tools/rc_texts.py --utf8 from the .rc sources. Do not edit.",
           '#include "res/utf8_texts.h"', "", "#include <algorithm>", "", "namespace {", ""]
    for language, (name, _) in sorted(LANGUAGES.items()):
        out.append(f"constexpr Utf8Text k{name}Texts[] = {{")
        for number, text in sorted(texts.get(language, {}).items()):
            out.append(f"    {{{number}u, {c_bytes(text.encode('utf-8'))}}},")
        out.append("};")
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("""const char* FindUtf8Text(std::uint32_t id, UiLanguage language) {
  const auto* first = language == UiLanguage::Japanese ? std::begin(kJapaneseTexts)
                                                        : std::begin(kEnglishTexts);
  const auto* last = language == UiLanguage::Japanese ? std::end(kJapaneseTexts)
                                                       : std::end(kEnglishTexts);
  const auto* it = std::lower_bound(first, last, id, [](const Utf8Text& e, std::uint32_t key) {
    return e.id < key;
  });
  return it != last && it->id == id ? it->text : nullptr;
}""")
    return "\n".join(out) + "\n"


def main(argv):
    utf8 = len(argv) > 1 and argv[1] == "--utf8"
    if utf8:
        argv = argv[:1] + argv[2:]
    if len(argv) < 4:
        sys.exit(__doc__)
    output = argv[1]
    headers = [a for a in argv[2:] if a.endswith(".h")]
    inputs = [a for a in argv[2:] if not a.endswith(".h")]
    symbols = {}
    try:
        for header in headers:
            read_defines(header, symbols)
        texts, dialogs = parse_files(inputs, symbols)
        code = generate_utf8(texts) if utf8 else generate(texts, dialogs)
    except RcError as e:
        sys.exit(f"rc_texts.py: {e}")
    # Rewrite only on change, so an unchanged table does not rebuild its users.
    try:
        if open(output, encoding="utf-8").read() == code:
            return
    except OSError:
        pass
    with open(output, "w", encoding="utf-8") as f:
        f.write(code)


if __name__ == "__main__":
    main(sys.argv)
