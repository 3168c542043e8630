#!/usr/bin/python3
"""Server CPU per client, ours beside GStreamer's, in one run: for each client
count, flumera_serve_bench under Wine (its own process's CPU, and the CPU of
the wineserver of its prefix over the same feeding time), then
gst_serve_bench.py (native). Run from the repository's top folder after a
win64 build:
  Flumera/bench/cost_per_client.py [seconds] [clients...]"""
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
BENCH = os.path.join(REPO, "build", "win64", "Flumera", "flumera_serve_bench.exe")
PREFIX = os.path.join(REPO, "build", "win64", "wine-win64")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wineserver_of_prefix():
    """The wineserver whose working folder is the server folder of PREFIX."""
    st = os.stat(PREFIX)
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


def ours(seconds, clients):
    ready = os.path.join(os.getcwd(), "bench_many", "many_ready")
    if os.path.exists(ready):
        os.remove(ready)
    proc = subprocess.Popen([os.path.join(REPO, "tools", "wine-run"), BENCH, str(seconds), str(clients)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env=dict(os.environ, WINE_RUN_DIRECT="1"))
    deadline = time.time() + 120
    while not os.path.exists(ready) and proc.poll() is None and time.time() < deadline:
        time.sleep(0.05)
    server = wineserver_of_prefix()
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


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    counts = [int(a) for a in sys.argv[2:]] or [16, 64]
    print("(figures in % of one core)")
    print("clients  flumera %core  wineserver %core  together  per client  gstreamer %core  per client  ratio")
    for n in counts:
        cpu, ws = ours(seconds, n)
        g = gst(seconds, n)
        if cpu is None or g is None:
            print("%7d  (a bench failed)" % n)
            continue
        ws = ws or 0.0
        both = cpu + ws
        print("%7d  %13.2f  %16.2f  %8.2f  %10.3f  %15.2f  %10.3f  %5.1f" %
              (n, cpu, ws, both, both / n, g, g / n, both / g if g > 0 else float("inf")))


if __name__ == "__main__":
    main()
