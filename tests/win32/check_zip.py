#!/usr/bin/env python3
"""The Windows zip as cpack makes it: one top directory holding both programs, the example
settings, the README and the Windows page of the docs, and nothing else.

    check_zip.py <cpack> <build dir> <version>
"""
import subprocess
import sys
import zipfile

cpack, build, version = sys.argv[1:4]
run = subprocess.run([cpack, "-G", "ZIP"], cwd=build, capture_output=True, text=True)
if run.returncode != 0:
    sys.exit(f"cpack failed:\n{run.stdout}{run.stderr}")
top = f"qodFileRep-{version}-win64"
with zipfile.ZipFile(f"{build}/{top}.zip") as archive:
    names = sorted(n for n in archive.namelist() if not n.endswith("/"))
    expected = sorted(f"{top}/{n}" for n in ("qodFileRepHelper.exe", "qodFileRepGui.exe",
                                             "qodFileRepHelper.ini.example", "README.md",
                                             "docs/windows.md"))
    if names != expected:
        sys.exit(f"the zip holds {names}, not {expected}")
    for name in (n for n in expected if n.endswith(".exe")):
        if archive.read(name)[:2] != b"MZ":
            sys.exit(f"{name} is no Windows program")
print(f"ok      {top}.zip: " + ", ".join(n.split("/", 1)[1] for n in names))
