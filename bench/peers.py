#!/usr/bin/env python3
"""Peer benchmark: the same tasks run with Lumivane and with the programs a user would otherwise
reach for (ImageMagick's convert, vips, gmic), each several times; prints the median wall time,
the median peak memory and the ratio Lumivane / peer for every task.

Usage: bench/peers.py [LUMIVANE] [RUNS]     (default build/lumivane, 5 runs)
The one-core figures run on core PEER_CORE (default 3, or the last core of a smaller machine);
run the whole under `taskset -c LIST` to keep "all cores" to that list.

Tasks: the 20-light 1920 x 1080 render saved as BMP (bench/lights1080.txt), a 12-megapixel PNG to
JPEG quality 90 (also on one core and on all of them, with the processor time of each),
the same picture from JPEG to PNG, a 50% resize to PNG, and a 100-frame
640 x 480 movie written frame by frame as uncompressed AVI (against ffmpeg writing the same frames
as raw AVI). A peer that is not installed is left out. Nothing here is part of the test suite.
Last, a batch of 200 thumbnails (1600 x 1200 JPEGs to 400 x 300 JPEGs) against vipsthumbnail,
on one core and on all of them.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 4000, 3000


def measure(argv, cwd, env=None):
    """Wall seconds, processor seconds (user + system) and peak resident kilobytes of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({proc.returncode})")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def oneandallcores():
    """The ways a peer comparison is run: ("one", the taskset prefix that keeps it on one core)
    and ("all", no prefix); the one-core way is left out where taskset is not installed. The
    core is PEER_CORE when it is set (a machine shared with other work keeps one of its own for
    the figures), else core 3, or the last one on a smaller machine."""
    core = os.environ.get("PEER_CORE", "").strip() or str(min(3, (os.cpu_count() or 1) - 1))
    if not core.isdigit() or int(core) >= (os.cpu_count() or 1):
        raise SystemExit(f"PEER_CORE={core} is not a core of this machine")
    ways = [("all", [])]
    if shutil.which("taskset"):
        ways.insert(0, ("one", ["taskset", "-c", core]))
    else:
        print("taskset is not installed: the one-core figures are left out")
    return core, ways


def median_of(argv, cwd, runs, env=None, check=None):
    walls, rsss = [], []
    for _ in range(runs):
        if check:
            for name in check:
                path = os.path.join(cwd, name)
                if os.path.exists(path):
                    os.remove(path)
        wall, _, rss = measure(argv, cwd, env)
        walls.append(wall)
        rsss.append(rss)
        for name in check or []:
            if not os.path.exists(os.path.join(cwd, name)):
                raise RuntimeError(f"{' '.join(argv)} wrote no {name}")
    return statistics.median(walls), statistics.median(rsss)


# --- A batch of thumbnails against vipsthumbnail -------------------------------------------

THUMB_COUNT, THUMB_W, THUMB_H = 200, 1600, 1200
# One program for the whole batch: a quarter of each picture, saved as JPEG quality 85.
THUMB_SCRIPT = 'NE\nJPGQ 85\nISC 0 1 0.25\nMIS 1 "out/%sb0-t.jpg"\nVQ\n'


