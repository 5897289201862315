#!/usr/bin/env python3
"""Generates platform/sjis_tables.cpp: the Shift-JIS <-> Unicode tables of Lumivane.

Source: Python's shift_jis_2004 codec (the Shift_JIS-2004 / JIS X 0213:2004 mapping; its single
bytes follow JIS X 0201: 0x5C is the yen sign, 0x7E the overline). Lumivane's changes:
  - 0x815C <-> U+2014, 0x81D4 <-> U+FF5F, 0x81D5 <-> U+FF60 (the standard has U+2015, U+2985,
    U+2986; those three code points get no code);
  - the codes that the standard maps to a sequence of two code points map to 0;
  - lead bytes alone, 0x80, 0xA0 and 0xFD to 0xFF map to 0;
  - only three Unicode ranges have a reverse entry (U+0000-04FF, U+1E00-9FFF, U+F900-FFFF);
    where several codes share a code point the reverse entry is the codec's encoder's choice.

Usage: python3 tools/gen_sjis_tables.py > platform/sjis_tables.cpp
"""
import sys

CODEC = "shift_jis_2004"
FORWARD_SIZE = 15872
REVERSE_SIZE = 36352

FORWARD_CHANGES = {0x815C: 0x2014, 0x81D4: 0xFF5F, 0x81D5: 0xFF60}
REVERSE_CHANGES = {0x2014: 0x815C, 0xFF5F: 0x81D4, 0xFF60: 0x81D5,
                   0x2015: 0, 0x2985: 0, 0x2986: 0}


def is_lead(b):
    return 0x80 <= b <= 0x9F or 0xE0 <= b <= 0xFC


def forward_index(code):
    if code < 0x100:
        return code
    if 0x8000 <= code <= 0x9FFF:
        return 256 + (code - 0x8000)
    if 0xE000 <= code <= 0xFCFF:
        return 8448 + (code - 0xE000)
    return None


def reverse_index(u):
    if u <= 0x4FF:
        return u
    if 0x1E00 <= u <= 0x9FFF:
        return 0x500 + (u - 0x1E00)
    if 0xF900 <= u <= 0xFFFF:
        return 0x8700 + (u - 0xF900)
    return None


def decode_one(raw):
    """The single code point the bytes stand for, or 0 (no character, or a sequence)."""
    try:
        text = raw.decode(CODEC)
    except UnicodeDecodeError:
        return 0
    return ord(text) if len(text) == 1 else 0


def build_forward():
    table = [0] * FORWARD_SIZE
    for b in range(256):
        if not is_lead(b) and b != 0xA0 and b < 0xFD:
            table[b] = decode_one(bytes([b]))
    for lead in range(0x81, 0x100):
        if not is_lead(lead):
            continue
        for trail in range(256):
            code = lead * 256 + trail
            table[forward_index(code)] = decode_one(bytes([lead, trail]))
    for code, u in FORWARD_CHANGES.items():
        table[forward_index(code)] = u
    return table


def build_reverse():
    table = [0] * REVERSE_SIZE
    for u in range(0x10000):
        i = reverse_index(u)
        if i is None:
            continue
        try:
            raw = chr(u).encode(CODEC)
        except UnicodeEncodeError:
            continue
        table[i] = raw[0] if len(raw) == 1 else raw[0] * 256 + raw[1]
    for u, code in REVERSE_CHANGES.items():
        table[reverse_index(u)] = code
    return table


def check(forward, reverse):
    # Every reverse entry must be a code the forward table knows the index of.
    for code in reverse:
        if code:
            assert forward_index(code) is not None, hex(code)
    plane2 = sum(1 for u in forward if u > 0xFFFF)
    assert plane2 == 303, plane2
    assert forward[0x5C] == 0xA5 and forward[0x7E] == 0x203E
    assert reverse[reverse_index(0x5C)] == 0x815F


def emit(out, ctype, name, values, per_line):
    out.write("extern const %s %s[%d] = {\n" % (ctype, name, len(values)))
    for start in range(0, len(values), per_line):
        chunk = values[start:start + per_line]
        out.write("  " + ",".join("0x%X" % v for v in chunk) + ",\n")
    out.write("};\n")


def main():
    forward = build_forward()
    reverse = build_reverse()
    check(forward, reverse)
    out = sys.stdout
    out.write("// Shift-JIS <-> Unicode tables (generated: do not edit).\n")
    out.write("// Regenerate with: python3 tools/gen_sjis_tables.py > platform/sjis_tables.cpp\n")
    out.write("#include <cstdint>\n\n")
    out.write("// Shift-JIS code -> code point: single bytes at the byte, 0x8000-0x9FFF at 256 + "
              "(c - 0x8000),\n// 0xE000-0xFCFF at 8448 + (c - 0xE000); 0 = none.\n")
    emit(out, "int32_t", "SjisToUniTbl", forward, 16)
    out.write("\n// Code point -> Shift-JIS code: U+0000-04FF at u, U+1E00-9FFF at 0x500 + "
              "(u - 0x1E00),\n// U+F900-FFFF at 0x8700 + (u - 0xF900); 0 = none.\n")
    emit(out, "uint16_t", "UniToSjisTbl", reverse, 16)


if __name__ == "__main__":
    main()
