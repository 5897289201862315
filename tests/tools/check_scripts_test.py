#!/usr/bin/env python3
"""The layer, state and owner checks catch what they are there for, on small trees made here.

Usage: check_scripts_test.py SOURCE_ROOT CXX
"""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
CXX = sys.argv[2] if len(sys.argv) > 2 else "c++"
TOOLS = os.path.join(ROOT, "tools")


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    return path


def run(*args):
    p = subprocess.run([sys.executable, *args], capture_output=True, text=True)
    return p.returncode, p.stdout


class LayerCheck(unittest.TestCase):
    def check(self, files):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                write(root, rel, text)
            return run(os.path.join(TOOLS, "layer_check.py"), root)

    def test_cases(self):
        cases = [
            # (files, exit code, text the report must hold)
            ({"image/a.cpp": '#include "formats/b.h"\n'}, 0, "every include points down"),
            ({"formats/a.cpp": '#include "movie/b.h"\n'}, 1, 'formats/a.cpp:1: #include "movie/b.h"'),
            ({"script/a.cpp": '#include "executor/b.h"\n'}, 1, "script/a.cpp:1"),
            ({"formats/a.cpp": '#include "sound/b.h"\n'}, 0, "every include points down"),
            # A sub-folder is its folder's layer: checked for upward includes, free to include
            # its parent and siblings, and a step in circles as its top folder.
            ({"formats/psd/a.cpp": '#include "image/b.h"\n'}, 1,
             'formats/psd/a.cpp:1: #include "image/b.h"'),
            ({"formats/psd/deep/a.h": '#include "movie/b.h"\n'}, 1, "formats/psd/deep/a.h:1"),
            ({"formats/psd/a.cpp": '#include "formats/b.h"\n#include "formats/gif/c.h"\n',
              "formats/b.h": '#include "formats/psd/a.h"\n'}, 0, "every include points down"),
            ({"formats/gif/a.cpp": '#include "text/b.h"\n',
              "text/b.h": '#include "formats/psd/c.h"\n'}, 1,
             "circle formats -> text -> formats: formats/gif/a.cpp:1, text/b.h:1"),
            ({"formats/a.cpp": '#include "sound/b.h"\n', "sound/b.h": '#include "text/c.h"\n',
              "text/c.h": '#include "formats/d.h"\n'}, 1, "circle formats -> sound -> text -> formats"),
        ]
        for files, code, text in cases:
            with self.subTest(files=files):
                rc, out = self.check(files)
                self.assertEqual(rc, code, out)
                self.assertIn(text, out)


class StateCheck(unittest.TestCase):
    def check(self, source, flags=(), rel="image/mod.cpp"):
        with tempfile.TemporaryDirectory() as root:
            src = write(root, rel, source)
            obj = os.path.join(root, "build", "lumicore.dir", rel + ".o")
            os.makedirs(os.path.dirname(obj))
            subprocess.run([CXX, "-std=c++20", "-O2", "-fPIE", *flags, "-c", src, "-o", obj],
                           check=True)
            listing = write(root, "objects.txt", obj + "\n")
            return run(os.path.join(TOOLS, "state_check.py"), root, listing)

    def test_cases(self):
        entry = ('#define LUMI_STATE_RESET(n, f) static_assert(true)\n'
                 '#define LUMI_STATE_KEPT(n, w) static_assert(true)\n')
        cases = [
            # (source, exit code, text the report must hold)
            (entry + "int g_count;\nvoid reset() { g_count = 0; }\n"
             'LUMI_STATE_RESET("g_count", reset);\n', 0, "has its entry"),
            (entry + "int g_count;\nint* touch() { return &g_count; }\n", 1,
             "g_count is named in no"),
            (entry + "namespace { int g_hidden = 3; }\nint* touch() { return &g_hidden; }\n", 1,
             "g_hidden is named in no"),
            (entry + "thread_local int t_each;\nint* touch() { return &t_each; }\n", 1,
             "t_each is named in no"),
            (entry + 'struct S { static int count; };\nint S::count;\n'
             'LUMI_STATE_KEPT("count", "why");\n', 0, "has its entry"),
            (entry + 'const char* const kNames[] = {"a", "b"};\n'
             'const char* const* names() { return kNames; }\n', 0, "has its entry"),
            (entry + 'int f() { static int calls; return ++calls; }\n', 0, "has its entry"),
            (entry + 'int g_count;\nLUMI_STATE_RESET("g_count g_gone", nullptr);\n', 1,
             "g_gone is named in a state entry but is no variable here"),
        ]
        for source, code, text in cases:
            with self.subTest(source=source.splitlines()[2:]):
                rc, out = self.check(source)
                self.assertEqual(rc, code, out)
                self.assertIn(text, out)
        # The sanitizers' own indicators next to a variable are not state of the program.
        rc, out = self.check(cases[0][0], ["-fsanitize=address,undefined"])
        self.assertEqual(rc, 0, out)
        # A source in a sub-folder of a layer is checked against its own entries.
        for source, code, text in [(cases[0][0], 0, "has its entry"),
                                   (cases[1][0], 1, "formats/psd/mod.cpp: g_count is named in no")]:
            rc, out = self.check(source, rel="formats/psd/mod.cpp")
            self.assertEqual(rc, code, out)
            self.assertIn(text, out)


