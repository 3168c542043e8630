#!/usr/bin/python3
"""A real full disk under the file road: medlark_encode writes a clip's MP4
into a small tmpfs (mounted in a user and mount namespace of its own, so no
root is needed), where an older recording stands. Whatever the disk's size,
either the run succeeds and the file is whole (every picture decoded by
ffmpeg), or it ends with the full disk told (exit 3, 0x800A1389 or
0x800A138A) and the older recording stands as it was, with nothing left
beside it. (The writer opened the output itself: a write that failed
deleted the half-written file, and the older recording with it.)

The disk sizes: one the spool fills, one that holds the spool but not the
file beside it, one that takes all, and drawn ones in between (seed printed; FLUMERA_FULL_DISK_SEED=N draws them again).

usage: full_disk_check.py WORKDIR WINE_RUN MEDLARK_ENCODE_EXE
Exit 77 (skipped) where this machine gives no user namespace.
"""
import os
import random
import shutil
import subprocess
import sys

OLDER = b"an older recording at the output's name"
PICTURES = 40  # 4 s at 10/s
# The tool's whole line for each full disk: the spool's, the file's.
FULL_LINES = {
    "0x800A1389": "engine error: event 32788, code 0x800A1389, KRM_E_TEMP_DISK_FULL: the writer's temporary file "
                  "could not be written, the disk is full",
    "0x800A138A": "engine error: event 32788, code 0x800A138A, KRM_E_DISK_FULL: the output file could not be "
                  "written, the disk is full",
}


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_in_namespace(script, env=None, cwd=None):
    # (The writer leaves its failure.txt in the folder it runs in.)
    return subprocess.run(["unshare", "-rm", "/bin/sh", "-c", script], capture_output=True, text=True, timeout=600,
                          env=env, cwd=cwd)


def main():
    work, wine_run, encoder = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    probe = run_in_namespace("mkdir -p '%s/disk' && mount -t tmpfs -o size=8k none '%s/disk'" % (work, work))
    if probe.returncode != 0:
        print("skipped: no user and mount namespace here: " + probe.stderr.strip())
        return 77
    seed = int(os.environ.get("FLUMERA_FULL_DISK_SEED", random.randrange(1 << 30)))
    print("seed %d (FLUMERA_FULL_DISK_SEED=%d repeats it)" % (seed, seed))
    draw = random.Random(seed)
    # 4 s of the clip make a file of about 40 KB, spooled first beside it:
    # 64 KB hold the spool, not the file as well.
    sizes = [16, 64, 8192] + sorted(draw.randrange(20, 160) for _ in range(3))
    clip = os.path.join(work, "clip.avi")
    subprocess.run(["/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=176x144:rate=10", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000",
                    "-ac", "2", "-c:a", "pcm_s16le", "-t", "4", "-c:v", "rawvideo", "-pix_fmt", "bgr24", clip],
                   check=True)
    prefix = os.path.join(work, "wine-fulldisk")
    disk = os.path.join(work, "disk")
    failures = []
    for kb in sizes:
        kept = os.path.join(work, "out-%dk.mp4" % kb)
        listing = os.path.join(work, "left-%dk.txt" % kb)
        for f in (kept, listing):
            if os.path.exists(f):
                os.remove(f)
        # The disk lives as long as the namespace: what is judged is copied out.
        script = "\n".join([
            "mount -t tmpfs -o size=%dk none '%s' || exit 90" % (kb, disk),
            "printf '%%s' \"$OLDER\" > '%s/out.mp4'" % disk,
            "'%s' --prefix '%s' '%s' --register '%s' '%s'" % (wine_run, prefix, encoder, windows_path(clip),
                                                              windows_path(os.path.join(disk, "out.mp4"))),
            "code=$?",
            "WINEPREFIX='%s' wineserver -k 2>/dev/null" % prefix,
            "ls -A '%s' > '%s'" % (disk, listing),
            "cp '%s/out.mp4' '%s' 2>/dev/null" % (disk, kept),
            "exit $code",
        ])
        ran = run_in_namespace(script, dict(os.environ, OLDER=OLDER.decode()), work)
        told = ran.stdout + ran.stderr
        left = open(listing).read().split() if os.path.exists(listing) else []
        data = open(kept, "rb").read() if os.path.exists(kept) else b""
        if ran.returncode == 0:
            # (ffprobe refuses the suite's AMR object type: the video is copied out.)
            video = kept + ".video.mp4"
            decoded = subprocess.run(["/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", kept, "-map", "0:v",
                                      "-c", "copy", video], capture_output=True, text=True)
            if decoded.returncode == 0:
                decoded = subprocess.run(["/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", video,
                                          "-f", "null", "-"], capture_output=True, text=True)
            frames = subprocess.run(["/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                     "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", video],
                                    capture_output=True, text=True)
            print("%5d KB: written, %d bytes, %s pictures" % (kb, len(data), frames.stdout.strip()))
            if frames.stdout.strip() != str(PICTURES) or decoded.returncode != 0:
                failures.append("%d KB: the written file is not whole: %s %s" % (kb, frames.stdout, decoded.stderr))
            if left != ["out.mp4"]:
                failures.append("%d KB: left beside the file: %s" % (kb, left))
        elif ran.returncode == 3:
            code = next((c for c, line in FULL_LINES.items() if line + "\n" in told.replace("\r", "")), None)
            print("%5d KB: the full disk told (%s), the older file %s" % (kb, code, "stands" if data == OLDER else
                                                                          "is gone"))
            if code is None:
                failures.append("%d KB: ended without the full disk's line: %s" % (kb, told[-600:]))
            if "archive not written" not in told:
                failures.append("%d KB: the tool did not say the archive was not written: %s" % (kb, told[-600:]))
            if data != OLDER:
                failures.append("%d KB: the older recording was replaced (%d bytes there)" % (kb, len(data)))
            if left != ["out.mp4"]:
                failures.append("%d KB: left beside the older file: %s" % (kb, left))
        else:
            failures.append("%d KB: exit %d: %s" % (kb, ran.returncode, told[-600:]))
    for f in failures:
        print("FAILED: " + f)
    if os.path.isdir(prefix):
        shutil.rmtree(prefix, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
