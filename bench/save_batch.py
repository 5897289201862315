#!/usr/bin/env python3
"""What a save that replaces a file costs: a batch of 100 thumbnails (1600 x 1200 JPEGs to
400 x 300 JPEGs q85, one program for the batch) into a new folder, and the same batch again over
its own outputs, where each copy is put on the disk before it replaces the file. Runs taken in
turns, the least wall and processor time of each printed; several builds side by side.

Usage: bench/save_batch.py [--dir FOLDER] [--runs N] [LUMIVANE...]
       (default build/lumivane, 5 runs, a folder in the temporary folder; FOLDER is where the
       batch works, on the disk to be measured)
Nothing here is part of the test suite.
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time

COUNT, W, H = 100, 1600, 1200
SCRIPT = 'NE\nJPGQ 85\nISC 0 1 0.25\nMIS 1 "out/%sb0-t.jpg"\nVQ\n'
# A smooth picture of every colour channel's range.
PICTURE = f'S {W},{H}\nBC $x/7,$y/5,($x+$y)/11\nJPGQ 92\nOFN "base.jpg"\nBS\n'


def measure(argv, cwd):
    """Wall seconds and processor seconds (user + system) of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{' '.join(argv)} failed")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default=None)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("programs", nargs="*", default=["build/lumivane"])
    a = ap.parse_args()
    programs = [os.path.abspath(p) for p in a.programs]
    work = tempfile.mkdtemp(prefix="lumi-save-batch-", dir=a.dir)
    try:
        with open(os.path.join(work, "pic.txt"), "w") as f:
            f.write(PICTURE)
        subprocess.run([programs[0], "pic.txt"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        names = [f"p{i:03d}.jpg" for i in range(1, COUNT + 1)]
        for name in names:
            shutil.copy(os.path.join(work, "base.jpg"), os.path.join(work, name))
        with open(os.path.join(work, "th.txt"), "w") as f:
            f.write(SCRIPT)
        out = os.path.join(work, "out")
        got = {(p, kind): [] for p in programs for kind in ("new", "replacing")}
        for _ in range(a.runs):
            for p in programs:
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                # Everything written so far on the disk first: no run pays for another's data.
                os.sync()
                got[(p, "new")].append(measure([p, "th.txt"] + names, work))
                os.sync()
                got[(p, "replacing")].append(measure([p, "th.txt"] + names, work))
                made = len(os.listdir(out))
                if made != COUNT:
                    raise RuntimeError(f"{p} left {made} files in out/, not {COUNT}")
        fstype = subprocess.run(["findmnt", "-no", "FSTYPE", "-T", work], capture_output=True,
                                text=True).stdout.strip()
        print(f"{COUNT} thumbnails {W}x{H} -> {W // 4}x{H // 4} JPEG q85 in {work} ({fstype}), "
              f"{a.runs} runs, least of each; load {os.getloadavg()[0]:.1f}")
        print(f"{'program':40} {'batch':10} {'wall s':>8} {'cpu s':>8}")
        for (p, kind), runs in got.items():
            print(f"{p:40} {kind:10} {min(r[0] for r in runs):8.3f} {min(r[1] for r in runs):8.3f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
