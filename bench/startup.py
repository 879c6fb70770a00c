#!/usr/bin/env python3
"""Start-up time and memory of the program against the floor (bench/floor.cpp)
in its renderer variants and, when given, against Chromium showing the
service's page as an app window.

Each run starts a program cold (fresh profile folders) on its own Xvfb
display and session bus, whose accessibility bus is running as on a desktop,
against the local test service, and measures
- loaded: from the launch until the service's /app page reports its load
  event to the service (POST /loaded), which is what a user waits for;
- memory: resident and proportional set size summed over the launched
  process, all its descendants (WebKit's web and network processes,
  Chromium's renderers, GPU and utility processes) and whatever else carries
  the run's own folders in its environment (Chromium's crash handlers leave
  the tree), read in one pass a second after the load event.
The floor and Chromium open /app itself; the program opens its connecting
page, which probes the service and then replaces itself with /app.

Programs, taking turns run by run in one sitting:
- kovel: the program as built, with the renderer it picks itself;
- floor: a bare window on the engine's defaults;
- floor-dmabuf-off: the floor with WEBKIT_DISABLE_DMABUF_RENDERER=1;
- floor-never: the floor with the hardware acceleration policy "never";
- floor-dmabuf-off-gl-off: the floor with the DMA-BUF renderer and GTK's GL
  off (WEBKIT_DISABLE_DMABUF_RENDERER=1 GDK_GL=disable), what the program
  picks on X11 without a GPU;
- chromium: `chromium --app` (when --chromium is given).

A bench build (preset "bench", TRELLIS_TIMELINE) also writes the program's
own marks; with the service's records they give its timeline: context built,
services started, window shown, connecting page committed, probe sent, /app
requested, /app loaded. The figures are medians over the runs.

Usage: bench/startup.py --kovel BUILD/kovel --floor BUILD/bench/kovel_floor
                        [--chromium /usr/bin/chromium] [--runs 5] [--only NAME,...] [--json]"""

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

# The engine's own renderer switches: the bench sets them per variant only.
RENDERER_VARIABLES = ("GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_FORCE_DMABUF_RENDERER",
                      "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE",
                      "WEBKIT_DMABUF_RENDERER_FORCE_SHM", "WEBKIT_SKIA_ENABLE_CPU_RENDERING")

# The program's marks (trellis/timeline.hpp) and the service's records, in
# the order they happen.
TIMELINE = ["builder created", "context built", "services started", "display open", "setup started",
            "web view loading", "window shown", "connecting page committed", "probe sent",
            "connecting page loaded", "/app requested", "service page committed", "/app loaded"]

# Which floor runs with the renderer the program reports it picked.
FLOOR_FOR_RENDERER = {"renderer: engine default": "floor", "renderer: DMA-BUF off": "floor-dmabuf-off",
                      "renderer: DMA-BUF off, GTK GL off": "floor-dmabuf-off-gl-off"}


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


def cpu_ms(pids):
    """User and system CPU time spent so far by the processes, summed."""
    ticks = 0
    for pid in pids:
        try:
            fields = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return ticks * 1000 / os.sysconf("SC_CLK_TCK")


def command_for(name, binaries, desktop, app_url):
    marks = {"TRELLIS_TIMELINE_FILE": str(desktop.root / "timeline")}
    if name == "kovel":
        return [binaries["kovel"]], marks
    if name == "floor":
        return [binaries["floor"], app_url], marks
    if name == "floor-dmabuf-off":
        return [binaries["floor"], app_url], dict(marks, WEBKIT_DISABLE_DMABUF_RENDERER="1")
    if name == "floor-dmabuf-off-gl-off":
        return [binaries["floor"], app_url], dict(marks, WEBKIT_DISABLE_DMABUF_RENDERER="1", GDK_GL="disable")
    if name == "floor-never":
        return [binaries["floor"], "--acceleration=never", app_url], marks
    if name in binaries.get("extra", {}):
        path, variables = binaries["extra"][name]
        return [path], dict(marks, **variables)
    if name == "chromium":
        profile = desktop.root / "chromium-profile"
        return [binaries["chromium"], *CHROMIUM_FLAGS, "--user-data-dir=%s" % profile, "--app=" + app_url], {}
    raise ValueError(name)


