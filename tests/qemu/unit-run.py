#!/usr/bin/env python3
"""Starts one systemd service instance the way systemd would, where systemd is not PID 1.

Usage:
  unit-run.py UNIT-DIR NAME     e.g. /lib/systemd/system vdu-apply@sg1.service

The QEMU guests run no service manager, so the packaged unit is carried out here from its
own file, following systemd 252 (Debian 12) as systemd.unit(5), systemd.service(5) and
systemd.exec(5) describe it: the instance file or else its template; the specifiers %i %I %n
%N %p %P %f %%; command lines split and unquoted as systemd does; Environment= and
EnvironmentFile= ("-" for an optional file) parsed as systemd parses them; at run time "$VAR"
as a word of its own split into words, "${VAR}" one word, "$$" a "$"; the prefixes "-", ":",
"@" and "+"; ExecCondition= (1 to 254 skips the rest, the unit does not fail), ExecStartPre=,
ExecStart= and ExecStartPost= in order; a clean environment (systemd's PATH and the unit's
variables). NoNewPrivileges=yes, PrivateNetwork=yes, ProtectSystem=strict and ProtectHome=yes
are applied with namespaces, mounts and prctl in the child. Anything else in [Service] is
named on a "not applied" line. Output goes to standard output, not to a journal.

Prints each step ("unit-run: ..."), the argument vectors as JSON. Exit code: 0 when the unit
succeeded or its condition skipped it, 1 when it failed, 2 for what is not emulated here.
"""
import ctypes
import json
import os
import re
import subprocess
import sys

PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin"
APPLIED = {"Type", "Environment", "EnvironmentFile", "ExecCondition", "ExecStartPre",
           "ExecStart", "ExecStartPost", "NoNewPrivileges", "PrivateNetwork",
           "ProtectSystem", "ProtectHome"}
CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000
MS_RDONLY, MS_NOSUID, MS_NODEV, MS_REMOUNT, MS_BIND = 1, 2, 4, 32, 4096
MS_REC, MS_PRIVATE = 16384, 1 << 18
PR_SET_NO_NEW_PRIVS = 38


class NotEmulated(Exception):
    pass


def say(text):
    print("unit-run: " + text, flush=True)


def unescape_name(text):
    """systemd's unit-name unescaping (%I, %P): "-" is "/", \\xNN a byte."""
    out = bytearray()
    i = 0
    while i < len(text):
        if text[i] == "-":
            out += b"/"
            i += 1
        elif text.startswith("\\x", i) and re.fullmatch(r"[0-9a-fA-F]{2}", text[i + 2:i + 4]):
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out += text[i].encode()
            i += 1
    return out.decode()


def parse_unit(path):
    """Sections of a unit file: {section: [(key, value), ...]}."""
    sections = {}
    current = None
    pending = ""
    with open(path, encoding="utf-8") as f:
        for raw in f.read().split("\n"):
            line = raw.strip()
            if pending:
                if line.startswith(("#", ";")):
                    continue
                line = pending + " " + line
                pending = ""
            elif not line or line.startswith(("#", ";")):
                continue
            if line.endswith("\\"):
                pending = line[:-1]
                continue
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1], [])
                continue
            if "=" not in line or current is None:
                raise NotEmulated(f"unparsed line in {path}: {raw}")
            key, value = line.split("=", 1)
            current.append((key.strip(), value.strip()))
    return sections


CESCAPES = {"a": "\a", "b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t", "v": "\v",
            "\\": "\\", '"': '"', "'": "'", "s": " "}


def split_words(text):
    """extract_first_word with EXTRACT_UNQUOTE|EXTRACT_CUNESCAPE, word after word."""
    words = []
    i = 0
    n = len(text)
    while True:
        while i < n and text[i] in " \t\n":
            i += 1
        if i >= n:
            return words
        word = ""
        quote = None
        while i < n:
            c = text[i]
            if quote is None and c in " \t\n":
                break
            if c == "\\":
                nxt = text[i + 1:i + 2]
                if nxt == "x" and re.fullmatch(r"[0-9a-fA-F]{2}", text[i + 2:i + 4]):
                    word += chr(int(text[i + 2:i + 4], 16))
                    i += 4
                    continue
                if nxt not in CESCAPES:
                    raise NotEmulated(f"escape \\{nxt} in {text!r}")
                word += CESCAPES[nxt]
                i += 2
                continue
            if quote is None and c in "'\"":
                quote = c
            elif c == quote:
                quote = None
            else:
                word += c
            i += 1
        if quote is not None:
            raise NotEmulated(f"unbalanced quote in {text!r}")
        words.append(word)