def thumbnailbatch(lumivane, work, runs, env):
    """200 photo-like 1600 x 1200 JPEGs to 400 x 300 JPEGs q85 with one Lumivane program and
    with vipsthumbnail, on one core (taskset) and on every core, runs taken in turns so that
    both meet the same load; the least wall and processor time of each is printed."""
    vt = shutil.which("vipsthumbnail")
    if not vt:
        print("vipsthumbnail is not installed: the thumbnail batch is left out")
        return
    folder = os.path.join(work, "thumbs")
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["convert", "-size", f"{THUMB_W}x{THUMB_H}", "gradient:#d08030-#3050b0",
                    "(", "-size", f"{THUMB_W}x{THUMB_H}", "xc:gray50", "-seed", "11",
                    "+noise", "Gaussian", "-blur", "0x1.5", ")", "-compose", "overlay",
                    "-composite", "-quality", "92", "base.jpg"], cwd=folder, check=True)
    names = [f"p{i:03d}.jpg" for i in range(1, THUMB_COUNT + 1)]
    for name in names:
        shutil.copy(os.path.join(folder, "base.jpg"), os.path.join(folder, name))
    os.remove(os.path.join(folder, "base.jpg"))
    with open(os.path.join(folder, "th.txt"), "w") as f:
        f.write(THUMB_SCRIPT)
    lumi = [lumivane, "th.txt"] + names
    peer = [vt] + names + ["-s", f"{THUMB_W // 4}x{THUMB_H // 4}", "-o", "vout/%s-v.jpg[Q=85]"]
    outs = {"lumivane": ("out", "-t.jpg"), "vipsthumbnail": ("vout", "-v.jpg")}
    core, ways = oneandallcores()
    print(f"{THUMB_COUNT} thumbnails {THUMB_W}x{THUMB_H} -> {THUMB_W // 4}x{THUMB_H // 4} JPEG "
          f"q85 ({runs} runs each, least of each; one core is core {core})")
    print(f"{'cores':10} {'program':13} {'wall s':>8} {'cpu s':>8} {'wall/vips':>10} "
          f"{'cpu/vips':>9}")
    for label, pre in ways:
        got = {"lumivane": [], "vipsthumbnail": []}
        for _ in range(runs):
            for name, argv, e in (("lumivane", lumi, env), ("vipsthumbnail", peer, None)):
                sub, _ = outs[name]
                shutil.rmtree(os.path.join(folder, sub), ignore_errors=True)
                os.makedirs(os.path.join(folder, sub))
                got[name].append(measure(pre + argv, folder, e)[:2])
                made = len(os.listdir(os.path.join(folder, sub)))
                if made != THUMB_COUNT:
                    raise RuntimeError(f"{name} wrote {made} thumbnails, not {THUMB_COUNT}")
        best = {k: (min(r[0] for r in v), min(r[1] for r in v)) for k, v in got.items()}
        vw, vc = best["vipsthumbnail"]
        for name in ("lumivane", "vipsthumbnail"):
            w, c = best[name]
            print(f"{label:10} {name:13} {w:8.3f} {c:8.3f} {w / vw:9.2f}x {c / vc:8.2f}x")
    # Both must have made the same job: 400 x 300 pictures.
    for name, (sub, tail) in outs.items():
        path = os.path.join(folder, sub, "p001" + tail)
        size = subprocess.run(["identify", "-format", "%wx%h", path], capture_output=True,
                              text=True).stdout.strip()
        print(f"check {name}: {sub}/p001{tail} {size}")


