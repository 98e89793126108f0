#!/usr/bin/env python3
"""The Windows programs end to end under Wine.

    wine_end_to_end.py <bin dir of the Windows build> [wine64]

Drive D: of a Wine prefix of its own is a temporary directory holding an install (D:\\app) and a
site (D:\\web). The Monitor gets its lists from /SetLists, watches with /FileRep, cleans one
infected page (backup, replacement log) and ends on Running=0; then the Control panel's real
logic, driven by the scripted panel driver, starts it with Start and ends it with Stop.
Exit code 0 when every check holds; each failed check is printed.
"""
import datetime
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

BIN = os.path.abspath(sys.argv[1])
WINE = sys.argv[2] if len(sys.argv) > 2 else "/usr/lib/wine/wine64"
PATTERN = "<script src=http://bad.example/x.js></script>"
failures = []


def check(ok, what):
    print(("ok      " if ok else "FAILED  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def read(path, mode="rb"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


root = tempfile.mkdtemp(prefix="qod-wine-")
prefix = os.path.join(root, "prefix")
env = dict(os.environ, LANG="zh_CN.UTF-8", LC_ALL="zh_CN.UTF-8", WINEDEBUG="-all",
           WINEPREFIX=prefix, QODFILEREP_COUNTDOWN_SECOND_MS="1")
env.pop("DISPLAY", None)
drive = os.path.join(root, "d")
app = os.path.join(drive, "app")
web = os.path.join(drive, "web")
os.makedirs(app)
os.makedirs(web)


def wine(args, **kwargs):
    return subprocess.run([WINE] + args, env=env, stdin=subprocess.DEVNULL, cwd=app,
                          **kwargs)


def settings():
    return (read(os.path.join(app, "qodFileRepHelper.ini")) or b"").decode("gbk", "replace")


def running_flag():
    for line in settings().splitlines():
        if line.strip().lower().startswith("running="):
            return line.split("=", 1)[1].strip()
    return None


def set_running(value):
    path = os.path.join(app, "qodFileRepHelper.ini")
    lines = settings().split("\r\n")
    lines = [f"Running={value}" if l.lower().startswith("running=") else l for l in lines]
    with open(path, "wb") as f:
        f.write("\r\n".join(lines).encode("gbk"))


def monitor_pids():
    out = subprocess.run(["pgrep", "-f", "qodFileRepHelper.exe"], capture_output=True, text=True)
    return [int(p) for p in out.stdout.split()]


try:
    # A new prefix, with D: on the temporary directory.
    wine(["wineboot", "--init"], capture_output=True, timeout=180)
    os.symlink(drive, os.path.join(prefix, "dosdevices", "d:"))
    shutil.copy(os.path.join(BIN, "qodFileRepHelper.exe"), app)

    lists = {"dirs.txt": "D:\\web\r\n", "scripts.txt": ".php\r\n", "content.txt": PATTERN + "\r\n"}
    for name, text in lists.items():
        with open(os.path.join(drive, name), "wb") as f:
            f.write(text.encode("gbk"))
    run = wine(["D:\\app\\qodFileRepHelper.exe", "/SetLists", "D:\\dirs.txt", "D:\\scripts.txt",
                "D:\\content.txt"], capture_output=True, timeout=120)
    check(run.returncode == 0, f"/SetLists writes the lists (exit {run.returncode}: "
          f"{run.stdout.decode('gbk', 'replace').strip()})")
    check(read(os.path.join(app, "Config", "FmRepDir.txt")) == b"D:\\web\r\n",
          "the directory list is the one given")

    # The Monitor watches D:\web and cleans a page written there.
    console_path = os.path.join(root, "console.txt")
    with open(console_path, "wb") as console:
        monitor = subprocess.Popen([WINE, "D:\\app\\qodFileRepHelper.exe", "/FileRep"], env=env,
                                   cwd=app, stdin=subprocess.DEVNULL, stdout=console,
                                   stderr=subprocess.STDOUT)
    check(wait_for(lambda: running_flag() == "1", 60), "the Monitor sets Running=1")
    time.sleep(1)
    page = os.path.join(web, "a.php")
    infected = ("<?php echo 1; ?>" + PATTERN + "\r\n").encode("gbk")
    with open(page, "wb") as f:
        f.write(infected)
    cleaned = b"<?php echo 1; ?>\r\n"
    check(wait_for(lambda: read(page) == cleaned, 60), "the infected page is cleaned")
    today = datetime.date.today().isoformat()
    backup = os.path.join(drive, "__repfile_backup", today, "web", "a.php")
    check(read(backup) == infected, "its untouched copy is in D:\\__repfile_backup\\<today>")

    set_running("0")
    try:
        code = monitor.wait(timeout=60)
    except subprocess.TimeoutExpired:
        monitor.kill()
        code = None
    check(code == 1, f"Running=0 ends the watching (exit code {code}, 1 after watching)")
    logs = sorted(glob.glob(os.path.join(app, "Log", "RepLog_*.txt")))
    log = b"".join(read(p) or b"" for p in logs).decode("gbk", "replace")
    check("D:\\web\\a.php" in log, "the replacement log names the page")
    console_text = (read(console_path) or b"").decode("gbk", "replace")

    # The Control panel's logic starts and stops the same install.
    shutil.copy(os.path.join(BIN, "panel_driver.exe"), app)
    transcript = "D:\\transcript.txt"

    def drive_panel(*actions):
        # Into a file, not a pipe: the Monitor that Start starts keeps what it inherited open.
        with open(os.path.join(root, "driver.txt"), "ab") as out:
            run = wine(["D:\\app\\panel_driver.exe", transcript] + list(actions), stdout=out,
                       stderr=subprocess.STDOUT, timeout=120)
        check(run.returncode == 0, f"the panel driver runs {' '.join(actions)} "
              f"(exit {run.returncode})")

    drive_panel("init", "answer:yes", "start")
    check(wait_for(lambda: running_flag() == "1" and monitor_pids(), 60),
          "the panel's Start starts the Monitor")
    second = os.path.join(web, "b.php")
    with open(second, "wb") as f:
        f.write(infected)
    check(wait_for(lambda: read(second) == cleaned, 60), "the Monitor it started cleans")
    drive_panel("init", "answer:yes", "stop")
    check(wait_for(lambda: running_flag() == "0", 60), "the panel's Stop sets Running=0")
    check(wait_for(lambda: not monitor_pids(), 60), "the Monitor ends after Stop")
finally:
    for pid in monitor_pids():
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    server = os.path.join(os.path.dirname(WINE), "wineserver")
    if os.path.exists(server):
        subprocess.run([server, "-k"], env=env, capture_output=True)
    if failures:
        print(f"console of the first run:\n{locals().get('console_text', '')}")
        print(f"kept for a look: {root}")
    else:
        shutil.rmtree(root, ignore_errors=True)

sys.exit(1 if failures else 0)
