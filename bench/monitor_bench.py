#!/usr/bin/env python3
"""Figures of the real Monitor on real files (never a test):
  - a burst of 9,000 new script files: how many were queued, and the time from the last write
    until the last one was queued;
  - the latency from writing one infected file to finding it clean (quiet period + polling);
  - a burst of 5,000 infected files: time until all are clean and files per second, beside the
    cost of the two flushes to disk that each cleaning needs on the same disk.
Usage: bench/monitor_bench.py [build dir]"""
import base64, hashlib, os, shutil, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
binary = os.path.abspath(os.path.join(build, "bin", "qodFileRepHelper"))
INJECTION = b'<script src="http://spam.example/x.js"></script>'


def install(root):
    app, drive = os.path.join(root, "drive-c", "app"), os.path.join(root, "drive-c")
    os.makedirs(os.path.join(app, "Config"))
    os.makedirs(os.path.join(drive, "www"))
    shutil.copy(binary, app)
    with open(os.path.join(app, "drives.ini"), "w") as f:
        f.write(f"[Drives]\nC={drive}\n")
    content = INJECTION + b"\r\n"
    inner = hashlib.md5(content).hexdigest().encode()
    value = hashlib.md5(inner + b"FileRepIntegrity/2015!qodFileScan").hexdigest()
    for name, data in (("Config/FmRepDir.txt", b"C:\\www\r\n"), ("Config/FmRepScript.txt", b".php\r\n"),
                       ("Config/FmRepFileInfo.txt", base64.b64encode(content)),
                       ("qodFileRepHelper.ini", f"[qodFileRepHelper]\r\nRepFileChkVal={value}\r\n".encode())):
        with open(os.path.join(app, name), "wb") as f:
            f.write(data)
    return app, os.path.join(drive, "www")


def start(app, trace):
    env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "QODFILEREP_TRACE_FILE": trace,
           "QODFILEREP_SYSLOG_SOCKET": "/nonexistent"}
    proc = subprocess.Popen([os.path.join(app, "qodFileRepHelper"), "/FileRep"], cwd=app, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    ini = os.path.join(app, "qodFileRepHelper.ini")
    while b"Running=1" not in open(ini, "rb").read():
        time.sleep(0.05)
    return proc


def stop(app, proc):
    ini = os.path.join(app, "qodFileRepHelper.ini")
    data = open(ini, "rb").read().replace(b"Running=1", b"Running=0")
    open(ini, "wb").write(data)
    proc.wait()


def queued_names(trace):
    names = set()
    with open(trace, "rb") as f:
        for line in f:
            if line.startswith(b"2\t"):
                names.add(line.rstrip(b"\n").split(b"\t")[2])
    return names


def burst_queued(root, count=9000):
    app, www = install(root)
    trace = os.path.join(root, "trace.txt")
    proc = start(app, trace)
    for i in range(count):
        with open(os.path.join(www, f"new{i}.php"), "wb") as f:
            f.write(b"<?php ?>")
    last_write = time.monotonic()
    while len(queued_names(trace)) < count and time.monotonic() - last_write < 60:
        time.sleep(0.01)
    elapsed = time.monotonic() - last_write
    n = len(queued_names(trace))
    stop(app, proc)
    return n, elapsed


def latency_and_burst(root, files=5000):
    app, www = install(root)
    proc = start(app, os.path.join(root, "trace.txt"))
    latencies = []
    for i in range(5):
        path = os.path.join(www, f"one{i}.php")
        with open(path, "wb") as f:
            f.write(b"<?php ?>" + INJECTION)
        t0 = time.monotonic()
        while INJECTION in open(path, "rb").read():
            time.sleep(0.01)
        latencies.append(time.monotonic() - t0)
    os.makedirs(os.path.join(www, "burst"))
    paths = [os.path.join(www, "burst", f"b{i}.php") for i in range(files)]
    for p in paths:
        with open(p, "wb") as f:
            f.write(b"<?php echo 1; ?>" + INJECTION + b"x" * 2000)
    t0 = time.monotonic()
    left = list(paths)
    while left:
        left = [p for p in left if INJECTION in open(p, "rb").read()]
        time.sleep(0.2)
    burst = time.monotonic() - t0
    stop(app, proc)
    return latencies, burst


def flush_cost(root, n=300):
    d = os.path.join(root, "flush")
    os.makedirs(d)
    t0 = time.monotonic()
    for i in range(n):
        for kind in ("backup", "new"):
            fd = os.open(os.path.join(d, f"{kind}{i}"), os.O_CREAT | os.O_WRONLY, 0o600)
            os.write(fd, b"x" * 2064)
            os.fsync(fd)
            os.close(fd)
    return (time.monotonic() - t0) / n


with tempfile.TemporaryDirectory() as root:
    n, elapsed = burst_queued(os.path.join(root, "a"))
    print(f"burst of 9000 new files: {n} queued, last queued {elapsed * 1000:.0f} ms after the last write")
with tempfile.TemporaryDirectory() as root:
    latencies, burst = latency_and_burst(os.path.join(root, "b"))
    per_file_flush = flush_cost(root)
print("latency write -> clean (s): " + ", ".join(f"{x:.2f}" for x in latencies) + " (quiet period 3 s + polling up to 3 s)")
print(f"burst of 5000 infected files: all clean after {burst:.1f} s, {5000 / burst:.0f} files/s")
print(f"two flushes per file on this disk: {per_file_flush * 1000:.1f} ms, at most {1 / per_file_flush:.0f} files/s")