def lightsexpr():
    """The 20 lights of bench/lights1080.txt as one gmic fill expression per channel."""
    shapes = ["G2", "M3", "H2", "F2"]
    terms = []
    for i in range(20):
        x = 960 - 760 + 380 * (i % 5)
        y = 540 - 390 + 260 * (i // 5)
        r, g, b = 255 - 9 * i, 60 + 9 * i, 140 + (i % 3) * 40
        rad = 150 + 10 * (i % 4)
        terms.append(f"(c==0?{r}:c==1?{g}:{b})*exp(-((x-{x})^2+(y-{y})^2)/{2 * rad * rad})")
    return "+".join(terms)


# --- The PNG to JPEG conversion on one core and on all of them -----------------------------

# The identity conversion a user runs over a folder: its settings first, one statement a line.
CONVERT_SCRIPT = 'NE\nDBG\nNR\nBS\nOFN "*.jpg"\nJPGQ 90\nJPGS "1x1"\nQL 0\nG 1\nFI 0\n'


def conversioncores(lumivane, work, runs, env):
    """The 12 Mpx PNG to JPEG q90 conversion against vips, on one core (taskset) and on every
    core: the wall time and the processor time of each, runs taken in turns so that both meet
    the same load; the least of each is printed (the machine's other work only adds time)."""
    vips = shutil.which("vips")
    if not vips:
        print("vips is not installed: the conversion on one and on all cores is left out")
        return
    with open(os.path.join(work, "convert.txt"), "w") as f:
        f.write(CONVERT_SCRIPT)
    core, ways = oneandallcores()
    print(f"12 Mpx PNG -> JPEG q90 ({runs} runs each, least of each; one core is core {core})")
    print(f"{'cores':10} {'program':9} {'wall s':>8} {'cpu s':>8} {'MB':>7} {'wall/vips':>10} "
          f"{'cpu/vips':>9}")
    for label, pre in ways:
        lumi = [lumivane, "convert.txt", "in.png"]
        peer = [vips, "copy", "in.png", "out.jpg[Q=90]"]
        got = {"lumivane": [], "vips": []}
        for _ in range(runs):
            for name, argv, out, e in (("lumivane", lumi, "in-hs0000.jpg", env),
                                       ("vips", peer, "out.jpg", None)):
                path = os.path.join(work, out)
                if os.path.exists(path):
                    os.remove(path)
                got[name].append(measure(pre + argv, work, e))
                if not os.path.exists(path):
                    raise RuntimeError(f"{' '.join(argv)} wrote no {out}")
        best = {k: (min(r[0] for r in v), min(r[1] for r in v), max(r[2] for r in v))
                for k, v in got.items()}
        vw, vc, _ = best["vips"]
        for name in ("lumivane", "vips"):
            w, c, m = best[name]
            print(f"{label:10} {name:9} {w:8.3f} {c:8.3f} {m / 1024:7.1f} {w / vw:9.2f}x "
                  f"{c / vc:8.2f}x")


def main():
    lumivane = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/lumivane")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    work = tempfile.mkdtemp(prefix="lumipeers-")
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen")
    try:
        convert = shutil.which("convert")
        vips = shutil.which("vips")
        gmic = shutil.which("gmic")
        ffmpeg = shutil.which("ffmpeg")
        if not convert:
            print("ImageMagick's convert is needed to make the test picture.")
            return 1
        # A photo-like 12-megapixel picture: a colour gradient under blurred noise.
        subprocess.run([convert, "-size", f"{W}x{H}", "gradient:#c04020-#2060c0",
                        "(", "-size", f"{W}x{H}", "xc:gray50", "-seed", "7", "+noise", "Gaussian",
                        "-blur", "0x1.2", ")", "-compose", "overlay", "-composite",
                        "-depth", "8", "PNG24:in.png"], cwd=work, check=True)
        subprocess.run([convert, "in.png", "-quality", "92", "in.jpg"], cwd=work, check=True)
        shutil.copy(os.path.join(HERE, "lights1080.txt"), work)
        # Every script does what the peers do: G 1 comes first so that the image fill takes the
        # picture as it is (a fill before it would read it through the default gamma); the
        # resize forces the output size (SF: S gives way to the input image's size) and reads
        # two image pixels per output pixel (AS, the image scale: output width by default).
        scripts = {
            "tojpg.txt": 'G 1\nQL 0\nFI 0\nJPGQ 90\nOFN "out.jpg"\nBS\n',
            "topng.txt": 'G 1\nQL 0\nFI 0\nOFN "out.png"\nBS\n',
            "half.txt": f'SF {W // 2},{H // 2}\nG 1\nQL 0\nAS {W}\nFI 0\nOFN "half.png"\nBS\n',
            # One frame per counter value (-F0 -T99): every frame is appended to the movie.
            "movie.txt": 'S 640,480\nBC $c*2,$c,100\nOFN "movie.avi"\nBS\n',
        }
        for name, text in scripts.items():
            with open(os.path.join(work, name), "w") as f:
                f.write(text)

        movie = [lumivane, "-F0", "-T99", "movie.txt"]
        if ffmpeg:
            # ffmpeg writes the very frames of the movie, read from a raw file made from it.
            subprocess.run(movie, cwd=work, env=env, check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run([ffmpeg, "-v", "error", "-i", "movie.avi", "-f", "rawvideo",
                            "-pix_fmt", "bgr24", "frames.bgr"], cwd=work, check=True)
            os.remove(os.path.join(work, "movie.avi"))
        tasks = [
            ("20 lights 1080p -> BMP",
             [lumivane, "lights1080.txt"], ["lights.bmp"],
             {"gmic": [gmic, "1920,1080,1,3", "fill", lightsexpr(), "cut", "0,255",
                       "output", "lights.bmp"] if gmic else None}),
            ("12 Mpx PNG -> JPEG q90",
             [lumivane, "tojpg.txt", "in.png"], ["out.jpg"],
             {"convert": [convert, "in.png", "-quality", "90", "out.jpg"],
              "vips": [vips, "copy", "in.png", "out.jpg[Q=90]"] if vips else None,
              "gmic": [gmic, "in.png", "output", "out.jpg,90"] if gmic else None}),
            ("12 Mpx JPEG -> PNG",
             [lumivane, "topng.txt", "in.jpg"], ["out.png"],
             {"convert": [convert, "in.jpg", "out.png"],
              "vips": [vips, "copy", "in.jpg", "out.png"] if vips else None,
              "gmic": [gmic, "in.jpg", "output", "out.png"] if gmic else None}),
            ("12 Mpx PNG 50% resize -> PNG",
             [lumivane, "half.txt", "in.png"], ["half.png"],
             {"convert": [convert, "in.png", "-resize", "50%", "half.png"],
              "vips": [vips, "resize", "in.png", "half.png", "0.5"] if vips else None,
              "gmic": [gmic, "in.png", "resize", "50%,50%,1,3,2", "output", "half.png"]
              if gmic else None}),
            ("100 frames 640x480 -> raw AVI",
             movie, ["movie.avi"],
             {"ffmpeg": [ffmpeg, "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24",
                         "-s", "640x480", "-r", "4", "-i", "frames.bgr", "-c:v", "rawvideo",
                         "-pix_fmt", "bgr24", "movie.avi"] if ffmpeg else None}),
        ]
        # The copies must be faithful and the resize a true halving, or the times compare
        # different jobs.
        checks = [("tojpg.txt", "in.png", "out.jpg", None), ("topng.txt", "in.jpg", "out.png", None),
                  ("half.txt", "in.png", "half.png", f"{W // 2}x{H // 2}")]
        for script, source, output, size in checks:
            subprocess.run([lumivane, script, source], cwd=work, env=env, check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            got = subprocess.run(["identify", "-format", "%wx%h", output], cwd=work,
                                 capture_output=True, text=True).stdout.strip()
            want = size or f"{W}x{H}"
            note = "" if got == want else f" (size {got}, not {want})"
            if not size and output.endswith(".png"):
                diff = subprocess.run(["compare", "-metric", "AE", source, output, "null:"],
                                      cwd=work, capture_output=True, text=True).stderr.strip()
                note += f", {diff} pixels differ from the input"
            print(f"check {script}: {output} {got}{note}")
        thumbnailbatch(lumivane, work, runs, env)
        load = os.getloadavg()
        print(f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores")
        print(f"{runs} runs each, medians; memory is the peak resident size")
        print(f"{'task':32} {'program':9} {'wall s':>8} {'MB':>7} {'lumivane/peer':>14}")
        for title, argv, outputs, peers in tasks:
            lw, lm = median_of(argv, work, runs, env, outputs)
            print(f"{title:32} {'lumivane':9} {lw:8.3f} {lm / 1024:7.1f}")
            if outputs[0].endswith((".png", ".jpg", ".avi")):
                size = os.path.getsize(os.path.join(work, outputs[0]))
                print(f"{'':32} {'':9} {'':8} {'':7}   file {size} bytes")
            for peer, pargv in peers.items():
                if not pargv:
                    continue
                try:
                    pw, pm = median_of(pargv, work, runs, None, outputs)
                except RuntimeError as e:
                    print(f"{'':32} {peer:9} failed: {e}")
                    continue
                size = os.path.getsize(os.path.join(work, outputs[0]))
                print(f"{'':32} {peer:9} {pw:8.3f} {pm / 1024:7.1f} {lw / pw:13.2f}x"
                      f"   file {size} bytes")
        conversioncores(lumivane, work, runs, env)
        load = os.getloadavg()
        print(f"load average at the end {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
