#!/usr/bin/env python3
"""Runs the real program on damaged scripts and images and keeps what crashes or hangs.

Usage: tools/fuzz_run.py PROGRAM WORKDIR [--runs N] [--jobs J] [--seed S] [--mode scripts|images|all]
PROGRAM is best a sanitizer build (build-san/lumivane). Every run gets its own folder under
WORKDIR/runs, stdin from /dev/null, no DISPLAY and a timeout; a run that ends by a signal, prints
a sanitizer report or times out is copied into WORKDIR/finds with its input and output.
"""
import argparse
import json
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

NUMBERS = ["0", "1", "-1", "2", "255", "256", "-255", "0.5", "3", "7", "16", "1e38", "-1e38",
           "(0/0)", "1e9", "-1e9", "100000", "2147483647", "-2147483648", "4294967296",
           "65535", "65536", "1e-38", "999", "-0", "32767", "9999999", "(1/0)", "(-1/0)"]
NAMES = ['"in.bmp"', '"in.png"', '"in.gif"', '"in.jpg"', '"o.bmp"', '"o.png"', '"o.gif"',
         '"o.jpg"', '"o.psd"', '"x.txt"', '""', '"nothere.bmp"', "in.bmp", "o.png", '"\x81"',
         '"a\\"', '"' + "A" * 300 + '"']
ODD = ["\x81", "\x9f", "\xe0", "\xfc", "\x80", "\xff", "\xa0", "\"", "{", "}", "(", ")", ",",
       "\\", "'", "#", "$", "%", "\r", "\t", "\x00", "\x1a"]


def spellings():
    text = open(os.path.join(ROOT, "executor", "cmd_reader.cpp"), encoding="latin-1").read()
    return sorted(set(re.findall(r'\{"([A-Z0-9]+)", [a-z0-9_]+', text)))


def seedscripts():
    out = []
    for name in sorted(os.listdir(os.path.join(ROOT, "examples"))):
        out.append(open(os.path.join(ROOT, "examples", name), encoding="latin-1").read())
    e2e = os.path.join(ROOT, "tests", "e2e")
    for name in sorted(os.listdir(e2e)):
        text = open(os.path.join(e2e, name), encoding="latin-1").read()
        for m in re.finditer(r'(?:write|logscript)\(\s*"[^"]*\.txt"\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\)',
                             text):
            lits = re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(1))
            try:
                out.append(bytes("".join(lits), "latin-1").decode("unicode_escape"))
            except Exception:
                pass
    return out


def randarg(r):
    k = r.random()
    if k < 0.6:
        return r.choice(NUMBERS)
    if k < 0.8:
        return r.choice(NAMES)
    if k < 0.9:
        return str(r.randint(-20, 300))
    return "".join(r.choice(ODD) for _ in range(r.randint(1, 3)))


# Argument shapes tried on every command; the ones a command accepts make its grammar.
SHAPES = ["", "1", "1,1", "1,1,1", "1,1,1,1", "1,1,1,1,1", "1,1,1,1,1,1", "1 1", "1 1,1",
          "1 1,1,1", "1 1 1", "1 1,1 1,1,1 1", '1 "in.bmp"', '"in.bmp"', '1 "o.bmp" 0', '"#g",1',
          '1 2 1', "1 1,1,1 1", "2 1 1,1"]
LEARNPRELUDE = "S 8,8\nMCP 1 8,8 10,20,30 255\nMCP 2 8,8 40,50,60 255\n"


