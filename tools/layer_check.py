#!/usr/bin/env python3
"""Checks that every include of the program's own headers points down the layer order.

Usage: tools/layer_check.py [ROOT]
The folders are layers, bottom to top; folders on one line share a layer and may include each
other. A file may include its own layer and the layers below it, never one above: a lower layer
that must reach up gets a hook registered by the upper one. Every include that points up is
printed as FILE:LINE: TEXT and the check ends with exit code 1. Tests, benchmarks and tools are
outside the layers and may include anything.
"""
import os
import re
import sys

LAYERS = [
    ["platform"],
    ["text", "formats", "movie"],
    ["image"],
    ["engine"],
    ["display"],
    ["script", "executor"],
    ["app"],
    ["front"],
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}

# TEMPORARY: the row loops still draw into the window and read run state directly until they
# render into a row sink. These exact includes are tolerated meanwhile; any other upward include
# in these files fails like everywhere else. Remove each entry as its include goes.
KNOWN_UPWARD = {
    ("engine/render_loops.cpp", "display/disp_step.h"),
    ("engine/render_loops.cpp", "display/win_draw.h"),
    ("engine/render_loops.cpp", "display/win_events.h"),
    ("engine/render_loops.cpp", "display/win_main.h"),
    ("engine/render_loops.cpp", "display/win_scroll.h"),
    ("engine/render_loops.cpp", "executor/run_frame.h"),
    ("formats/out_winsave.cpp", "display/win_draw.h"),
    ("formats/out_winsave.cpp", "display/win_main.h"),
    ("formats/out_write.cpp", "engine/output_gamma.h"),
    ("formats/out_write.cpp", "engine/pixel_eval.h"),
    ("formats/out_write.cpp", "engine/render_pixel.h"),
    ("formats/out_write.cpp", "image/slot_bmp_write.h"),
    ("formats/out_write.h", "image/slot_table.h"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"(([a-z_]+)/[^"]+)"')


def check(root):
    bad = []
    used = set()
    for folder in sorted(RANK):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")):
                continue
            rel = f"{folder}/{name}"
            with open(os.path.join(path, name), encoding="latin-1") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or m.group(2) not in RANK:
                        continue
                    if RANK[m.group(2)] <= RANK[folder]:
                        continue
                    if (rel, m.group(1)) in KNOWN_UPWARD:
                        used.add((rel, m.group(1)))
                        continue
                    bad.append(f"{rel}:{number}: {line.strip()}")
    return bad, KNOWN_UPWARD - used


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))
    bad, stale = check(root)
    for entry in sorted(stale):
        print(f"note: {entry[0]} no longer includes {entry[1]}; drop it from KNOWN_UPWARD")
    if bad:
        print("Includes that point up the layer order "
              + " < ".join(",".join(f) for f in LAYERS) + ":")
        for line in bad:
            print(line)
        return 1
    print("layer check: every include points down the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
