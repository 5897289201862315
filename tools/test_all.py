#!/usr/bin/env python3
"""make test: runs the checks one step at a time and ends with one summary.

Usage: tools/test_all.py MAKE

Each step is a target of the Makefile, run whatever the steps before it gave, so that one
summary says everything that failed. The summary gives each step's result, its wall time and
the processor time it took (user + system, all its processes): the processor time is what
decides how long a run takes on a machine with few processors. Then every skipped test with its
reason, every failed test, and a closing line "N passed, N failed, N skipped" that CI reads. The
exit code is 1 when any step failed.

The suites leave their results where this reads them: ctest's JUnit file (results.xml in the
build folder) and the thread-sanitizer programs' gtest XML files (build-tsan/results-*.xml).
"""
import glob
import os
import re
import resource
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (label, make target, kind of results it leaves, where)
STEPS = [
    ("layer check", "layer-check", None, None),
    ("plain build", "build", None, None),
    ("plain suite", "suite-normal", "ctest", "build/results.xml"),
    ("sanitized build", "build-san", None, None),
    ("sanitized suite", "suite-san", "ctest", "build-san/results.xml"),
    ("thread-sanitizer build", "build-tsan", None, None),
    ("thread-sanitizer set", "suite-tsan", "gtest", "build-tsan/results-*.xml"),
]
SHORT = {"plain suite": "plain", "sanitized suite": "san", "thread-sanitizer set": "tsan"}


def cputime():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def clock(seconds):
    m, s = divmod(int(round(seconds)), 60)
    return f"{m}:{s:02d}"


def skipreason(text):
    """The reason gtest printed under its "Skipped" line."""
    lines = (text or "").splitlines()
    for i, line in enumerate(lines):
        if line.rstrip().endswith(": Skipped"):
            rest = [l.strip() for l in lines[i + 1:] if l.strip()]
            if rest and not rest[0].startswith("[  SKIPPED ]"):
                return rest[0]
            return "(no reason given)"
    # gtest's XML: "file:line" then the reason.
    rest = [l.strip() for l in lines if l.strip() and not re.match(r"^\S+:\d+$", l.strip())]
    return rest[0] if rest else "(no reason given)"


def ctestresults(path):
    """(passed, failed, skipped) lists from ctest's JUnit file; skipped items are (name, why)."""
    passed, failed, skipped = [], [], []
    for case in ET.parse(path).getroot().iter("testcase"):
        name = case.get("name")
        status = case.get("status")
        out = case.findtext("system-out") or ""
        if status == "run":
            passed.append(name)
        elif status == "notrun" and case.find("skipped") is not None and \
                case.find("skipped").get("message") == "SKIP_REGULAR_EXPRESSION_MATCHED":
            skipped.append((name, skipreason(out)))
        elif status == "disabled":
            skipped.append((name, "disabled"))
        else:
            failed.append(name)
    return passed, failed, skipped


def gtestresults(paths):
    passed, failed, skipped = [], [], []
    for path in paths:
        cases = list(ET.parse(path).getroot().iter("testcase"))
        if not cases:  # a filter that matches nothing must not pass as a clean run
            failed.append(f"{os.path.basename(path)}: no test matched the filter")
        for case in cases:
            name = f"{case.get('classname')}.{case.get('name')}"
            if case.find("failure") is not None or case.find("error") is not None:
                failed.append(name)
            elif case.get("result") == "skipped" or case.find("skipped") is not None:
                node = case.find("skipped")
                skipped.append((name, skipreason(node.get("message") if node is not None else "")))
            elif case.get("status") == "run":
                passed.append(name)
    return passed, failed, skipped


def main():
    make = sys.argv[1] if len(sys.argv) > 1 else "make"
    rows = []
    npass = nfail = nskip = 0
    failures = []
    skips = {}  # (test, reason) -> suites
    total_wall = total_cpu = 0.0
    for label, target, kind, where in STEPS:
        print(f"\n==== {label} (make {target})", flush=True)
        for old in glob.glob(os.path.join(ROOT, where)) if where else []:
            os.remove(old)
        wall0, cpu0 = time.monotonic(), cputime()
        rc = subprocess.call([make, "--no-print-directory", target], cwd=ROOT)
        wall, cpu = time.monotonic() - wall0, cputime() - cpu0
        total_wall += wall
        total_cpu += cpu
        counts = ""
        found = glob.glob(os.path.join(ROOT, where)) if where else []
        if kind and found:
            try:
                p, f, s = (ctestresults(found[0]) if kind == "ctest" else gtestresults(found))
            except ET.ParseError:
                p, f, s = [], [], []
                rc = rc or 1
            npass += len(p)
            nfail += len(f)
            nskip += len(s)
            failures += [f"{SHORT[label]}: {name}" for name in f]
            for name, why in s:
                skips.setdefault((name, why), []).append(SHORT[label])
            counts = f"{len(p)} passed, {len(f)} failed, {len(s)} skipped"
            if rc != 0 and not f:
                nfail += 1
                failures.append(f"{label}: exit code {rc}")
        elif rc != 0:
            nfail += 1
            failures.append(f"{label}: exit code {rc}" + (", no results" if kind else ""))
        rows.append((label, "ok" if rc == 0 else "FAILED", wall, cpu, counts))

    print("\n==== make test summary (wall time, processor time user+sys)")
    for label, result, wall, cpu, counts in rows:
        print(f"  {label:<23} {result:<6} {clock(wall):>6} {cpu / 60:6.1f} cpu-min  {counts}".rstrip())
    print(f"  {'all steps':<23} {'':<6} {clock(total_wall):>6} {total_cpu / 60:6.1f} cpu-min")
    if skips:
        print("Skipped:")
        for (name, why), suites in sorted(skips.items()):
            line = f"  {name} ({', '.join(suites)}): {why}"
            # A long line is split before its reason, to stay readable.
            print(line if len(line) <= 100 else f"  {name} ({', '.join(suites)}):\n      {why}")
    if failures:
        print("Failed:")
        for line in failures:
            print(f"  {line}")
    print(f"{npass} passed, {nfail} failed, {nskip} skipped")
    return 1 if any(r[1] != "ok" for r in rows) or nfail else 0


if __name__ == "__main__":
    sys.exit(main())