def learngrammar(program, workdir, words, images, jobs):
    """Finds, for every command, the argument shapes it accepts without a syntax error."""
    path = os.path.join(workdir, "grammar.json")
    if os.path.exists(path):
        return json.load(open(path))

    def one(i, w, t):
        d = os.path.join(workdir, "learn", str(i))
        os.makedirs(d, exist_ok=True)
        open(os.path.join(d, "in.bmp"), "wb").write(images["pic.bmp"])
        open(os.path.join(d, "s.txt"), "w").write(LEARNPRELUDE + w + (" " + t if t else "") +
                                                  "\nVQ\n")
        rc, out, err = run(program, d, ["s.txt"], 10)
        shutil.rmtree(d, ignore_errors=True)
        return w, t, b"<line 4 " not in out

    grammar = {}
    with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
        cases = [(w, t) for w in words for t in SHAPES]
        futs = [ex.submit(one, i, w, t) for i, (w, t) in enumerate(cases)]
        for fu in concurrent.futures.as_completed(futs):
            w, t, ok = fu.result()
            if ok:
                grammar.setdefault(w, []).append(t)
    json.dump(grammar, open(path, "w"))
    return grammar


def shaped(r, shape):
    """Fills an argument shape with random values."""
    def num(_):
        k = r.random()
        if k < 0.5:
            return str(r.randint(0, 9)) if r.random() < 0.5 else str(r.randint(-300, 300))
        if k < 0.9:
            return r.choice(NUMBERS)
        return "%g" % r.uniform(-1e6, 1e6)
    out = re.sub(r"\b[12]\b", num, shape)
    out = re.sub(r'"in\.bmp"|"o\.bmp"', lambda _: r.choice(NAMES), out)
    return out


def randcommand(r, words, grammar=None):
    if grammar and r.random() < 0.85:
        w = r.choice(sorted(grammar))
        shape = r.choice(grammar[w])
        return w + (" " + shaped(r, shape) if shape else "")
    w = r.choice(words)
    n = r.randint(0, 6)
    args = []
    for _ in range(n):
        args.append(randarg(r))
    sep = r.choice([" ", ",", " ", ", "])
    line = w + (" " + sep.join(args) if args else "")
    return line


def randscript(r, words, seeds, grammar=None):
    k = r.random()
    if k < 0.4:
        lines = r.choice(seeds).splitlines()
        for _ in range(r.randint(1, 4)):
            op = r.randint(0, 4)
            if op == 0 or not lines:
                lines.insert(r.randint(0, len(lines)), randcommand(r, words, grammar))
            elif op == 1:
                del lines[r.randrange(len(lines))]
            elif op == 2:
                i = r.randrange(len(lines))
                toks = re.split(r"([ ,]+)", lines[i])
                j = r.randrange(len(toks))
                toks[j] = randarg(r)
                lines[i] = "".join(toks)
            elif op == 3:
                i = r.randrange(len(lines))
                p = r.randint(0, len(lines[i]))
                lines[i] = lines[i][:p] + r.choice(ODD) + lines[i][p:]
            else:
                i = r.randrange(len(lines))
                lines[i] = lines[i][: r.randint(0, len(lines[i]))]
        body = "\n".join(lines)
    elif k < 0.85:
        lines = ["S %d,%d" % (r.randint(1, 40), r.randint(1, 30))] if r.random() < 0.7 else []
        if r.random() < 0.7:
            lines += ["MCP 1 8,6 10,20,30 255", "FA 2 in.png", "FA 3 in.gif"]
        depth = 0
        for _ in range(r.randint(1, 15)):
            q = r.random()
            if q < 0.08:
                lines.append("{")
                depth += 1
            elif q < 0.14 and depth:
                lines.append("}")
                depth -= 1
            elif q < 0.18:
                lines.append("LO %s" % r.choice(["3", "100", "0", "-1", "1e9"]))
            else:
                lines.append(randcommand(r, words, grammar))
        if r.random() < 0.5:
            lines.append("}" * depth)
        if r.random() < 0.5:
            lines.append(r.choice(["BS", "VQ", "MIS 1 o.bmp 0", "OFN \"o.png\"\nBS"]))
        body = "\n".join(lines)
    else:
        # Deep nesting, long lines, unterminated things.
        kind = r.randint(0, 5)
        if kind == 0:
            body = "S 4,4\n" + "{\n" * r.choice([50, 500, 5000]) + "D G2 1\n"
        elif kind == 1:
            body = "S 4,4\nOT \"" + "(" * r.choice([100, 1000, 20000]) + "1\n"
        elif kind == 2:
            body = "S 4,4\nOT \"#g\"," + "(" * r.choice([100, 1000, 20000]) + "1" + ")" * 50 + "\n"
        elif kind == 3:
            body = "S 4,4\nOT \"" + "x" * r.choice([1000, 70000]) + "\n"
        elif kind == 4:
            body = "S 4,4\n" + "LO 3\n" * r.choice([10, 100, 1000]) + "OT \"a\"\n"
        else:
            body = "S 4,4\nIS \"s.txt\"\nVQ\n"
    return (body + "\n").encode("latin-1", "replace")