def specifiers(text, name):
    """%i %I %n %N %p %P %f %% of a unit NAME (prefix@instance.service)."""
    stem = name.rsplit(".", 1)[0]
    prefix, _, instance = stem.partition("@")
    values = {"i": instance, "I": unescape_name(instance), "n": name, "N": stem, "p": prefix,
              "P": unescape_name(prefix), "%": "%",
              "f": "/" + unescape_name(instance if instance else prefix)}

    def one(m):
        if m.group(1) not in values:
            raise NotEmulated(f"specifier %{m.group(1)} in {text!r}")
        return values[m.group(1)]
    return re.sub(r"%(.)", one, text)


def parse_env_file(path):
    """systemd's parse_env_file_internal: KEY=VALUE lines, quotes, escapes, comments."""
    with open(path, encoding="utf-8") as f:
        data = f.read() + "\n"
    env = {}
    state = "PRE_KEY"
    key = value = ""
    trailing = 0  # unescaped whitespace at the end of an unquoted value
    for c in data:
        if state == "PRE_KEY":
            if c in "#;":
                state = "COMMENT"
            elif c not in " \t\n\r":
                state, key = "KEY", c
        elif state == "KEY":
            if c == "\n":
                state = "PRE_KEY"  # a line without "=" is ignored
            elif c == "=":
                state, value, trailing = "PRE_VALUE", "", 0
                key = key.rstrip()
            else:
                key += c
        elif state in ("PRE_VALUE", "VALUE"):
            if c == "\n":
                if state == "VALUE" and trailing:
                    value = value[:-trailing]
                if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", key):
                    env[key] = value
                state = "PRE_KEY"
            elif state == "PRE_VALUE" and c in " \t\r":
                pass
            elif c == "'":
                state = "SINGLE"
            elif c == '"':
                state = "DOUBLE"
            elif c == "\\":
                state = "VALUE_ESCAPE"
            else:
                state = "VALUE"
                value += c
                trailing = trailing + 1 if c in " \t\r" else 0
        elif state == "VALUE_ESCAPE":
            state, trailing = "VALUE", 0
            if c != "\n":
                value += c
        elif state == "SINGLE":
            if c == "'":
                state, trailing = "PRE_VALUE", 0
            else:
                value += c
        elif state == "DOUBLE":
            if c == '"':
                state, trailing = "PRE_VALUE", 0
            elif c == "\\":
                state = "DOUBLE_ESCAPE"
            else:
                value += c
        elif state == "DOUBLE_ESCAPE":
            state = "DOUBLE"
            if c in '"\\`$':
                value += c
            elif c != "\n":
                value += "\\" + c
        elif state == "COMMENT":
            if c == "\\":
                state = "COMMENT_ESCAPE"
            elif c == "\n":
                state = "PRE_KEY"
        elif state == "COMMENT_ESCAPE":
            state = "COMMENT"
    return env


def replace_env(word, env):
    """systemd's replace_env: ${VAR}, ${VAR:-default}, ${VAR:+alternate}, $$."""
    def one(m):
        if m.group(0) == "$$":
            return "$"
        name, op, arg = m.group(1), m.group(2), m.group(3)
        val = env.get(name)
        if op == ":-":
            return val if val else arg
        if op == ":+":
            return arg if val else ""
        return val or ""
    return re.sub(r"\$\$|\$\{([A-Za-z_][A-Za-z0-9_]*)(?:(:[-+])([^}]*))?\}", one, word)


def expand_argv(argv, env):
    """systemd's replace_env_argv: "$VAR" alone splits into words, anything else one word."""
    out = []
    for word in argv:
        if word.startswith("$") and word[1:2] not in ("{", "$"):
            value = env.get(word[1:])
            if value is not None:
                out += split_words(value)
        else:
            out.append(replace_env(word, env))
    return out


def libc_call(name, *args):
    libc = ctypes.CDLL(None, use_errno=True)
    if getattr(libc, name)(*args) != 0:
        raise OSError(ctypes.get_errno(), f"{name}{args}")


