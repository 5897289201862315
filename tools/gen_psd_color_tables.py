#!/usr/bin/env python3
"""Generates formats/psd/psd_color_tables.cpp: the CMYK and Lab lookup tables of the layered-image
reader.

Both tables are 17 x 17 x 17 nodes; node i of an axis stands for the stored byte 16 * i (node 16
for 256, one step past the largest byte). Values are output levels on the 0..255 scale, kept as
signed 16-bit numbers and NOT clamped: the reader clamps only after interpolating, so the nodes
past the gamut pull the interpolated colours the right way.

CMYK (stored bytes: 255 = no ink, 0 = full ink). Four black slices, k = 256, 176, 80, 0, block =
slice * 3 + channel, node index (Y/16)*289 + (M/16)*17 + (C/16). The model is a plain one:
  - the colour of C, M, Y ink alone is the trilinear mix of the eight ink corners (paper, the
    three inks, the three two-ink overprints, all three), with a power curve on each ink
    amount fitted to the measured half-ink node;
  - black acts on that colour as a per-channel scale and offset, chosen so that the no-ink node
    and the all-ink node of each slice land on the measured colours of black over paper and
    over full C, M, Y (the offsets make the darkest nodes negative, as a real printing profile's
    extrapolation does);
  - the measured entries below (the readers' orientation and scale depend on them) are pinned.

Lab (stored bytes: L 0..255 for L* 0..100, a and b with 128 neutral). Node index
(b/16)*289 + (a/16)*17 + (L/16). CIE L*a*b* (D65 white) to XYZ to linear sRGB to the sRGB
transfer curve, scaled to 0..255 and limited to -255..511 (the range the readers expect);
the measured entries below are pinned as well.

Usage: python3 tools/gen_psd_color_tables.py > formats/psd/psd_color_tables.cpp
"""
import sys

N = 17
NODES = N * N * N

# Ink corners of the CMY cube, indexed by (c, m, y) ink present (1) or not (0).
CORNERS = {
    (0, 0, 0): (255, 255, 255),
    (1, 0, 0): (0, 160, 233),
    (0, 1, 0): (228, 0, 127),
    (0, 0, 1): (255, 241, 0),
    (0, 1, 1): (230, 0, 18),
    (1, 0, 1): (0, 153, 68),
    (1, 1, 0): (29, 32, 136),
    (1, 1, 1): (31, 49, 52),
}
DOT_GAIN = 1.2  # ink weight = amount ** DOT_GAIN, fitted to the measured half-ink node

# Black slices in table order: (k, colour of black alone, colour of black over full C, M, Y).
SLICES = [
    (256, (255, 255, 255), (31, 49, 52)),
    (176, (199, 200, 200), None),
    (80, (116, 116, 116), None),
    (0, (35, 24, 21), (-27, -28, -36)),
]

# Measured entries: (slice index, node C, M, Y) -> R, G, B.
CMYK_PINS = {
    (0, 16, 16, 16): (255, 255, 255),
    (0, 0, 0, 0): (31, 49, 52),
    (0, 16, 0, 0): (230, 0, 18),
    (0, 0, 16, 0): (0, 153, 68),
    (0, 0, 0, 16): (29, 32, 136),
    (0, 8, 8, 8): (146, 129, 120),
    (1, 16, 16, 16): (199, 200, 200),
    (2, 16, 16, 16): (116, 116, 116),
    (3, 16, 16, 16): (35, 24, 21),
    (3, 0, 0, 0): (-27, -28, -36),
}
# (node L, a, b) -> R, G, B.
LAB_PINS = {
    (0, 8, 8): (0, 0, 0),
    (8, 8, 8): (120, 120, 120),
    (16, 8, 8): (261, 256, 256),
    (16, 16, 16): (511, 67, 0),
}


def ink(node):
    """Ink amount 0..1 of a node: node 16 (byte 256) is paper, node 0 full ink."""
    return (256 - 16 * node) / 256.0


def cmy_colour(c, m, y):
    wc, wm, wy = (ink(c) ** DOT_GAIN, ink(m) ** DOT_GAIN, ink(y) ** DOT_GAIN)
    out = [0.0, 0.0, 0.0]
    for (ic, im, iy), rgb in CORNERS.items():
        w = (wc if ic else 1 - wc) * (wm if im else 1 - wm) * (wy if iy else 1 - wy)
        for ch in range(3):
            out[ch] += w * rgb[ch]
    return out


def black_map(slice_index, v, ch):
    _, paper, full = SLICES[slice_index]
    top = 255.0
    bottom = CORNERS[(1, 1, 1)][ch]
    if full is None:
        scale = paper[ch] / top
        return v * scale
    scale = (paper[ch] - full[ch]) / (top - bottom)
    return paper[ch] + (v - top) * scale


def cmyk_table():
    blocks = [[0] * NODES for _ in range(12)]
    for s in range(4):
        for y in range(N):
            for m in range(N):
                for c in range(N):
                    rgb = cmy_colour(c, m, y)
                    pin = CMYK_PINS.get((s, c, m, y))
                    for ch in range(3):
                        v = pin[ch] if pin else round(black_map(s, rgb[ch], ch))
                        blocks[s * 3 + ch][y * 289 + m * 17 + c] = v
    return blocks


def srgb_curve(lin):
    if lin <= 0.0031308:
        return 12.92 * lin
    return 1.055 * lin ** (1 / 2.4) - 0.055


def lab_to_rgb(lstar, astar, bstar):
    white = (0.95047, 1.0, 1.08883)
    fy = (lstar + 16) / 116
    fx = fy + astar / 500
    fz = fy - bstar / 200

    def finv(t):
        return t ** 3 if t > 6 / 29 else 3 * (6 / 29) ** 2 * (t - 4 / 29)

    x, yv, z = white[0] * finv(fx), white[1] * finv(fy), white[2] * finv(fz)
    r = 3.2404542 * x - 1.5371385 * yv - 0.4985314 * z
    g = -0.9692660 * x + 1.8760108 * yv + 0.0415560 * z
    b = 0.0556434 * x - 0.2040259 * yv + 1.0572252 * z
    return [srgb_curve(v) * 255 for v in (r, g, b)]


def lab_table():
    blocks = [[0] * NODES for _ in range(3)]
    for b in range(N):
        for a in range(N):
            for l in range(N):
                rgb = lab_to_rgb(16 * l * 100 / 255, 16 * a - 128, 16 * b - 128)
                pin = LAB_PINS.get((l, a, b))
                for ch in range(3):
                    v = pin[ch] if pin else max(-255, min(511, round(rgb[ch])))
                    blocks[ch][b * 289 + a * 17 + l] = v
    return blocks


def emit(name, blocks, out):
    out.write(f"const int16_t {name}[{len(blocks)}][{NODES}] = {{\n")
    for block in blocks:
        out.write("    {\n")
        for i in range(0, NODES, 16):
            out.write("        " + ", ".join(str(v) for v in block[i:i + 16]) + ",\n")
        out.write("    },\n")
    out.write("};\n")


def main():
    out = sys.stdout
    out.write("// Generated by tools/gen_psd_color_tables.py: do not edit.\n")
    out.write("// CMYK and Lab node tables of the layered-image reader (unclamped output levels).\n")
    out.write('#include "formats/psd/psd_color.h"\n\n')
    emit("PsdCmykTable", cmyk_table(), out)
    out.write("\n")
    emit("PsdLabTable", lab_table(), out)


if __name__ == "__main__":
    main()
