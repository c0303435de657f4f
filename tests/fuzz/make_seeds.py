#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target (tests/fuzz/corpus/<target>/).

The seeds are small, readable inputs that reach each target's deeper paths;
the fuzzer grows its own corpus from them (build/fuzz-corpus/ by default).
The folders also keep a few inputs the fuzzer found, as they were saved;
this script leaves those alone.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent

# hostile_drive: answers
OK = bytes([1, 0xFF, 0x01])  # GOOD, every byte of the plausible reply
OK_NO_DATA = bytes([1, 0, 0])  # GOOD, no data


def patched(*pairs):
    """GOOD, the plausible reply with up to seven (offset, value) patches."""
    return bytes([1, 0xFF, 0x01 | (len(pairs) << 1)]) + bytes(b for p in pairs for b in p)


NO_MEDIUM = bytes([4, 1])  # CHECK CONDITION 02/3A/01
LATE_OK = bytes([0x81, 0xFF, 0x01])  # GOOD, past the worker's wait
BUSY_NO_MEDIUM_SENSE = bytes([6, 0x80, 0])  # BUSY with stale no-medium sense

# one drive: open, identity, INQUIRY; open; panel and report
START = bytes([0]) + bytes([0]) + OK + OK + bytes([0]) + OK + OK
SHORT_8 = bytes([0x11, 8, 0x01])  # GOOD, 8 bytes of the plausible reply, and the driver says 8
UNIT_ATTENTION = bytes([4, 6])  # CHECK CONDITION 06/29/00
PPR_ON = patched((17, 1))
START_PPR_ON = bytes([0]) + bytes([0]) + OK + OK + bytes([0]) + PPR_ON + PPR_ON
PROBE_NO_DISC = OK + OK + NO_MEDIUM
PROBE_DISC = OK * 4 + OK + bytes([1, 0, 0]) + OK
APPLY_ALL_CONFIRMED = PROBE_NO_DISC + (OK_NO_DATA + OK) * 3
HEADER_E = bytes([0, 0x04, 0, 0])  # English, poller answers well, a drive on E:


def hostile():
    seeds = {
        "apply-confirmed": HEADER_E + START + bytes([5]) + APPLY_ALL_CONFIRMED,
        "apply-disc-in": HEADER_E + START + bytes([5]) + PROBE_DISC,
        "apply-quiet-fallback": HEADER_E + START + bytes([4, 0x00, 0x08]) + PROBE_NO_DISC
        + OK_NO_DATA + OK + (OK_NO_DATA + patched((2, 1))) * 6 + OK_NO_DATA * 2 + OK_NO_DATA + OK,
        "restore": HEADER_E + START + bytes([7]) + APPLY_ALL_CONFIRMED,
        "report-late": HEADER_E + START + bytes([6]) + LATE_OK + bytes([6]) + OK,
        "busy-stale-sense": HEADER_E + START + bytes([5]) + OK + OK + BUSY_NO_MEDIUM_SENSE
        + (OK_NO_DATA + OK) * 3,
        "two-drives-pick": bytes([0, 0x0C, 0, 0]) + bytes([0]) + bytes([0]) + OK + OK
        + bytes([0]) + OK + OK + bytes([0]) + OK + OK + bytes([2, 1]) + bytes([0]) + OK + OK,
        "vdu-set": HEADER_E + bytes([9, 2, 0x18, 0x04]) + bytes([0]) + OK + OK + bytes([0]) + OK
        + PROBE_NO_DISC + (OK_NO_DATA + OK) * 2,
        "vdu-restore-json": HEADER_E + bytes([9, 3, 0x02, 0]) + bytes([0]) + OK + OK + bytes([0])
        + OK + APPLY_ALL_CONFIRMED + OK,
        "vdu-scan": HEADER_E + bytes([9, 0, 0, 0]) + bytes([0]) + OK + OK + bytes([0])
        + PROBE_NO_DISC,
        "japanese-no-drive": bytes([1, 0, 0, 0, 0, 6]),
        # The check after the first write reads an image that offers no Peak
        # Power Reducer; that read-back decides, so no further attempt is
        # written.
        "check-shows-not-offered": HEADER_E + START + bytes([5]) + PROBE_NO_DISC + OK_NO_DATA
        + patched((16, 0), (17, 1)) + OK_NO_DATA + OK,
        # Check setting, whose read brings 8 of 256 bytes (a failed read), then Apply.
        "short-settings-read": HEADER_E + START + bytes([6]) + SHORT_8 + bytes([5])
        + APPLY_ALL_CONFIRMED,
        # Apply whose first read-back gets UNIT ATTENTION once: sent again.
        "unit-attention-check": HEADER_E + START + bytes([5]) + PROBE_NO_DISC + OK_NO_DATA
        + UNIT_ATTENTION + OK + (OK_NO_DATA + OK) * 2,
        # Peak Power Reducer ON; the user picks OFF, and every read-back shows
        # it ON still: no quiet-drive mode follows.
        "ppr-stays-on": HEADER_E + START_PPR_ON + bytes([3, 1, 5]) + PROBE_NO_DISC
        + (OK_NO_DATA + PPR_ON) * 6 + OK_NO_DATA + PPR_ON,
    }
    return seeds


