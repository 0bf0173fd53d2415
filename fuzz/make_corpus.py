#!/usr/bin/env python3
"""Writes the seed inputs of every harness into fuzz/corpus/<harness>/.

Seeds are small well-formed inputs (and a few near misses) so that each
fuzzer starts inside its parser instead of at its first check. Run it again
after changing an input layout of a harness."""
import hashlib
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def seed(harness, name, data):
    d = os.path.join(HERE, "corpus", harness)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def dvk(dst, src, cmd, obj, conn, payload=b""):
    f = bytes([dst, src, 8 + len(payload), cmd, obj, conn]) + payload
    return f + struct.pack(">H", crc16(f))


# --- DVK replies: a length-prefixed chunk per exchange (bit 7: mend header and CRC).
date_reply = bytes.fromhex("FF2A0E660D000F1E09AE03195121")
seed("fuzz_dvk_reply", "date_reply", bytes([14, 102, 13, 0]) + date_reply)
lengths = [10, 12, 28, 28, 14, 14, 12, 30, 14, 9, 10, 16, 10, 21, 10, 8, 8, 8]
payload = bytes(range(1, 40))
seed("fuzz_dvk_reply", "every_operation_mended",
     b"".join(bytes([0x80 | n]) + payload[:n] for n in lengths))
seed("fuzz_dvk_reply", "ack_and_long_reply",
     bytes([8]) + dvk(255, 42, 103, 2, 7) + bytes([11]) + dvk(255, 42, 102, 2, 1, b"\x01\x02") + b"\x00")
seed("fuzz_dvk_reply", "parameter_reply", bytes([10]) + dvk(255, 42, 102, 2, 1, b"\xd7\x00"))

# --- Poll groups: connector, then ten little-endian words.
def group(conn, words):
    return bytes([conn]) + b"".join(struct.pack("<H", w & 0xFFFF) for w in words)

seed("fuzz_poll_decode", "six_groups", b"".join(group(g, [215, 1, 0, 2, 0xFFFF, 3, 0x8000, 7, 1, 0]) for g in range(6)))
seed("fuzz_poll_decode", "status_word_all_set", b"".join(group(g, [0xFFFF] * 10) for g in range(6)))
seed("fuzz_poll_decode", "zeros", b"".join(group(g, [0] * 10) for g in range(6)))

# --- Passwords: byte 0 even for passwords.json, odd for the former file.
pw = '{"user": "u-1", "tech": "t-2", "install": "i-3", "admin": "a-4"}'
seed("fuzz_password_file", "all_levels", b"\x00" + pw.encode())
seed("fuzz_password_file", "former_file", b"\x01" + pw.encode())
seed("fuzz_password_file", "one_level", b'\x00{"admin": "x"}')
seed("fuzz_password_file", "not_an_object", b"\x00[1, 2, {\"user\": 3}]")

# --- Packages: a mode byte (mend digests), then the file.
def section(stype, ver, boot, regul, hw, data):
    def txt(s):
        return s.encode("ascii")[:8].ljust(8, b"\0")
    return (bytes([stype, 0, 0, 0]) + txt(ver) + txt(boot) + txt(regul) + txt(hw)
            + struct.pack("<I", len(data)) + hashlib.sha256(data).digest() + data)


def package(sections, name="Pack 1", flags=1, ts=1735689600):
    body = b"".join(sections)
    head = b"ORPK" + bytes([1, flags, 2, 0]) + name.encode()[:32].ljust(32, b"\0") + struct.pack("<I", ts)
    head += struct.pack("<I", zlib.crc32(head) & 0xFFFFFFFF) + hashlib.sha256(body).digest()
    return head + body

regul = section(1, "1.2.3", "1.0", "", "ORVELA3", b"\x11" * 40)
ble = section(2, "2.0.1", "1.1", "1.2.0", "ORVELA3", b"\x22" * 24)
seed("fuzz_package_reader", "valid", b"\x00" + package([regul, ble]))
seed("fuzz_package_reader", "ble_first", b"\x00" + package([ble, regul], flags=0))
seed("fuzz_package_reader", "empty_payloads", b"\x07" + package([section(1, "10.20.30", "1.0", "", "ORVELA3", b""),
                                                               section(2, "1.0.0", "1.0", "1.0.0", "ORVELA3", b"")]))
seed("fuzz_package_reader", "two_regul_mended", b"\x07" + package([regul, regul]))