def sandbox(options):
    """What systemd does in the child for the unit's sandboxing, before exec."""
    def child():
        flags = 0
        if options.get("PrivateNetwork") == "yes":
            flags |= CLONE_NEWNET
        protect_system = options.get("ProtectSystem", "no")
        protect_home = options.get("ProtectHome", "no")
        if protect_system != "no" or protect_home != "no":
            flags |= CLONE_NEWNS
        if flags:
            libc_call("unshare", flags)
        if flags & CLONE_NEWNS:
            libc_call("mount", None, b"/", None, MS_REC | MS_PRIVATE, None)
            if protect_system == "strict":
                with open("/proc/self/mountinfo", encoding="utf-8") as f:
                    points = [line.split()[4] for line in f]
                for point in points:
                    point = point.encode().decode("unicode_escape")
                    if point.startswith(("/dev", "/proc", "/sys")) or not os.path.isdir(point):
                        continue
                    libc_call("mount", None, point.encode(), None,
                              MS_BIND | MS_REMOUNT | MS_RDONLY, None)
            elif protect_system not in ("no", "strict"):
                raise NotEmulated(f"ProtectSystem={protect_system}")
            if protect_home == "yes":
                for point in ("/home", "/root", "/run/user"):
                    if os.path.isdir(point):
                        libc_call("mount", b"tmpfs", point.encode(), b"tmpfs",
                                  MS_RDONLY | MS_NOSUID | MS_NODEV, b"mode=000")
            elif protect_home != "no":
                raise NotEmulated(f"ProtectHome={protect_home}")
        if options.get("NoNewPrivileges") == "yes":
            libc_call("prctl", PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0)
    return child


def run_command(kind, line, name, env, options):
    """One Exec*= line: returns (exit code or -signal, whether failure is ignored)."""
    words = [specifiers(word, name) for word in split_words(line)]
    flags = ""
    while words and words[0][:1] in "-:@+!":
        flags += words[0][0]
        words[0] = words[0][1:]
    if "!" in flags:
        raise NotEmulated(f"prefix ! in {kind}")
    argv = words if ":" in flags else expand_argv(words, env)
    argv0 = None
    if "@" in flags:
        argv0 = argv.pop(1)
    say(f"{kind} {json.dumps(argv)}")
    child = None if "+" in flags else sandbox(options)
    cmd = [argv0 or argv[0]] + argv[1:]
    result = subprocess.run(cmd, env=env, preexec_fn=child, executable=argv[0], check=False)
    sys.stdout.flush()
    say(f"{kind} exit {result.returncode}")
    return result.returncode, "-" in flags


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    unit_dir, name = sys.argv[1], sys.argv[2]
    m = re.fullmatch(r"([^@]+)@([^.]*)\.service", name)
    path = os.path.join(unit_dir, name)
    if not os.path.exists(path) and m:
        path = os.path.join(unit_dir, f"{m.group(1)}@.service")
    say(f"{name} from {path}")
    service = parse_unit(path).get("Service", [])
    settings = {}
    for key, value in service:
        settings.setdefault(key, []).append(
            specifiers(value, name) if key == "EnvironmentFile" else value)
    kind = settings.get("Type", ["simple"])[-1]
    if kind != "oneshot":
        raise NotEmulated(f"Type={kind}")
    others = sorted(set(settings) - APPLIED)
    if others:
        say("not applied: " + " ".join(others))
    options = {k: v[-1] for k, v in settings.items()}

    env = {"PATH": PATH}
    for line in settings.get("Environment", []):
        if not line:
            env = {"PATH": PATH}
        for word in split_words(line):
            key, _, value = specifiers(word, name).partition("=")
            env[key] = value
    for entry in settings.get("EnvironmentFile", []):
        optional = entry.startswith("-")
        file = entry[1:] if optional else entry
        try:
            values = parse_env_file(file)
        except FileNotFoundError:
            if not optional:
                say(f"EnvironmentFile {file} missing: failed")
                return 1
            say(f"EnvironmentFile {file} missing, optional")
            continue
        say(f"EnvironmentFile {file} {json.dumps(values, sort_keys=True)}")
        env.update(values)

    for line in settings.get("ExecCondition", []):
        code, _ = run_command("ExecCondition", line, name, env, options)
        if 1 <= code <= 254:
            say("condition failed: the rest is skipped, the unit did not fail")
            return 0
        if code != 0:
            say("failed")
            return 1
    for key in ("ExecStartPre", "ExecStart", "ExecStartPost"):
        for line in settings.get(key, []):
            code, ignore = run_command(key, line, name, env, options)
            if code != 0 and not ignore:
                say("failed")
                return 1
    say("succeeded")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except NotEmulated as e:
        say(f"not emulated: {e}")
        sys.exit(2)
