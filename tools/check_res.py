#!/usr/bin/env python3
"""Checks that the native tables (tools/rc_texts.py) read the .rc sources the
way windres compiles them: compiles app.rc to a .res file and compares every
string and every dialog template, field by field.

Usage: check_res.py WINDRES RES_DIR
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rc_texts  # noqa: E402

RT_DIALOG, RT_STRING = 5, 6


def read_id(data, pos):
    if struct.unpack_from("<H", data, pos)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def resources(data):
    pos = 0
    while pos < len(data):
        size, header = struct.unpack_from("<II", data, pos)
        rtype, p = read_id(data, pos + 8)
        name, p = read_id(data, p)
        p = (p + 3) & ~3
        language = struct.unpack_from("<H", data, p + 6)[0]
        body = data[pos + header:pos + header + size]
        yield rtype, name, language, body
        pos = (pos + header + size + 3) & ~3


def align(pos):
    return (pos + 3) & ~3


def dialog(body):
    _, sig, _, exstyle, style, count, x, y, w, h = struct.unpack_from("<HHIIIHhhhh", body, 0)
    assert sig == 0xFFFF, "not DIALOGEX"
    pos = 26
    _, pos = read_id(body, pos)   # menu
    _, pos = read_id(body, pos)   # class
    caption, pos = read_id(body, pos)
    points, weight, italic, charset = struct.unpack_from("<HHBB", body, pos)
    font, pos = read_id(body, pos + 6)
    controls = []
    for _ in range(count):
        pos = align(pos)
        _, cex, cstyle, cx, cy, cw, ch, cid = struct.unpack_from("<IIIhhhhi", body, pos)
        cls, pos = read_id(body, pos + 24)
        text, pos = read_id(body, pos)
        extra = struct.unpack_from("<H", body, pos)[0]
        pos += 2 + extra
        controls.append(dict(id=cid, cls=cls, text=text, style=cstyle, exstyle=cex,
                             pos=[cx, cy, cw, ch]))
    return dict(caption=caption, font=(font, points, weight, italic, charset), style=style,
                exstyle=exstyle, box=[x, y, w, h], controls=controls)


def main(argv):
    windres, res_dir = argv[1], argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "app.res")
        subprocess.run([windres, "-c", "65001", "-I", res_dir, "-O", "res",
                        os.path.join(res_dir, "app.rc"), out], check=True)
        data = open(out, "rb").read()
    symbols = {}
    rc_texts.read_defines(os.path.join(res_dir, "resource.h"), symbols)
    texts, dialogs = rc_texts.parse_files(
        [os.path.join(res_dir, n) for n in ("english.rc", "japanese.rc")], symbols)
    problems = []
    compiled_texts = {}
    compiled_dialogs = {}
    for rtype, name, language, body in resources(data):
        if rtype == RT_STRING:
            pos = 0
            for i in range(16):
                n = struct.unpack_from("<H", body, pos)[0]
                if n:
                    text = body[pos + 2:pos + 2 + 2 * n].decode("utf-16-le")
                    compiled_texts.setdefault(language, {})[(name - 1) * 16 + i] = text
                pos += 2 + 2 * n
        elif rtype == RT_DIALOG:
            compiled_dialogs[(name, language)] = dialog(body)
    if compiled_texts != texts:
        problems.append("string tables differ")
    if set(compiled_dialogs) != set(dialogs):
        problems.append(f"dialogs differ: {sorted(compiled_dialogs)} vs {sorted(dialogs)}")
    for key, mine in dialogs.items():
        theirs = compiled_dialogs.get(key)
        if theirs is None:
            continue
        for field in ("caption", "font", "style", "exstyle", "box"):
            if mine[field] != theirs[field]:
                problems.append(f"dialog {key} {field}: {mine[field]!r} vs {theirs[field]!r}")
        if len(mine["controls"]) != len(theirs["controls"]):
            problems.append(f"dialog {key}: control count differs")
            continue
        for i, (a, b) in enumerate(zip(mine["controls"], theirs["controls"])):
            text = a["icon"] if a["icon"] else a["text"]
            same = (a["id"], a["class"].lower(), text, a["style"], a["exstyle"], a["pos"]) == \
                (b["id"], str(b["cls"]).lower(), b["text"], b["style"], b["exstyle"], b["pos"])
            if not same:
                problems.append(f"dialog {key} control {i + 1}: {a} vs {b}")
    for p in problems:
        print(p)
    print(f"{len(texts.get(0x409, {}))} + {len(texts.get(0x411, {}))} strings, "
          f"{len(dialogs)} templates checked: {'FAILED' if problems else 'same'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
