#!/usr/bin/env python3
"""Checks that every global of the program is assigned from the files of one folder only.

Usage: tools/owner_check.py [ROOT]
A global is a variable declared `extern` in a header of a layer folder. The folder that writes
it holds it: the layers below read it through parameters or a const view, the layers above
change it by calling the owner's functions. A write is an assignment, a compound assignment or
an increment of the global or of anything reached from it (`g.a.b[i] = v`, `++g.n`), or of a
reference or pointer taken from it in the same file (`Slot& s = g.at[n]; s.w = 1;`). Writes
through a reference handed to a function are not seen. Every global written from files of two
or more folders is printed with the files that write it, and the check ends with exit code 1.
"""
import os
import re
import sys

from layer_check import LAYERS, sources

EXTERN = re.compile(r"^\s*extern\s+(?!\"C\")[^;()]*?[\s*&](\w+)\s*(?:\[[^\]]*\])*\s*;", re.M)
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'')
# What may follow a name on the way to the part written: members, subscripts.
PATH = r"(?:\s*(?:\.|->)\s*\w+|\s*\[[^\];]*\])*"
ASSIGN = r"\s*(?:[-+*/%|&^]|<<|>>)?=(?!=)"


def files(root):
    """Every source of the layer folders with the folder that holds it."""
    for folders in LAYERS:
        for folder in folders:
            for rel in sources(root, folder):
                yield rel, folder


def source(root, rel):
    with open(os.path.join(root, rel), encoding="latin-1") as f:
        text = f.read()
    return STRING.sub('""', COMMENT.sub(" ", text))


def globals_of(root):
    found = set()
    for rel, _ in files(root):
        if rel.endswith(".h"):
            found.update(EXTERN.findall(source(root, rel)))
    return found


def writes(text, name):
    """How many writes text makes to the global name, directly or through an alias of it."""
    targets = [name]
    # References and pointers taken from the global (not const ones): `T& a = g...;`,
    # `T* a = &g...;`, `auto& a = g...;`.
    alias = re.compile(r"(?<![\w:])(?!const\b)(?:[\w:<>]+\s*)(?:&|\*)\s*(\w+)\s*=\s*&?\s*"
                       + name + r"\b" + PATH + r"\s*[;,)]")
    for m in alias.finditer(text):
        line_start = text.rfind("\n", 0, m.start()) + 1
        if "const" not in text[line_start:m.start() + 1].split("(")[-1]:
            targets.append(m.group(1))
    count = 0
    for target in targets:
        pat = (r"(?<![\w.>])" + target + r"\b" + PATH + ASSIGN
               + r"|(?:\+\+|--)\s*" + target + r"\b" + PATH
               + r"|(?<![\w.>])" + target + r"\b" + PATH + r"\s*(?:\+\+|--)")
        count += len(re.findall(pat, text))
    return count


def check(root):
    names = globals_of(root)
    writers = {name: {} for name in names}
    for rel, folder in files(root):
        text = source(root, rel)
        for name in names:
            if name in text:
                n = writes(text, name)
                if n:
                    writers[name].setdefault(folder, []).append(rel)
    return {name: by for name, by in writers.items() if len(by) > 1}


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))
    bad = check(root)
    if bad:
        print("Globals written from files of two or more folders (each should have one owner):")
        for name in sorted(bad):
            where = "; ".join(f"{folder}: {', '.join(rels)}"
                              for folder, rels in sorted(bad[name].items()))
            print(f"{name}: {where}")
        return 1
    print("owner check: every global is written from one folder")
    return 0


if __name__ == "__main__":
    sys.exit(main())