def vdu_args():
    lines = [
        b"scan", b"show\0E:", b"set\0--quiet\0quiet\0--save", b"set\0E\0--peak-power=on\0--json",
        b"set\0--read-error\0master\0--lang\0ja", b"restore\0--json", b"--help", b"--version",
        b"set\0--save", b"bogus", b"show\0Q:\0--json", b"scan\0--demo",
        b"set\0--quiet\0quiet\0--demo\0\x90anrdtui",  # --demo, then a drive name that is none
        # Arguments an error quotes: a line break, an escape sequence, bytes that are not UTF-8.
        b"sho\nw", b"show\0--model\0\x1b[2J\xff\xc3", b"set\0--wait\x005\0--wait\x006",
        b"set\0--all\0--all\0--quiet\0quiet\0--quiet\0QUIET\0--dry-run",
    ]
    return {f"args-{i}": bytes([i * 37 % 256]) + line for i, line in enumerate(lines)}


def link_client():
    # no script: every line gets its proper answer
    read = bytes([1, 0, 0x00]) + struct.pack(">H", 256) + bytes([0x3C, 1, 0xF4] + [0] * 13)
    write = bytes([1, 0, 0x01]) + struct.pack(">H", 256) + bytes([0x3B, 1, 0xFA] + [0] * 13)
    tur = bytes([1, 0, 0x06]) + bytes(16)
    proper = struct.pack(">H", 0) + bytes([0]) + read + write + tur + bytes([2, 0])
    hostile_script = (bytes([1, 0x11]) + b"\x00" * 33 + struct.pack(">H", 300) + bytes([4, 3])
                      + b"1 0")
    script = bytes([0, 0]) + hostile_script + bytes([5, 6, 0x20, 0x80])
    hostile = struct.pack(">H", len(script)) + script + bytes([0]) + read + read + read + read
    refused = struct.pack(">H", 2) + bytes([7 | (4 << 3), 0]) + bytes([0, 0])
    return {"proper": proper, "hostile": hostile, "refused": refused}


def sysfs():
    def generic(number, content):
        digits = str(number).encode()
        return (bytes([0, len(digits) << 3]) + bytes(d - 48 for d in digits)
                + bytes([len(content)]) + content)

    return {
        "two-drives": generic(0, b"5\n") + generic(3, b"5\n") + generic(1, b"0\n")
        + bytes([2, 1, 0, 1 << 3, 3]) + bytes([6, 8]) + b"/dev/sr0" + bytes([6, 3]) + b"sg3",
        "old-layout": bytes([3, 1, 0]) + struct.pack(">H", 30)
        + b"../../../scsi_generic/sg7\0\0\0\0\0" + bytes([6, 3]) + b"sr0",
        "passwd": bytes([4]) + struct.pack(">H", 40) + b"root:x:0:0::/root:/bin/sh\ncdrom:x:24:\n"
        + bytes([5]) + struct.pack(">H", 12) + b"cdrom:x:24:\n" + bytes([8, 0, 24]),
        # Names udev gives drives, asked for before the drive is there.
        "drive-links": bytes([6, 8]) + b"/dev/dvd" + bytes([6, 19]) + b"/dev/disk/by-id/usb"
        + bytes([6, 11]) + b"/dev/cdrom7",
    }


def main():
    for target, seeds in (("hostile_drive", hostile()), ("vdu_args", vdu_args()),
                          ("link_client", link_client()), ("sysfs", sysfs())):
        folder = HERE / "corpus" / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)
        print(f"{target}: {len(seeds)} seeds")


if __name__ == "__main__":
    main()