# --- Configuration files.
export = "\r\n".join([
    "# ORVELA3 \u2013 Export configuration \u2013 24/12/2025 18:00:00",
    "# BENCHKIT_VERSION      : 1.2.5",
    "# CONFIG_FORMAT_VERSION : 1",
    "# IP  : 192.168.1.10",
    "# S/N : 0012ABCD",
    "# Sections : PARAMETRES, PROGRAMME_HORAIRE, CALENDRIER",
    "",
    "",
    "[SECTION:PARAMETRES]",
    "",
    "[GROUPE 0]",
    "P01      | 21.5 \u00b0C",
    "P12      | 2",
    "P13      | --",
    "P100     | 192.168",
    "",
    "[SECTION:PROGRAMME_HORAIRE]",
    "TR | days_mask=031 | time=07:00 | time_sec=25200 | mode=3",
    "TR | days_mask=096 | time=00:00 | time_sec=0 | mode=1",
    "",
    "[SECTION:CALENDRIER]",
    "EX | start=24/12/25 18:00 | start_wd=3 | end=02/01/26 06:00 | end_wd=5 | mode=1 | rep=0",
    "EX | start=31/02/25 08:00 | end=01/03/25 09:00 | mode=2 | rep=1",
])
for h in ("fuzz_config_import", "fuzz_config_reference"):
    seed(h, "export", export)
    seed(h, "no_sections", "P01 | 20.0 \u00b0C\nP12 | 1 : ECO\nTR | days_mask=1 | time_sec=60 | mode=0\n")
    seed(h, "odd_lines", "[SECTION:PROGRAMME_HORAIRE]\rTR | days_mask=+5 | time_sec=1=2 | mode=2\rTR | bad\r"
                         "[SECTION:AUTRE]\rTR | days_mask=1 | time_sec=1 | mode=1\r"
                         "[SECTION:CALENDRIER]\nEX | start=01/01/00 xx:yy | end=02/01/00 00:00 | mode=0\n"
                         "# CONFIG_FORMAT_VERSION : 2\n# CONFIG_FORMAT_VERSION : x\n")
seed("fuzz_config_import", "not_utf8", b"P01 | \xff\xfe\n")

# --- Raw images: type/missing flags, 24-bit size, offset / 4, then the bytes placed there.
def raw(flags, size, at, data=b""):
    return bytes([flags]) + struct.pack("<I", size)[:3] + struct.pack("<H", at // 4) + data

magic = b"\xef\xbe\xad\xde"
seed("fuzz_raw_image", "regul_ok", raw(0, 163840, 0, b"\x00\x10\x00\x20"))
seed("fuzz_raw_image", "regul_factory", raw(0, 0x28000 + 64, 0x28000, magic))
seed("fuzz_raw_image", "ble_factory", raw(1, 0x10000 + 64, 0x10000, magic))
seed("fuzz_raw_image", "ble_too_big", raw(1, 122881, 0))
seed("fuzz_raw_image", "missing", raw(2, 100, 0))

# --- Update protocol: n, n operation bytes, then the controller's stream.
def upd(code, fw, payload=b"", ack=0, seq=None):
    body = bytes([fw]) + (struct.pack("<H", seq) if seq is not None else b"") + payload + bytes([ack])
    return b"\xb3\x7e" + bytes([code]) + struct.pack("<H", 5 + len(body)) + body

ops = bytes([0, 1, 2, 6, 3, 4, 5])
stream = (upd(0x81, 1, b"\x02\x04\x32") + upd(0x82, 3) + upd(0x90, 1) + upd(0x91, 3, ack=2, seq=3)
          + upd(0x91, 3, seq=3) + upd(0x92, 1) + upd(0x93, 3, ack=255)
          + b"\xb3\x7e\xa1\x0a\x00" + struct.pack("<I", 0x12ABCDEF) + b"\x00")
seed("fuzz_update_reply", "every_command", bytes([len(ops) - 1]) + ops + stream)
seed("fuzz_update_reply", "short_state", bytes([0, 0]) + upd(0x81, 1, b"\x02\x04") + upd(0x81, 1, b"\x00\x00\x00\x00"))
seed("fuzz_update_reply", "bad_magic_then_ident", bytes([1, 5, 0]) + b"\xb3\x7f\x81\x09\x00" + b"\xb3\x7e\xa1\x0b\x00")

# --- Scan: per read, m (bit 7 well formed) and its payload bytes.
def scan(parts):
    return b"".join(parts)

valid = [b"\x80" + b"\x12\x34\x56\x78", b"\x80" + b"Salle 12".ljust(22, b"\0")]
valid += [b"\x80" + struct.pack("<I", w) for w in (0x33445566, 0x1122, 0, 0, 0x00020001, 10, 0x00030001,
                                                  0x00000002, 7, 0x00010000)]
valid += [b"\x80" + struct.pack("<I", (24 << 20) | (7 << 16) | (3 << 11) | (14 << 6) | 5)]
valid += [b"\x80" + struct.pack("<H", 1200), b"\x80" + struct.pack("<H", 1200)]
valid += [b"\x80" + struct.pack("<I", 0xCAFEF00D), b"\x80" + struct.pack("<I", 0x0BADBEEF)]
seed("fuzz_scan_reply", "every_read", scan(valid))
seed("fuzz_scan_reply", "serial_only", scan([valid[0]]))
seed("fuzz_scan_reply", "flipped_serial", b"\xc0\x12\x34\x56\x78\x05")
seed("fuzz_scan_reply", "raw_replies", scan([valid[0], bytes([5]) + b"\xff\x2a\x00\x66\x18\x01\x00\x00"]))