def read_timeline(path, started):
    """The program's marks as seconds after the launch (the first of each)."""
    marks = {}
    if not path.exists():
        return marks
    for line in path.read_text().splitlines():
        stamp, _, what = line.partition(" ")
        marks.setdefault(what, int(stamp) / 1e9 - started)
    return marks


def one_run(name, binaries):
    service = TestService()
    service.up()
    desktop = Desktop(fake_browser=False)
    try:
        for variable in RENDERER_VARIABLES:
            desktop.env.pop(variable, None)
        # A desktop session has its accessibility bus running already; the
        # engine asks for it (and waits) before its first web process starts.
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.a11y.Bus.GetAddress"], env=desktop.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        command, extra = command_for(name, binaries, desktop, service.origin + "/app")
        env = dict(desktop.env, **extra)
        started = time.monotonic()
        program = subprocess.Popen(command, env=env, cwd=desktop.root,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        desktop.processes.append(program)
        loaded = wait_until(service.loaded, 60, "/app's load event", interval=0.002)[0] - started
        time.sleep(1.0)  # let the processes settle after the load
        processes = run_processes(program.pid, desktop.root)
        rss, pss = memory_kib(processes)
        result = {"loaded": loaded, "rss": rss, "pss": pss, "cpu": cpu_ms(processes)}
        app = service.seen("/app")
        result["/app requested"] = app[0]["time"] - started if app else None
        if name != "chromium":
            marks = read_timeline(desktop.root / "timeline", started)
            probes = service.seen("/api/ready")
            if probes:
                marks["probe sent"] = probes[0]["time"] - started
            if result["/app requested"] is not None:
                marks["/app requested"] = result["/app requested"]
            marks["/app loaded"] = loaded
            result["timeline"] = marks
        return result
    finally:
        root = desktop.root
        desktop.close()
        service.down()
        for pid in marked(root):  # helpers the program left behind
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def measure(names, binaries, runs):
    """Every run's results for each name: the programs take turns run by run."""
    for name in names:
        one_run(name, binaries)  # warms the file cache: "cold" is the profile, not the disk
    samples = {name: [] for name in names}
    for _ in range(runs):
        for name in names:
            samples[name].append(one_run(name, binaries))
    return samples


def summarise(samples):
    summary = {}
    rounds = min(len(runs) for runs in samples.values())
    for name, runs in samples.items():
        summary[name] = {"loaded_ms": statistics.median(r["loaded"] for r in runs) * 1000,
                         "rss_kib": statistics.median(r["rss"] for r in runs),
                         "pss_kib": statistics.median(r["pss"] for r in runs),
                         "cpu_ms": statistics.median(r["cpu"] for r in runs),
                         "loaded_all_ms": [round(r["loaded"] * 1000) for r in runs]}
        requested = [r["/app requested"] for r in runs if r["/app requested"] is not None]
        if requested:
            summary[name]["app_requested_ms"] = statistics.median(requested) * 1000
        if "kovel" in samples and name != "kovel":
            # Each round's own ratio: a load that changes over the sitting
            # moves both programs of a round alike.
            kovel = samples["kovel"]
            summary[name]["round_time_ratio"] = statistics.median(
                kovel[i]["loaded"] / runs[i]["loaded"] for i in range(rounds))
            summary[name]["round_pss_ratio"] = statistics.median(kovel[i]["pss"] / runs[i]["pss"] for i in range(rounds))
        if "timeline" not in runs[0]:
            continue
        timeline, renderer = {}, None
        for mark in {mark for run in runs for mark in run["timeline"]}:
            if mark.startswith("renderer: "):
                renderer = mark
                continue
            values = [run["timeline"][mark] for run in runs if mark in run["timeline"]]
            timeline[mark] = statistics.median(values) * 1000
        summary[name]["timeline_ms"] = timeline
        if name == "kovel":
            summary[name]["renderer"] = renderer
            summary[name]["picked_floor"] = FLOOR_FOR_RENDERER.get(renderer)
    return summary


def load_average():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def print_table(summary, runs, loads):
    print("start-up to the service page loaded, %d runs each (medians); load average %s before, %s after"
          % (runs, loads[0], loads[1]))
    print("%-18s %12s %13s %10s %10s %10s   %s" % ("", "loaded (ms)", "/app req (ms)", "PSS (MiB)", "RSS (MiB)",
                                                "CPU (ms)", "runs (ms)"))
    for name, row in summary.items():
        print("%-18s %12.0f %13s %10.1f %10.1f %10.0f   %s" % (
            name, row["loaded_ms"], "%.0f" % row["app_requested_ms"] if "app_requested_ms" in row else "-",
            row["pss_kib"] / 1024, row["rss_kib"] / 1024, row["cpu_ms"], " ".join(str(v) for v in row["loaded_all_ms"])))
    if "kovel" not in summary:
        return
    k = summary["kovel"]
    print()
    print("%-40s %8s %8s %8s   %s" % ("ratio kovel / ...", "time", "PSS", "CPU", "median of the rounds' ratios: time, PSS"))
    for name, row in summary.items():
        if name == "kovel":
            continue
        label = name + (" (renderer kovel picked)" if name == k.get("picked_floor") else "")
        print("%-40s %8.2f %8.2f %8.2f   %8.2f %8.2f" % (
            label, k["loaded_ms"] / row["loaded_ms"], k["pss_kib"] / row["pss_kib"], k["cpu_ms"] / row["cpu_ms"],
            row["round_time_ratio"], row["round_pss_ratio"]))
    print()
    floors = [name for name in summary if name != "kovel" and "timeline_ms" in summary[name]]
    print("timelines (medians, ms after the launch; kovel: %s; +: since kovel's previous mark)"
          % (k.get("renderer") or "renderer not reported"))
    print("  %-28s %8s %7s %6s  %s" % ("", "kovel", "+", "%", "  ".join("%16s" % name for name in floors)))
    order = [mark for mark in TIMELINE if mark in k["timeline_ms"]]
    order += sorted(mark for mark in k["timeline_ms"] if mark not in TIMELINE)
    previous = 0.0
    for mark in order:
        at = k["timeline_ms"][mark]
        others = ["%16s" % ("%.0f" % summary[name]["timeline_ms"][mark] if mark in summary[name]["timeline_ms"] else "")
                  for name in floors]
        print("  %-28s %8.0f %+7.0f %5.1f%%  %s" % (mark, at, at - previous, 100 * at / k["loaded_ms"], "  ".join(others)))
        previous = at


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kovel", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--chromium", help="the chromium launcher, e.g. /usr/bin/chromium")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", help="comma-separated subset of the programs, e.g. kovel,floor-dmabuf-off")
    parser.add_argument("--extra", action="append", default=[], metavar="NAME=PATH[,VAR=VALUE...]",
                        help="one more build of the program to take turns with (A/B), under its own environment")
    parser.add_argument("--json", action="store_true", help="print the medians as one JSON object")
    options = parser.parse_args()

    names = ["kovel", "floor", "floor-dmabuf-off", "floor-dmabuf-off-gl-off", "floor-never"]
    binaries = {"kovel": options.kovel, "floor": options.floor}
    if options.chromium:
        names.append("chromium")
        binaries["chromium"] = options.chromium
    binaries["extra"] = {}
    for extra in options.extra:
        name, _, rest = extra.partition("=")
        path, *variables = rest.split(",")
        binaries["extra"][name] = (path, dict(variable.split("=", 1) for variable in variables))
        names.append(name)
    if options.only:
        wanted = options.only.split(",")
        unknown = set(wanted) - set(names)
        if unknown:
            parser.error("unknown programs: " + ", ".join(sorted(unknown)))
        names = [name for name in names if name in wanted]
    before = load_average()
    summary = summarise(measure(names, binaries, options.runs))
    loads = (before, load_average())

    if options.json:
        print(json.dumps({"runs": options.runs, "load_average": loads, "programs": summary}))
        return
    print_table(summary, options.runs, loads)


if __name__ == "__main__":
    main()
