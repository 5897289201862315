#!/usr/bin/env python3
"""Writes examples/two-layers.psd: a layered picture of 24 x 16 pixels with two layers, a ground
of colour ramps and an orange disc with a soft edge over it, and their merged picture.

Usage: tools/make_example_psd.py [OUTPUT]   (default: examples/two-layers.psd beside this folder)

Every length in the file counts the bytes written after it, padding included: the layer
information is padded to a multiple of 4 bytes and the pad bytes are written, so that the
section lengths, the global layer mask and the merged picture all stand where the lengths say.
"""
import math
import os
import struct
import sys

WIDTH, HEIGHT = 24, 16


def ground():
    """Opaque ramps: red grows to the right, green downwards; blue is high on the left half."""
    r = [[round(4 + x * 225 / (WIDTH - 1)) for x in range(WIDTH)] for _ in range(HEIGHT)]
    g = [[round(4 + y * 208 / (HEIGHT - 1)) for _ in range(WIDTH)] for y in range(HEIGHT)]
    b = [[200 if x < WIDTH // 2 else 60 for x in range(WIDTH)] for _ in range(HEIGHT)]
    a = [[255] * WIDTH for _ in range(HEIGHT)]
    return r, g, b, a


def disc():
    """An orange disc in the middle whose edge fades over two pixels."""
    cx, cy, radius = (WIDTH - 1) / 2, (HEIGHT - 1) / 2, 7.0
    a = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            d = math.hypot(x - cx, y - cy)
            row.append(round(255 * min(1.0, max(0.0, (radius - d) / 2 + 0.5))))
        a.append(row)
    r = [[255] * WIDTH for _ in range(HEIGHT)]
    g = [[160] * WIDTH for _ in range(HEIGHT)]
    b = [[0] * WIDTH for _ in range(HEIGHT)]
    return r, g, b, a


def packbits(row):
    """One row in PackBits: runs of 3 or more as repeats, the rest as literals of up to 128."""
    out, lit, i = bytearray(), bytearray(), 0
    while i < len(row):
        run = 1
        while i + run < len(row) and run < 128 and row[i + run] == row[i]:
            run += 1
        if run >= 3:
            if lit:
                out += bytes([len(lit) - 1]) + lit
                lit = bytearray()
            out += bytes([257 - run, row[i]])
            i += run
            continue
        lit.append(row[i])
        i += 1
        if len(lit) == 128:
            out += bytes([127]) + lit
            lit = bytearray()
    if lit:
        out += bytes([len(lit) - 1]) + lit
    return bytes(out)


def rle(planes):
    """Compression 1 data of planes (each HEIGHT rows): the row byte counts, then the rows."""
    rows = [packbits(row) for plane in planes for row in plane]
    return struct.pack(">H", 1) + b"".join(struct.pack(">H", len(r)) for r in rows) + b"".join(rows)


def pascal4(name):
    """A layer name: its length byte and bytes, padded to a multiple of 4 bytes."""
    b = bytes([len(name)]) + name.encode("ascii")
    return b + b"\0" * (-len(b) % 4)


def layer(name, planes, ids):
    """A layer record over the whole picture and its channel data, channel by channel."""
    data = [rle([planes[i]]) for i in ids]
    rec = struct.pack(">iiiiH", 0, 0, HEIGHT, WIDTH, len(ids))
    for cid, d in zip(ids, data):
        rec += struct.pack(">hI", -1 if cid == 3 else cid, len(d))
    extra = struct.pack(">II", 0, 0) + pascal4(name)  # no layer mask, no blending ranges
    rec += b"8BIMnorm" + bytes([255, 0, 0, 0]) + struct.pack(">I", len(extra)) + extra
    return rec, b"".join(data)


def merged(under, over):
    """The layers composited, over on under, into an opaque picture."""
    a = over[3]
    return [[[(a[y][x] * over[c][y][x] + (255 - a[y][x]) * under[c][y][x] + 127) // 255
              for x in range(WIDTH)] for y in range(HEIGHT)] for c in range(3)]


def psd():
    bottom, top = ground(), disc()
    rec1, data1 = layer("ground", bottom, [0, 1, 2])
    rec2, data2 = layer("disc", top, [3, 0, 1, 2])
    info = struct.pack(">h", 2) + rec1 + rec2 + data1 + data2
    info += b"\0" * (-len(info) % 4)
    section = struct.pack(">I", len(info)) + info + struct.pack(">I", 0)  # no global layer mask
    # 72 dots per inch both ways.
    resolution = struct.pack(">IHHIHH", 72 << 16, 1, 1, 72 << 16, 1, 1)
    resources = b"8BIM" + struct.pack(">HBBI", 0x03ED, 0, 0, len(resolution)) + resolution
    out = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, HEIGHT, WIDTH, 8, 3)
    out += struct.pack(">I", 0)  # no colour mode data
    out += struct.pack(">I", len(resources)) + resources
    out += struct.pack(">I", len(section)) + section
    return out + rle(merged(bottom, top))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "examples",
                                                              "two-layers.psd")
    with open(path, "wb") as f:
        f.write(psd())
    return 0


if __name__ == "__main__":
    sys.exit(main())
