#!/usr/bin/env python3
"""Figures of the real Monitor on real files (never a test):
  - a burst of 9,000 new script files: how many were queued, and the time from the last write
    until the last one was queued;
  - the latency from writing one infected file to finding it clean: the quiet period (3 s, the
    baseline) and what comes on top of it;
  - a burst of 5,000 infected files: time until all are clean and files per second, beside the
    cost of the two flushes to disk that each cleaning needs on the same disk;
  - start-up on a small tree (100 directories): time from the start until it watches, and its
    resident memory then, beside the same binary's --version (start and end of a process).
Usage: bench/monitor_bench.py [build dir] [--baseline OTHER_MONITOR_BINARY]
With --baseline, the latency and the start-up are measured for the other binary too (an older
build, say), in the same run."""
import base64, hashlib, os, shutil, statistics, subprocess, sys, tempfile, time

import bench_install

args = [a for a in sys.argv[1:] if a != "--baseline"]
baseline = None
if "--baseline" in sys.argv:
    baseline = os.path.abspath(sys.argv[sys.argv.index("--baseline") + 1])
    args.remove(sys.argv[sys.argv.index("--baseline") + 1])
build = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "build")
binary = os.path.abspath(os.path.join(build, "bin", "qodFileRepHelper"))
QUIET_S = 3.0
INJECTION = bench_install.INJECTION


def install(root, monitor=None):
    app, drive = bench_install.install(root, monitor or binary)
    return app, os.path.join(drive, "www")


def start(app, trace, poll=0.05):
    env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "QODFILEREP_TRACE_FILE": trace,
           "QODFILEREP_SYSLOG_SOCKET": "/nonexistent"}
    proc = subprocess.Popen([os.path.join(app, "qodFileRepHelper"), "/FileRep"], cwd=app, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    ini = os.path.join(app, "qodFileRepHelper.ini")
    while b"Running=1" not in open(ini, "rb").read():
        time.sleep(poll)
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


def one_file_latencies(www, count=5):
    latencies = []
    for i in range(count):
        path = os.path.join(www, f"one{i}.php")
        with open(path, "wb") as f:
            f.write(b"<?php ?>" + INJECTION)
        t0 = time.monotonic()
        while INJECTION in open(path, "rb").read():
            time.sleep(0.005)
        latencies.append(time.monotonic() - t0)
        time.sleep(0.7)  # each file written at another moment of the Monitor's rhythm
    return latencies


def latency_only(root, monitor):
    app, www = install(root, monitor)
    proc = start(app, os.path.join(root, "trace.txt"))
    latencies = one_file_latencies(www)
    stop(app, proc)
    return latencies


def latency_and_burst(root, files=5000):
    app, www = install(root)
    proc = start(app, os.path.join(root, "trace.txt"))
    latencies = one_file_latencies(www)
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


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def startup(root, monitor, runs=5):
    """Median seconds from the start until Running=1 (it watches), and the median resident
    memory then; the same for the binary's --version, which only starts and ends."""
    times, rss = [], []
    for r in range(runs):
        app, www = install(os.path.join(root, f"s{r}"), monitor)
        for d in range(100):
            os.makedirs(os.path.join(www, f"d{d}"))
            for f in range(5):
                with open(os.path.join(www, f"d{d}", f"p{f}.php"), "wb") as out:
                    out.write(b"<?php ?>")
        t0 = time.monotonic()
        proc = start(app, os.path.join(root, f"trace{r}.txt"), poll=0.001)
        times.append(time.monotonic() - t0)
        rss.append(rss_kib(proc.pid))
        stop(app, proc)
    version = []
    for _ in range(runs):
        t0 = time.monotonic()
        subprocess.run([monitor, "--version"], stdout=subprocess.DEVNULL, check=True)
        version.append(time.monotonic() - t0)
    return statistics.median(times), statistics.median(rss), statistics.median(version)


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


def latency_line(name, latencies):
    extra = ", ".join(f"{x - QUIET_S:+.2f}" for x in latencies)
    return (f"{name}: write -> clean = quiet period {QUIET_S:.0f} s + X, X (s): {extra}"
            f" (median {statistics.median(latencies) - QUIET_S:+.2f})")


with tempfile.TemporaryDirectory() as root:
    n, elapsed = burst_queued(os.path.join(root, "a"))
    print(f"burst of 9000 new files: {n} queued, last queued {elapsed * 1000:.0f} ms after the last write")
with tempfile.TemporaryDirectory() as root:
    latencies, burst = latency_and_burst(os.path.join(root, "b"))
    per_file_flush = flush_cost(root)
print(latency_line("this build", latencies))
if baseline:
    with tempfile.TemporaryDirectory() as root:
        print(latency_line("baseline  ", latency_only(os.path.join(root, "c"), baseline)))
print(f"burst of 5000 infected files: all clean after {burst:.1f} s, {5000 / burst:.0f} files/s")
print(f"two flushes per file on this disk: {per_file_flush * 1000:.1f} ms, at most {1 / per_file_flush:.0f} files/s")
for name, monitor in (("this build", binary), ("baseline  ", baseline)):
    if monitor is None:
        continue
    with tempfile.TemporaryDirectory() as root:
        took, rss, version = startup(root, monitor)
    print(f"{name}: start-up on 100 directories until watching {took * 1000:.0f} ms, resident "
          f"{rss / 1024:.1f} MiB (its --version: {version * 1000:.0f} ms)")
