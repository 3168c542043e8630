"""The command line the encoder checks share: [--wine] SCRATCH_DIR ENCODER...

ENCODER is the command that runs aacenc (a native program, or tools/wine-run
and a Windows one); the checks run it in SCRATCH_DIR with relative file names.
"""
import os


def parse(argv):
    """Answers (under Wine, the scratch folder, made if missing, and the
    encoder's command as a list)."""
    args = list(argv)
    wine = bool(args) and args[0] == "--wine"
    if wine:
        args = args[1:]
    if len(args) < 2:
        raise SystemExit("usage: [--wine] SCRATCH_DIR ENCODER...")
    scratch, encoder = args[0], args[1:]
    os.makedirs(scratch, exist_ok=True)
    return wine, scratch, encoder
