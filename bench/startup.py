#!/usr/bin/env python3
"""Start-up time and memory of the program against the floor (bench/floor.cpp)
and, when given, against Chromium showing the same page as an app window.

Each run starts a program cold (fresh profile folders) on its own Xvfb
display against the local test service, and measures
- start: from the launch until the first request reaches the service (the
  connecting page's probe: its script runs while the page loads);
- memory: resident and proportional set size summed over the launched
  process, all its descendants (WebKit's web and network processes,
  Chromium's renderers, GPU and utility processes) and whatever else carries
  the run's own folders in its environment (Chromium's crash handlers leave
  the tree), read in one pass a second after /app has reported in.
Chromium gets the same connecting page as a file, told the service origin the
same way. The programs take turns run by run; the figures are medians over
the runs, with the ratios program/floor and program/chromium.

Usage: bench/startup.py --kovel BUILD/kovel --floor BUILD/bench/kovel_floor
                        [--chromium /usr/bin/chromium] [--runs 7] [--json]"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

from harness import Desktop, wait_until  # noqa: E402
from service import TestService  # noqa: E402

# The peer as a user would start it here: as root (no sandbox), on Xvfb
# without a GPU, and kept from the network chatter and first-run pages that a
# fresh profile would otherwise bring.
CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--password-store=basic", "--ozone-platform=x11", "--window-size=1280,820"]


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


def marked(folder):
    """The processes whose environment names the run's folder."""
    found, marker = [], str(folder).encode()
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if marker in (entry / "environ").read_bytes():
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def run_processes(root_pid, folder):
    """The launched process, its descendants and those started with the run's folders."""
    return sorted(set(descendants(root_pid)) | set(marked(folder)))


def memory_kib(pids):
    rss = pss = 0
    for pid in pids:
        try:
            for line in Path("/proc/%d/smaps_rollup" % pid).read_text().splitlines():
                if line.startswith("Rss:"):
                    rss += int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def chromium_command(binary, desktop, origin):
    # The connecting page, told the origin before its script runs.
    text = (HERE.parent / "shell" / "index.html").read_text()
    told = "<script>window.__KOVEL_URL__ = %s;</script>" % json.dumps(origin)
    page = desktop.root / "index.html"
    page.write_text(text.replace("<head>", "<head>\n" + told, 1))
    profile = desktop.root / "chromium-profile"
    return [binary, *CHROMIUM_FLAGS, "--user-data-dir=%s" % profile, "--app=" + page.as_uri()]


def one_run(name, binary):
    service = TestService()
    service.up()
    desktop = Desktop(fake_browser=False)
    try:
        command = chromium_command(binary, desktop, service.origin) if name == "chromium" else [binary]
        started = time.monotonic()
        program = subprocess.Popen(command, env=desktop.env, cwd=desktop.root,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        desktop.processes.append(program)
        first = wait_until(lambda: service.requests[:1], 60, "the first request at the service", interval=0.005)
        start = first[0]["time"] - started
        wait_until(lambda: service.reported("app"), 60, "/app's report", interval=0.01)
        time.sleep(1.0)  # let the processes settle after the load
        rss, pss = memory_kib(run_processes(program.pid, desktop.root))
        return start, rss, pss
    finally:
        root = desktop.root
        desktop.close()
        service.down()
        for pid in marked(root):  # helpers the program left behind
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def measure(programs, runs):
    """Medians of (start s, RSS KiB, PSS KiB) for each (name, binary)."""
    for name, binary in programs:
        one_run(name, binary)  # warms the file cache: "cold" is the profile, not the disk
    samples = {name: [] for name, _ in programs}
    for _ in range(runs):
        for name, binary in programs:
            samples[name].append(one_run(name, binary))
    return {name: [statistics.median(values) for values in zip(*runs_of)] for name, runs_of in samples.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kovel", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--chromium", help="the chromium launcher, e.g. /usr/bin/chromium")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--json", action="store_true", help="print the medians as one JSON object")
    options = parser.parse_args()

    programs = [("kovel", options.kovel), ("floor", options.floor)]
    if options.chromium:
        programs.append(("chromium", options.chromium))
    results = measure(programs, options.runs)

    if options.json:
        print(json.dumps({"runs": options.runs, **{name: {"start_ms": start * 1000, "rss_kib": rss, "pss_kib": pss}
                                                    for name, (start, rss, pss) in results.items()}}))
        return
    print("%-16s %12s %12s %12s" % ("", "start (ms)", "RSS (MiB)", "PSS (MiB)"))
    for name, _ in programs:
        start, rss, pss = results[name]
        print("%-16s %12.0f %12.1f %12.1f" % (name, start * 1000, rss / 1024, pss / 1024))
    k = results["kovel"]
    for name, _ in programs[1:]:
        other = results[name]
        print("%-16s %12.2f %12.2f %12.2f" % ("kovel/" + name, k[0] / other[0], k[1] / other[1], k[2] / other[2]))


if __name__ == "__main__":
    main()
