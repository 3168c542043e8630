#!/usr/bin/env python3
"""help_check.py CHM PROJECT: judges a compiled help file against its HTML
help project with an independent reader (extract_chmLib of chmlib): every
page and the contents file the project names are in the file byte for byte,
every link of a page and of the contents leads to a page in the file, and
the file's system data names the project's title and default topic."""
import os
import re
import subprocess
import sys
import tempfile


def project(path):
    options, files, section = {}, [], None
    for line in open(path, encoding="latin-1").read().splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1]
        elif line and section == "OPTIONS" and "=" in line:
            key, value = line.split("=", 1)
            options[key] = value
        elif line and section == "FILES":
            files.append(line)
    return options, files


def main():
    chm, hhp = sys.argv[1], sys.argv[2]
    options, files = project(hhp)
    source = os.path.dirname(os.path.abspath(hhp))
    wanted = files + [options["Contents file"]]
    faults = []
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["extract_chmLib", chm, out], check=True, stdout=subprocess.DEVNULL)
        for name in wanted:
            got = os.path.join(out, name)
            if not os.path.exists(got):
                faults.append("%s is missing" % name)
            elif open(got, "rb").read() != open(os.path.join(source, name), "rb").read():
                faults.append("%s differs from its source" % name)
        for name in wanted:
            text = open(os.path.join(source, name), encoding="latin-1").read()
            for link in re.findall(r'(?:href|value)="([^"#:]+\.html)', text):
                if not os.path.exists(os.path.join(out, link)):
                    faults.append("%s links to %s, which is not in the file" % (name, link))
        system = open(os.path.join(out, "#SYSTEM"), "rb").read()
        for key in ("Title", "Default topic"):
            if options[key].encode("latin-1") not in system:
                faults.append("the system data does not name the %s %r" % (key.lower(), options[key]))
    for f in faults:
        print("help_check: %s: %s" % (chm, f))
    if not faults:
        print("help_check: %s holds its %d pages and the contents, with title %r and default topic %s"
              % (chm, len(files), options["Title"], options["Default topic"]))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
