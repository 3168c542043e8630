#!/usr/bin/python3
"""Server CPU per client, ours beside GStreamer's, in one run: for each client
count, flumera_serve_bench under Wine (its own process's CPU, and the CPU of
the wineserver of its prefix over the same feeding time), then
gst_serve_bench.py (native). Run from the repository's top folder after a
win64 build (and a win32 one for --win32):
  Flumera/bench/cost_per_client.py [--win32] [--bench EXE]... [--repeat N] [--amr] [seconds] [clients...]
Each --bench names a build of the serving benchmark to measure beside the
others (a copy of an older build with its Flumera.dll, say); the default is
the one of build/win64, and --win32 sets the one of build/win32 beside it,
the shipped kind (on a machine that cannot run 32-bit programs its lines say
so and the others are measured). Each build's wineserver is the one of the
prefix tools/wine-run gives it (wine-win32 or wine-win64 in its build
tree, by the program's machine field). With --repeat the runs take turns N times and each
figure is the median of its runs (the machine's other work makes single
runs vary by a fifth). With --amr our session also carries 100 ms AMR
buffers (GStreamer's still serves the video alone)."""
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
BENCH = os.path.join(REPO, "build", "win64", "Flumera", "flumera_serve_bench.exe")
BENCH32 = os.path.join(REPO, "build", "win32", "Flumera", "flumera_serve_bench.exe")


def is_32bit(exe):
    """The PE machine field says i386 (0x14c)."""
    with open(exe, "rb") as f:
        head = f.read(4096)
    at = int.from_bytes(head[0x3C:0x40], "little")
    return int.from_bytes(head[at + 4:at + 6], "little") == 0x14C


def prefix_of(exe):
    """The prefix tools/wine-run gives a program: in its build tree, by kind."""
    tree = os.path.dirname(os.path.dirname(exe))
    return os.path.join(tree, "wine-win32" if is_32bit(exe) else "wine-win64")


def build_name(exe):
    """The build tree's name (win64, win32, or a copy's folder)."""
    return os.path.basename(os.path.dirname(os.path.dirname(exe)))


def cannot_run(exe):
    """Why this machine cannot run the bench, or None."""
    if not os.path.exists(exe):
        return "not built"
    if is_32bit(exe):
        why = subprocess.run([os.path.join(REPO, "tools", "can-run-32bit"), "--why"],
                             capture_output=True, text=True).stdout.strip()
        return why or None
    return None


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wineserver_of_prefix(prefix):
    """The wineserver whose working folder is the server folder of the prefix."""
    if not os.path.exists(prefix):
        return None
    st = os.stat(prefix)
    tail = "server-%x-%x" % (st.st_dev, st.st_ino)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/cwd" % pid).endswith(tail):
                with open("/proc/%s/comm" % pid) as f:
                    if f.read().strip().startswith("wineserver"):
                        return int(pid)
        except OSError:
            pass
    return None


def ours(seconds, clients, bench=BENCH, amr=False):
    ready = os.path.join(os.getcwd(), "bench_many", "many_ready")
    if os.path.exists(ready):
        os.remove(ready)
    proc = subprocess.Popen([os.path.join(REPO, "tools", "wine-run"), bench, str(seconds), str(clients)] + (["amr"] if amr else []),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env=dict(os.environ, WINE_RUN_DIRECT="1"))
    deadline = time.time() + 120
    while not os.path.exists(ready) and proc.poll() is None and time.time() < deadline:
        time.sleep(0.05)
    server = wineserver_of_prefix(prefix_of(bench))
    time.sleep(0.2)  # the bench starts feeding 200 ms after the clients play
    t0 = time.time()
    ws0 = cpu_seconds(server) if server else None
    time.sleep(seconds + 0.3)
    ws = (cpu_seconds(server) - ws0) / (time.time() - t0) if server else None
    out, _ = proc.communicate(timeout=300)
    m = re.search(r"\(([\d.]+)% of a core", out)
    if not m:
        sys.stderr.write(out)
        return None, None
    return float(m.group(1)), 100 * ws if ws is not None else None


def gst(seconds, clients):
    out = subprocess.run([sys.executable, os.path.join(HERE, "gst_serve_bench.py"), str(seconds), str(clients)],
                         capture_output=True, text=True, timeout=600).stdout
    m = re.search(r"\(([\d.]+)% of a core", out)
    if not m:
        sys.stderr.write(out)
        return None
    return float(m.group(1))


def median(values):
    values = sorted(v for v in values if v is not None)
    if not values:
        return None
    m = len(values) // 2
    return values[m] if len(values) % 2 else (values[m - 1] + values[m]) / 2


def main():
    args = sys.argv[1:]
    benches, repeat, amr, win32 = [], 1, False, False
    while args and args[0].startswith("--"):
        if args[0] in ("--amr", "--win32"):
            amr, win32 = amr or args[0] == "--amr", win32 or args[0] == "--win32"
            args = args[1:]
            continue
        if args[0] == "--bench":
            benches.append(os.path.abspath(args[1]))
        elif args[0] == "--repeat":
            repeat = int(args[1])
        else:
            sys.exit(__doc__)
        args = args[2:]
    benches = benches or [BENCH]
    if win32:
        benches.append(BENCH32)
    skipped = {b: cannot_run(b) for b in benches}
    seconds = int(args[0]) if args else 20
    counts = [int(a) for a in args[1:]] or [16, 64]
    print("(figures in %% of one core; median of %d run%s%s)" %
          (repeat, "s" if repeat > 1 else "", "; ours with AMR beside the video" if amr else ""))
    print("clients  build                  flumera  wineserver  together  per client  gstreamer  per client  ratio")
    for n in counts:
        runs = {b: [] for b in benches}
        gsts = []
        for _ in range(repeat):
            for b in benches:
                if not skipped[b]:
                    runs[b].append(ours(seconds, n, b, amr))
            gsts.append(gst(seconds, n))
        g = median(gsts)
        for b in benches:
            cpu = median([r[0] for r in runs[b]]) if runs[b] else None
            ws = median([r[1] for r in runs[b]]) or 0.0
            name = build_name(b)
            if skipped[b]:
                print("%7d  %-20s  (not run: %s)" % (n, name, skipped[b]))
                continue
            if cpu is None or g is None:
                print("%7d  %-20s  (a bench failed)" % (n, name))
                continue
            both = cpu + ws
            print("%7d  %-20s  %7.2f  %10.2f  %8.2f  %10.3f  %9.2f  %10.3f  %5.1f" %
                  (n, name[:20], cpu, ws, both, both / n, g, g / n, both / g if g > 0 else float("inf")), flush=True)


if __name__ == "__main__":
    main()
