#!/usr/bin/env python3
"""Bursts of infected files cleaned by the real Monitor, on real files (never a test):
  (a) 10,000 existing files, one in each leaf of 100 x 100 directories (10,100 in all), all
      overwritten with infected content;
  (b) 100 new directories of 100 new infected files each.
For each: the time from the writer's last write until the Monitor printed its last cleaning,
how many were cleaned, how many are cut (neither whole original with its backup nor whole
cleaned content) and how many backups differ from the original. Beside it, measured in the same
run on the same disk, the serial cost of two flushes per file (write + fsync a small file, fsync
its directory) scaled to 10,000 files; with a second binary, its figures on the same bursts.
Usage: bench/burst_benchmark.py [build dir] [other qodFileRepHelper] [files per burst]
BURSTS="overwrite" or "new" runs one burst only; BENCH_DIR sets where the files go.
BURST_STRACE=1 counts the Monitor's system calls during each burst with strace -c -f (its
times then mean nothing) and prints the most frequent ones per file."""
import base64, glob, hashlib, os, shutil, signal, subprocess, sys, tempfile, threading, time

from bench_install import INJECTION, install

build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
binaries = [("this build", os.path.abspath(os.path.join(build, "bin", "qodFileRepHelper")))]
if len(sys.argv) > 2 and sys.argv[2]:
    binaries.append(("other", os.path.abspath(sys.argv[2])))
FILES = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
SIDE = max(1, round(FILES ** 0.5))
CLEANED = " √，替换".encode()  # the console's " √，替换 N 处" after each rename, and no other line


def original(i):
    return b"<?php echo %d; ?>" % i + INJECTION + b"x" * 2000


def cleaned(i):
    return b"<?php echo %d; ?>" % i + b"x" * 2000


