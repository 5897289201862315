#!/usr/bin/env python3
"""Checks that every file-scope variable of the program is named in a state entry of its file.

Usage: tools/state_check.py ROOT OBJECT_LIST
OBJECT_LIST names the core library's object files, one a line. Every object the compiler placed
in a writable section (.data, .bss and their thread-local forms) is a file-scope variable or a
static member: state that outlives a call. Each must be named in a LUMI_STATE_RESET or
LUMI_STATE_KEPT entry of its own source file, so that the program reset puts it back or says
why it does not. Variables named in no entry, and names in entries that no longer exist, are
printed and the check ends with exit code 1.
"""
import os
import re
import subprocess
import sys

ENTRY = re.compile(r'\bLUMI_STATE_(?:RESET|KEPT)\(\s*((?:"[^"]*"\s*)+),')
WRITABLE = re.compile(r"^\.(bss|data|tbss|tdata)(\.|$)")
# Compiler and library bookkeeping, not the program's state: function-local statics and their
# guards, vtables and type information, the personality routine's reference, the names reserved
# to the implementation (the sanitizers' indicators), and what standard headers define in every
# file that includes them.
SKIP_MANGLED = ("_ZZ", "_ZGV", "_ZTV", "_ZTI", "_ZTS", "_ZTH", "_ZTW", "DW.ref.", ".", "__")
SKIP_DEMANGLED = ("std::", "__gnu_cxx::")


def variables(obj):
    """The writable data objects defined in obj, as plain names."""
    out = subprocess.run(["objdump", "-t", obj], check=True, capture_output=True, text=True).stdout
    mangled = []
    for line in out.splitlines():
        # VALUE FLAGS SECTION\tSIZE NAME; the flags hold 'O' for a data object.
        m = re.match(r"^[0-9a-f]+ (.{7}) (\S+)\t[0-9a-f]+ +(\S+)$", line)
        if not m or not WRITABLE.match(m.group(2)):
            continue
        # Data objects carry 'O'; thread-local ones carry no type flag, section symbols 'd'.
        if "O" not in m.group(1) and not (m.group(2).startswith(".t") and "d" not in m.group(1)):
            continue
        if m.group(2).startswith(".data.rel.ro"):
            continue  # constant tables of pointers: written once by the loader
        if not m.group(3).startswith(SKIP_MANGLED):
            mangled.append(m.group(3))
    if not mangled:
        return set()
    plain = subprocess.run(["c++filt"], input="\n".join(mangled), check=True,
                           capture_output=True, text=True).stdout.split("\n")
    names = set()
    for name in plain[:len(mangled)]:
        if name.startswith(SKIP_DEMANGLED):
            continue
        names.add(name.rsplit("::", 1)[-1])
    return names


def entries(source):
    with open(source, encoding="latin-1") as f:
        text = f.read()
    names = set()
    for m in ENTRY.finditer(text):
        for literal in re.findall(r'"([^"]*)"', m.group(1)):
            names.update(literal.split())
    return names


def source_of(obj, root):
    """The source an object was compiled from: CMake keeps its path under the target's folder."""
    m = re.search(r"\.dir/(.+)\.o$", obj)
    return os.path.join(root, m.group(1)) if m else None


def check(root, objects):
    problems = []
    for obj in objects:
        source = source_of(obj, root)
        if source is None or not os.path.isfile(source):
            continue
        rel = os.path.relpath(source, root)
        found = variables(obj)
        named = entries(source)
        for name in sorted(found - named):
            problems.append(f"{rel}: {name} is named in no LUMI_STATE_RESET or LUMI_STATE_KEPT")
        for name in sorted(named - found):
            problems.append(f"{rel}: {name} is named in a state entry but is no variable here")
    return problems


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    root = sys.argv[1]
    with open(sys.argv[2]) as f:
        objects = [line.strip() for line in f if line.strip()]
    problems = check(root, objects)
    for line in problems:
        print(line)
    if problems:
        return 1
    print(f"state check: every file-scope variable of {len(objects)} objects has its entry")
    return 0


if __name__ == "__main__":
    sys.exit(main())
