#!/usr/bin/env python3
"""Start-up time and memory of the program against the floor (bench/floor.cpp).

Each run starts the program cold (fresh profile folders) on its own Xvfb
display against the local test service, and measures
- start: from the launch until the connecting page's probe reaches the
  service (its script runs while the page loads);
- memory: resident and proportional set size of the program and all its
  processes (WebKit's web and network processes), once /app has loaded.
The figures are medians over the runs, with the ratios program/floor.

Usage: bench/startup.py --kovel BUILD/kovel --floor BUILD/bench/kovel_floor [--runs 7]"""

import argparse
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

from harness import Desktop, wait_until  # noqa: E402
from service import TestService  # noqa: E402


def descendants(root):
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry.name))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def memory_kib(root):
    rss = pss = 0
    for pid in descendants(root):
        try:
            for line in Path("/proc/%d/smaps_rollup" % pid).read_text().splitlines():
                if line.startswith("Rss:"):
                    rss += int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def one_run(binary):
    service = TestService()
    service.up()
    desktop = Desktop(fake_browser=False)
    try:
        started = time.monotonic()
        program = subprocess.Popen([binary], env=desktop.env, cwd=desktop.root,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        desktop.processes.append(program)
        wait_until(lambda: service.seen("/api/ready"), 30, "the connecting page's probe", interval=0.005)
        start = service.seen("/api/ready")[0]["time"] - started
        wait_until(lambda: service.reported("app"), 30, "/app's report", interval=0.01)
        time.sleep(1.0)  # let the processes settle after the load
        rss, pss = memory_kib(program.pid)
        return start, rss, pss
    finally:
        desktop.close()
        service.down()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kovel", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--runs", type=int, default=7)
    options = parser.parse_args()

    results = {}
    for name, binary in (("kovel", options.kovel), ("floor", options.floor)):
        one_run(binary)  # warms the file cache: "cold" is the profile, not the disk
        runs = [one_run(binary) for _ in range(options.runs)]
        results[name] = [statistics.median(values) for values in zip(*runs)]

    print("%-6s %12s %12s %12s" % ("", "start (ms)", "RSS (MiB)", "PSS (MiB)"))
    for name in ("kovel", "floor"):
        start, rss, pss = results[name]
        print("%-6s %12.0f %12.1f %12.1f" % (name, start * 1000, rss / 1024, pss / 1024))
    k, f = results["kovel"], results["floor"]
    print("%-6s %12.2f %12.2f %12.2f" % ("ratio", k[0] / f[0], k[1] / f[1], k[2] / f[2]))


if __name__ == "__main__":
    main()