def fixpngcrc(data):
    """Recomputes the chunk checksums so that damage reaches the decoder behind them."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return data
    b = bytearray(data)
    i = 8
    while i + 12 <= len(b):
        n = int.from_bytes(b[i:i + 4], "big")
        if i + 12 + n > len(b):
            break
        b[i + 8 + n:i + 12 + n] = zlib.crc32(bytes(b[i + 4:i + 8 + n])).to_bytes(4, "big")
        i += 12 + n
    return bytes(b)


def mutatebytes(r, data):
    b = bytearray(data)
    k = r.random()
    if k < 0.25 and len(b) > 1:
        return bytes(b[: r.randrange(1, len(b))])
    for _ in range(r.randint(1, 8)):
        if not b:
            break
        op = r.randint(0, 3)
        i = r.randrange(len(b)) if r.random() < 0.5 else r.randrange(min(len(b), 80))
        if op == 0:
            b[i] = r.randrange(256)
        elif op == 1:
            b[i] ^= 1 << r.randrange(8)
        elif op == 2 and i + 4 <= len(b):
            b[i:i + 4] = r.choice([b"\xff\xff\xff\xff", b"\x00\x00\x00\x00", b"\xff\xff\xff\x7f",
                                   b"\x00\x00\x00\x80", b"\x00\x00\x01\x00", b"\x10\x27\x00\x00"])
        else:
            b[i:i] = bytes(r.randrange(256) for _ in range(r.randint(1, 16)))
    return bytes(b)


def makeimages(program, workdir):
    """Saves small pictures in every format with the program itself."""
    d = os.path.join(workdir, "images")
    os.makedirs(d, exist_ok=True)
    script = (
        "MCP 1 17,11 255,0,0 255\n"
        "MCP 2 5,3 0,0,255 255\n"
        "FITC 2 0,0,255 0\n"
        "MIS 1 solid.bmp 0\nMIS 2 alpha.png 1\nMIS 2 alpha.bmp 1\nMIS 1 solid.gif 0\nVQ\n")
    open(os.path.join(d, "mk.txt"), "w").write(script)
    run(program, d, ["mk.txt"], 60)
    for ext in ["bmp", "png", "gif", "jpg"]:
        open(os.path.join(d, "r.txt"), "w").write(
            "S 23,13\nBC 10,40,90\nLP -5,0\nLC 255,200,40\nD G2 9\nLP 6,3\nLC 40,255,90\n"
            "D G2 6\nOFN \"pic.%s\"\nBS\n" % ext)
        run(program, d, ["r.txt"], 60)
    # The rendered pictures in a few more forms: palette BMP, reloaded through a slot.
    open(os.path.join(d, "p.txt"), "w").write(
        "FA 3 pic.bmp\nBMPF 3\nMIS 3 pal.bmp 0\nMIS 3 pic2.gif 0\nMIS 3 pic2.png 0\nVQ\n")
    run(program, d, ["p.txt"], 60)
    out = {}
    for name in os.listdir(d):
        if not name.endswith(".txt"):
            out[name] = open(os.path.join(d, name), "rb").read()
    return out


def run(program, cwd, args, timeout):
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "HOME": cwd,
           "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0",
           "UBSAN_OPTIONS": "print_stacktrace=1"}
    try:
        p = subprocess.run([program] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                           timeout=timeout)
        return p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired as e:
        return "timeout", e.stdout or b"", e.stderr or b""


def verdict(rc, err):
    if rc == "timeout":
        return "timeout"
    if b"AddressSanitizer" in err or b"runtime error:" in err or b"LeakSanitizer" in err:
        return "sanitizer"
    if isinstance(rc, int) and rc < 0:
        return "signal%d" % -rc
    if isinstance(rc, int) and rc not in (0, 1, 2, 3):
        return "exit%d" % rc
    return None


def onecase(program, workdir, n, seed, mode, words, seeds, images, timeout, grammar):
    r = random.Random(seed * 1000003 + n)
    d = os.path.join(workdir, "runs", str(n))
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for name, data in images.items():
        ext = name.rsplit(".", 1)[1]
        if not os.path.exists(os.path.join(d, "in." + ext)) or r.random() < 0.3:
            open(os.path.join(d, "in." + ext), "wb").write(data)
    if mode == "images" or (mode == "all" and r.random() < 0.4):
        name = r.choice(sorted(images))
        ext = name.rsplit(".", 1)[1]
        bad = mutatebytes(r, images[name])
        if r.random() < 0.8:
            bad = fixpngcrc(bad)
        open(os.path.join(d, "bad." + ext), "wb").write(bad)
        if r.random() < 0.5:
            script = "REM\n"
            args = ["s.txt", "bad." + ext]
        else:
            script = r.choice([
                "FA 1 bad.%s\nMIS 1 o.bmp 0\nMIS 1 o.png 1\nVQ\n",
                "FA 1 bad.%s\nMIS 1 o.gif 0\nMIS 1 o.jpg 0\nVQ\n",
                "FAD 1 bad.%s\nMIS 1 o.bmp 0\nVQ\n",
                "S 8,8\nFA 1 bad.%s\nPA 1\nOFN \"o.bmp\"\nBS\n",
            ]) % ext
            args = ["s.txt"]
        open(os.path.join(d, "s.txt"), "w").write(script)
    else:
        open(os.path.join(d, "s.txt"), "wb").write(randscript(r, words, seeds, grammar))
        args = ["s.txt"]
        if r.random() < 0.2:
            args.append("in." + r.choice(["bmp", "png", "gif", "jpg"]))
    rc, out, err = run(program, d, args, timeout)
    v = verdict(rc, err)
    if v:
        f = os.path.join(workdir, "finds", "%s-%d" % (v, n))
        shutil.rmtree(f, ignore_errors=True)
        shutil.copytree(d, f)
        open(os.path.join(f, "args"), "w").write(" ".join(args) + "\n")
        open(os.path.join(f, "stdout"), "wb").write(out[-20000:])
        open(os.path.join(f, "stderr"), "wb").write(err[-20000:])
    shutil.rmtree(d, ignore_errors=True)
    return v


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("workdir")
    ap.add_argument("--runs", type=int, default=500)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--start", type=int, default=0)
    ap.add_argument("--timeout", type=float, default=20)
    ap.add_argument("--mode", default="all", choices=["scripts", "images", "all"])
    a = ap.parse_args()
    program = os.path.abspath(a.program)
    os.makedirs(os.path.join(a.workdir, "finds"), exist_ok=True)
    images = makeimages(program, a.workdir)
    words = spellings()
    seeds = seedscripts()
    grammar = learngrammar(program, a.workdir, words, images, a.jobs)
    counts = {}
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
        futs = [ex.submit(onecase, program, a.workdir, n, a.seed, a.mode, words, seeds, images,
                          a.timeout, grammar) for n in range(a.start, a.start + a.runs)]
        for f in concurrent.futures.as_completed(futs):
            v = f.result()
            counts[v] = counts.get(v, 0) + 1
    print(counts)
    return 0


if __name__ == "__main__":
    sys.exit(main())
