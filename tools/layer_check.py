#!/usr/bin/env python3
"""Checks that every include of the program's own headers points down the layer order.

Usage: tools/layer_check.py [ROOT]
The folders are layers, bottom to top, each with its sub-folders; folders on one line share a
layer and may include each other, but never round in a circle. A file may include its own layer and the layers below it,
never one above: a lower layer that must reach up gets a hook registered by the upper one. Every
include that points up is printed as FILE:LINE: TEXT, every circle of folders of one layer as
the folders and one include of each step, and the check ends with exit code 1. Tests,
benchmarks and tools are outside the layers and may include anything.
"""
import os
import re
import sys

LAYERS = [
    ["platform"],
    ["text", "formats", "sound"],
    ["movie"],
    ["image"],
    ["engine"],
    ["display"],
    ["script"],
    ["executor"],
    ["app"],
    ["front"],
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}

# Upward includes tolerated while their files are being moved, as (file, include) pairs; any
# other upward include fails. Remove each entry as its include goes.
KNOWN_UPWARD = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*"(([a-z_]+)/[^"]+)"')


def sources(root, folder):
    """The sources of a layer folder and of every folder below it (a sub-folder is the same
    layer), as paths from root with forward slashes, in a fixed order."""
    found = []
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
        dirnames.sort()
        base = os.path.relpath(dirpath, root).replace(os.sep, "/")
        found += [f"{base}/{name}" for name in sorted(filenames) if name.endswith((".h", ".cpp"))]
    return found


def check(root):
    bad = []
    used = set()
    edges = {}  # (from folder, to folder) of one layer -> the first include that makes it
    for folder in sorted(RANK):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for rel in sources(root, folder):
            with open(os.path.join(root, rel), encoding="latin-1") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or m.group(2) not in RANK:
                        continue
                    if m.group(2) != folder and RANK[m.group(2)] == RANK[folder]:
                        edges.setdefault((folder, m.group(2)), f"{rel}:{number}")
                    if RANK[m.group(2)] <= RANK[folder]:
                        continue
                    if (rel, m.group(1)) in KNOWN_UPWARD:
                        used.add((rel, m.group(1)))
                        continue
                    bad.append(f"{rel}:{number}: {line.strip()}")
    return bad + circles(edges), KNOWN_UPWARD - used


def circles(edges):
    """Folders of one layer that include each other round a circle: each such circle once."""
    succ = {}
    for a, b in edges:
        succ.setdefault(a, []).append(b)
    found = []
    seen = set()

    def walk(path):
        for nxt in sorted(succ.get(path[-1], [])):
            if nxt == path[0]:
                key = frozenset(path)
                if key not in seen:
                    seen.add(key)
                    steps = [edges[(path[i], (path + [path[0]])[i + 1])] for i in range(len(path))]
                    found.append("circle " + " -> ".join(path + [path[0]]) + ": " + ", ".join(steps))
            elif nxt not in path:
                walk(path + [nxt])

    for start in sorted(succ):
        walk([start])
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))
    bad, stale = check(root)
    for entry in sorted(stale):
        print(f"note: {entry[0]} no longer includes {entry[1]}; drop it from KNOWN_UPWARD")
    if bad:
        print("Includes that point up the layer order "
              + " < ".join(",".join(f) for f in LAYERS) + ", or go round a circle of folders:")
        for line in bad:
            print(line)
        return 1
    print("layer check: every include points down the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