class OwnerCheck(unittest.TestCase):
    def check(self, files):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                write(root, rel, text)
            return run(os.path.join(TOOLS, "owner_check.py"), root)

    def test_cases(self):
        header = {"image/slots.h": "struct Slot { int w; int h[4]; };\n"
                                   "struct Table { Slot at[4]; int count; };\n"
                                   "extern Table g_table;\n"}
        cases = [
            # (files besides the header, exit code, text the report must hold)
            ({"image/slots.cpp": "Table g_table;\nvoid f() { g_table.count = 2; }\n",
              "engine/a.cpp": "int n() { return g_table.count + (g_table.count == 1); }\n"},
             0, "every global is written from one folder"),
            ({"image/slots.cpp": "void f() { g_table.count = 2; }\n",
              "executor/a.cpp": "void g(int i) { g_table.at[i].h[1] += 3; }\n"},
             1, "g_table: executor: executor/a.cpp; image: image/slots.cpp"),
            ({"image/slots.cpp": "void f() { ++g_table.count; }\n",
              "app/a.cpp": "void g() { g_table.count--; }\n"}, 1, "g_table: app: app/a.cpp"),
            # A reference taken from the global writes it; a const one cannot.
            ({"image/slots.cpp": "void f() { g_table.count = 2; }\n",
              "app/a.cpp": "void g(int n) { Slot& s = g_table.at[n];\n  s.w = 1; }\n"},
             1, "g_table: app: app/a.cpp"),
            ({"image/slots.cpp": "void f() { g_table.count = 2; }\n",
              "app/a.cpp": "int g(int n) { const Slot& s = g_table.at[n];\n  int w = s.w; return w; }\n"},
             0, "every global is written from one folder"),
            # Comments and strings are not code.
            ({"image/slots.cpp": "void f() { g_table.count = 2; }\n",
              "app/a.cpp": '// g_table.count = 1;\nconst char* t = "g_table.count = 1";\n'},
             0, "every global is written from one folder"),
        ]
        for files, code, text in cases:
            with self.subTest(files=files):
                rc, out = self.check({**header, **files})
                self.assertEqual(rc, code, out)
                self.assertIn(text, out)


class ExamplePsd(unittest.TestCase):
    """The example layered picture is what its maker writes, and its lengths hold."""

    def test_the_maker_writes_the_example(self):
        with tempfile.TemporaryDirectory() as root:
            out = os.path.join(root, "two-layers.psd")
            self.assertEqual(run(os.path.join(TOOLS, "make_example_psd.py"), out)[0], 0)
            with open(out, "rb") as f, open(os.path.join(ROOT, "examples", "two-layers.psd"),
                                            "rb") as g:
                self.assertEqual(f.read(), g.read())

    def test_every_length_points_where_the_next_part_starts(self):
        with open(os.path.join(ROOT, "examples", "two-layers.psd"), "rb") as f:
            b = f.read()

        def u32(at):
            return int.from_bytes(b[at:at + 4], "big")

        at = 26
        at += 4 + u32(at)  # colour mode data
        at += 4 + u32(at)  # image resources
        section, info = u32(at), u32(at + 4)
        start = at + 8
        q = start + 2
        count = abs(int.from_bytes(b[start:start + 2], "big", signed=True))
        self.assertEqual(count, 2)
        pixels = 0
        for _ in range(count):
            channels = int.from_bytes(b[q + 16:q + 18], "big")
            q += 18
            for _ in range(channels):
                pixels += u32(q + 2)
                q += 6
            q += 12
            q += 4 + u32(q)
        used = q + pixels - start
        # Padded to a multiple of 4, the pad bytes written, then the global layer mask.
        self.assertEqual(info, used + (-used % 4))
        self.assertEqual(b[q + pixels:start + info], b"\0" * (info - used))
        self.assertEqual(section, 4 + info + 4 + u32(start + info))
        merged = at + 4 + section
        self.assertIn(int.from_bytes(b[merged:merged + 2], "big"), (0, 1))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
