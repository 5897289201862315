#!/usr/bin/env python3
"""Every example script and every script the README and DEVELOPING.md show runs as its comment
line says, and every example picture reads in each role the README gives it.

A script carries one comment line of the form

    ' [mkdir -p FOLDER ... && ][NAME=VALUE ...] lumivane ARGS -> FILE ...

naming the command that runs it, with the folders made before it and the environment it needs
(the script's own name is the first argument ending in .txt), and the files that run writes.
Each one runs headless (no display, a silent sound device, stdin from /dev/null) in a folder of
its own holding a copy of examples/, and must end with exit code 0 having written every file it
names. The scripts of the two documents are their fenced blocks whose first line is such a
comment. An example settings file (NAME.ini) carries such a line too, naming an example
script: that command runs with a copy of the program that has the file beside it as VUDODO.INI.
The doc folder beside the program must hold both documents and the examples.

Usage: doc_scripts.py PROGRAM SOURCE_DIR
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

MARK = re.compile(r"^' (?:mkdir -p (?P<dirs>[^&]+?) && )?(?P<env>(?:[A-Z_]+=\S* )*)"
                  r"lumivane (?P<args>[^>]*?) -> (?P<outs>.+?)\s*$")
DOCUMENTS = ("README.md", "DEVELOPING.md")
FENCE = re.compile(r"^\s*```")
SPAWN = threading.Lock()


def marked(line):
    m = MARK.match(line)
    if not m:
        return None
    env = dict(kv.split("=", 1) for kv in m.group("env").split())
    args, outs = m.group("args").split(), m.group("outs").split()
    scripts = [a for a in args if a.lower().endswith(".txt")]
    dirs = (m.group("dirs") or "").split()
    return (scripts[0] if scripts else None), args, outs, env, dirs


def example_cases(examples):
    cases, faults = [], []
    for name in sorted(os.listdir(examples)):
        settings = name.lower().endswith(".ini")
        if not name.endswith(".txt") and not settings:
            continue
        with open(os.path.join(examples, name), "rb") as f:
            text = f.read().decode("utf-8-sig", errors="replace")
        found = [marked(line) for line in text.splitlines()]
        found = [m for m in found if m]
        if not found:
            faults.append(f"examples/{name}: no \"' lumivane {name} -> FILES\" line")
            continue
        script, args, outs, env, dirs = found[0]
        if dirs:
            faults.append(f"examples/{name}: make demo runs its command without the mkdir")
            continue
        if settings and (script is None or not os.path.isfile(os.path.join(examples, script))):
            faults.append(f"examples/{name}: its command runs no example script")
            continue
        if not settings and script != name:
            faults.append(f"examples/{name}: its command runs {script}")
            continue
        cases.append({"what": f"examples/{name}", "args": args, "outs": outs, "env": env,
                      "dirs": [], "write": None, "settings": name if settings else None})
    return cases, faults


def document_cases(document):
    cases, faults = [], []
    with open(document, encoding="utf-8") as f:
        lines = f.read().splitlines()
    i = 0
    while i < len(lines):
        if not FENCE.match(lines[i]):
            i += 1
            continue
        start = i + 1
        end = start
        while end < len(lines) and not FENCE.match(lines[end]):
            end += 1
        block = lines[start:end]
        i = end + 1
        m = marked(block[0]) if block else None
        if not m:
            continue
        script, args, outs, env, dirs = m
        where = f"{os.path.basename(document)} line {start + 1}"
        if script is None:
            faults.append(f"{where}: the command names no script")
            continue
        cases.append({"what": f"{where} ({script})", "args": args, "outs": outs, "env": env,
                      "dirs": dirs, "write": (script, "\n".join(block) + "\n"), "settings": None})
    return cases, faults


# The pictures among the examples, by the extensions the README gives them.
PICTURES = (".png", ".jpg", ".jpeg", ".gif", ".bmp", ".psd")


def psd_layer_count(path):
    """The layer count a PSD file records (0 without a layer section)."""
    with open(path, "rb") as f:
        data = f.read()
    at = 26
    for _ in range(2):  # the colour mode data and the image resources
        at += 4 + int.from_bytes(data[at:at + 4], "big")
    if int.from_bytes(data[at:at + 4], "big") == 0:
        return 0
    return abs(int.from_bytes(data[at + 8:at + 10], "big", signed=True))


def role_cases(examples):
    """Every picture among the examples read in each role the README gives pictures: a slot's
    file (FA), the input image of a conversion, and for a layered file each of its layers and
    both sides of RLI (the source of a layer, and the destination rewritten in place, which
    must read again afterwards)."""
    cases = []
    for name in sorted(os.listdir(examples)):
        if not name.lower().endswith(PICTURES):
            continue

        def case(role, args, outs, text):
            script = f"role-{role}.txt"
            cases.append({"what": f"examples/{name} as {role}", "args": [script] + args,
                          "outs": outs, "env": {}, "dirs": [],
                          "write": (script, f"' lumivane {script} -> {' '.join(outs)}\n" + text),
                          "settings": None})

        case("slot", [], ["role-slot.bmp"], f'FA 1 "{name}"\nMIS 1 "role-slot.bmp"\nVQ\n')
        case("input", [name], ["role-input.png"], 'FI\nOFN "role-input.png"\nBS\n')
        if not name.lower().endswith(".psd"):
            continue
        n = psd_layer_count(os.path.join(examples, name))
        if n == 0:
            continue
        layers = [f"role-layer{k}.png" for k in range(1, n + 1)]
        case("layers", [name], layers,
             '$1=1\nRE $lyrs\n  FA 1 "%s0;L%d",$1\n  MIS 1 "role-layer%d.png",$1\n  $1+=1\n@\nVQ\n')
        case("rli", [], ["role-rli-src.png", "role-rli-dest.png", "role-rli-merged.png"],
             'MCP 1 16,12 0,0,0 0\nMCP 2 8,6 200,100,50 255\nCI 1 4,3 2 0,0 7,5 0\n'
             'MIS 1 "role-made.psd"\n'
             f'RLI "role-made.psd" 1 "{name}" {n}\n'
             f'RLI "{name}" 1 "{name}" {n}\n'
             'FA 3 "role-made.psd;L1"\nMIS 3 "role-rli-src.png"\n'
             f'FA 4 "{name};L1"\nMIS 4 "role-rli-dest.png"\n'
             f'FA 5 "{name}"\nMIS 5 "role-rli-merged.png"\nVQ\n')
    return cases


def run(program, examples, case):
    with tempfile.TemporaryDirectory(prefix="lumidoc") as work:
        shutil.copytree(examples, work, dirs_exist_ok=True)
        if case["write"]:
            name, text = case["write"]
            data = text.encode("utf-8")
            if not text.isascii():
                data = b"\xef\xbb\xbf" + data  # the mark that says the script is UTF-8
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        for out in case["outs"]:
            if os.path.exists(os.path.join(work, out)):
                return f"{case['what']}: {out} is already among the examples"
        for folder in case["dirs"]:
            os.makedirs(os.path.join(work, folder), exist_ok=True)
        if case["settings"]:
            # The settings file is read beside the program only: a copy of the program (and
            # the plug-ins the file may load) with the file beside it.
            beside = os.path.join(work, "program")
            os.mkdir(beside)
            # A program copied while another case starts its own could still be open for
            # writing in that case's child between its fork and its exec ("Text file busy"):
            # copies and starts take turns.
            with SPAWN:
                for name in os.listdir(os.path.dirname(program)):
                    if name == os.path.basename(program) or re.fullmatch(r"plugin_\w+\.so", name):
                        shutil.copy2(os.path.join(os.path.dirname(program), name), beside)
            shutil.copy(os.path.join(examples, case["settings"]), os.path.join(beside, "VUDODO.INI"))
            program = os.path.join(beside, os.path.basename(program))
        # The record of extracted archive members goes into the scratch folder, not the user's.
        env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy",
                   XDG_CACHE_HOME=os.path.join(work, ".cache"))
        env.update(case["env"])
        with SPAWN:
            proc = subprocess.Popen([program] + case["args"], cwd=work, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        try:
            out, err = proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            return f"{case['what']}: still running after 120 s"
        r = subprocess.CompletedProcess(proc.args, proc.returncode, out, err)
        tail = r.stdout.decode("utf-8", "replace")[-1500:] + r.stderr.decode("utf-8", "replace")[-800:]
        if r.returncode != 0:
            return f"{case['what']}: exit code {r.returncode}\n{tail}"
        missing = [o for o in case["outs"]
                   if not os.path.isfile(os.path.join(work, o))
                   or os.path.getsize(os.path.join(work, o)) == 0]
        if missing:
            return f"{case['what']}: did not write {' '.join(missing)}\n{tail}"
    return None


def doc_folder(program, source):
    doc = os.path.join(os.path.dirname(os.path.abspath(program)), "doc")
    faults = []
    for name in DOCUMENTS:
        with open(os.path.join(source, name), "rb") as f:
            text = f.read()
        try:
            with open(os.path.join(doc, name), "rb") as f:
                if f.read() != text:
                    faults.append(f"{doc}/{name} differs from {name}")
        except OSError:
            faults.append(f"{doc}/{name} is missing")
    for name in os.listdir(os.path.join(source, "examples")):
        if not os.path.isfile(os.path.join(doc, "examples", name)):
            faults.append(f"{doc}/examples/{name} is missing")
    return faults


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program, source = os.path.abspath(sys.argv[1]), sys.argv[2]
    examples = os.path.join(source, "examples")
    ex, faults1 = example_cases(examples)
    rd, faults2 = [], []
    for name in DOCUMENTS:
        cases, faults = document_cases(os.path.join(source, name))
        if name == "README.md" and not cases:
            faults.append("README.md shows no marked script")
        rd += cases
        faults2 += faults
    rd += role_cases(examples)
    faults = faults1 + faults2 + doc_folder(program, source)
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda c: run(program, examples, c), ex + rd))
    faults += [r for r in results if r]
    print(f"{len(ex)} examples and {len(rd)} scripts of the documents and picture roles run")
    for f in faults:
        print("FAIL " + f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