class Monitor:
    """The Monitor with its console read on a thread: each cleaning line counted and timed."""

    def __init__(self, app):
        self.app, self.cleanings, self.first, self.last = app, 0, 0.0, 0.0
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "QODFILEREP_SYSLOG_SOCKET": "/nonexistent"}
        self.proc = subprocess.Popen([os.path.join(app, "qodFileRepHelper"), "/FileRep"], cwd=app,
                                     env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        ini = os.path.join(app, "qodFileRepHelper.ini")
        while b"Running=1" not in open(ini, "rb").read():
            time.sleep(0.05)

    def read(self):
        tail = b""
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                return
            data = tail + chunk
            found = data.count(CLEANED)
            if found:
                if not self.cleanings:
                    self.first = time.monotonic()
                self.cleanings += found
                self.last = time.monotonic()
            tail = data[-(len(CLEANED) - 1):]

    def count_calls(self):
        """strace -c -f on the watching Monitor until stop(), when BURST_STRACE is set."""
        self.strace = None
        if not os.environ.get("BURST_STRACE"):
            return
        time.sleep(2)  # the watches are set up
        self.calls = os.path.join(self.app, "strace.txt")
        self.strace = subprocess.Popen(["strace", "-c", "-f", "-o", self.calls, "-p", str(self.proc.pid)],
                                       stderr=subprocess.DEVNULL)
        time.sleep(1)  # attached

    def print_calls(self, files):
        if self.strace is None:
            return
        self.strace.send_signal(signal.SIGINT)
        self.strace.wait()
        counts = []
        for line in open(self.calls):
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                counts.append((int(fields[3]), fields[-1]))
        counts.sort(reverse=True)
        total = sum(c for c, _ in counts)
        print(f"  system calls per file: {total / files:.1f} in all; " +
              ", ".join(f"{name} {c / files:.1f}" for c, name in counts[:16]), flush=True)

    def wait_for(self, count, idle_s=30):
        seen, since = -1, time.monotonic()
        while self.cleanings < count:
            if self.cleanings != seen:
                seen, since = self.cleanings, time.monotonic()
            elif time.monotonic() - since > idle_s:
                break
            time.sleep(0.05)

    def stop(self):
        ini = os.path.join(self.app, "qodFileRepHelper.ini")
        open(ini, "wb").write(open(ini, "rb").read().replace(b"Running=1", b"Running=0"))
        self.proc.wait()
        self.reader.join()


def check(drive, paths):
    """Cleaned, cut (neither whole original nor whole cleaned), original without a whole backup."""
    backups = glob.glob(os.path.join(drive, "__repfile_backup", "*"))
    done = cut = bad_backup = 0
    for i, path in enumerate(paths):
        data = open(path, "rb").read()
        rel = os.path.relpath(path, drive)
        kept = [os.path.join(day, rel) for day in backups if os.path.exists(os.path.join(day, rel))]
        whole = len(kept) == 1 and open(kept[0], "rb").read() == original(i)
        if data == cleaned(i):
            done += 1
            bad_backup += not whole
        elif data == original(i):
            bad_backup += bool(kept) and not whole
        else:
            cut += 1
    return done / len(paths), cut, bad_backup


def times(monitor, last_write):
    """From the last write to the last cleaning, and the cleaning phase (first to last cleaning)."""
    if not monitor.cleanings:
        return float("nan"), float("nan")
    return monitor.last - last_write, monitor.last - monitor.first


def overwrite_burst(root, binary):
    app, drive = install(root, binary)
    paths = []
    for top in range(SIDE):
        for sub in range(SIDE):
            if len(paths) == FILES:
                break
            d = os.path.join(drive, "www", f"t{top}", f"s{sub}")
            os.makedirs(d)
            paths.append(os.path.join(d, "page.php"))
    for i, p in enumerate(paths):
        with open(p, "wb") as f:
            f.write(cleaned(i))
    monitor = Monitor(app)
    monitor.count_calls()
    for i, p in enumerate(paths):
        with open(p, "wb") as f:
            f.write(original(i))
    last_write = time.monotonic()
    monitor.wait_for(len(paths))
    monitor.print_calls(len(paths))
    monitor.stop()
    return times(monitor, last_write), check(drive, paths)


def new_directories_burst(root, binary):
    app, drive = install(root, binary)
    monitor = Monitor(app)
    monitor.count_calls()
    paths = []
    for top in range(SIDE):
        d = os.path.join(drive, "www", f"new{top}")
        os.makedirs(d)
        for j in range(FILES // SIDE):
            p = os.path.join(d, f"n{j}.php")
            with open(p, "wb") as f:
                f.write(original(len(paths)))
            paths.append(p)
    last_write = time.monotonic()
    monitor.wait_for(len(paths))
    monitor.print_calls(len(paths))
    monitor.stop()
    return times(monitor, last_write), check(drive, paths)


def serial_two_flushes(root, sample=500):
    d = os.path.join(root, "flush")
    os.makedirs(d)
    listing = os.open(d, os.O_RDONLY | os.O_DIRECTORY)
    t0 = time.monotonic()
    for i in range(sample):
        fd = os.open(os.path.join(d, f"f{i}"), os.O_CREAT | os.O_WRONLY, 0o600)
        os.write(fd, b"x" * 2064)
        os.fsync(fd)
        os.close(fd)
        os.fsync(listing)
    os.close(listing)
    return (time.monotonic() - t0) / sample * FILES


# Each burst runs for every binary in turn, so a disk whose speed drifts (other programs' writes)
# weighs on both alike; the serial flushes are measured right after each run.
BURSTS = [b for b in (("overwrite", overwrite_burst), ("new dirs", new_directories_burst))
          if b[0].split()[0] in os.environ.get("BURSTS", "overwrite new")]
rows = []
for burst, run in BURSTS:
    for label, binary in binaries:
        with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as root:
            (seconds, phase), (share, cut, bad) = run(root, binary)
            serial = serial_two_flushes(root)
        rows.append((label, burst, seconds, phase, share, cut, bad, serial))
        print(f"{label:10} {burst:9}: {seconds:7.1f} s after the last write (cleaning phase {phase:.1f} s), "
              f"{100 * share:5.1f} % cleaned, {cut} cut, {bad} backups not whole; "
              f"serial two flushes x {FILES}: {serial:.1f} s", flush=True)

print()
print(f"| binary | burst of {FILES} | last write -> last clean | cleaning phase | cleaned | cut | "
      f"backups not whole | serial 2 flushes x {FILES} (same run) | phase / serial |")
print("|---|---|---|---|---|---|---|---|---|")
for label, burst, seconds, phase, share, cut, bad, serial in rows:
    print(f"| {label} | {burst} | {seconds:.1f} s | {phase:.1f} s | {100 * share:.1f} % | {cut} | {bad} | "
          f"{serial:.1f} s | {phase / serial:.2f} |")
if len(binaries) > 1:
    for burst, _ in BURSTS:
        ours = next(r[2] for r in rows if r[0] == "this build" and r[1] == burst)
        theirs = next(r[2] for r in rows if r[0] == "other" and r[1] == burst)
        print(f"{burst}: last write -> last clean {theirs / ours:.1f}x faster than the other binary")
