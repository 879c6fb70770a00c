#!/usr/bin/env python3
"""Builds the benchmarks if needed, runs all of them and prints one table of
ratios, each measured within this run (medians over --runs repeats):

- start-up to the service page loaded, and memory, against the floor
  (bench/floor.cpp) in its renderer variants and `chromium --app` on the
  service page itself, with the program's own timeline (bench/startup.py);
- second-launch hand-over against a bare start (bench/handover.py);
- the command bridge's round trip against a bare script message with reply
  in the same web view (bench/bridge_roundtrip.cpp);
- the notification burst's longest main-loop stall against the 16 ms target,
  and the notification server's receive rate (bench/notification_burst.sh).

Every program runs on its own Xvfb display and session bus. Chromium is
Debian's package; as root the script installs it when it is missing.

Usage: python3 bench/run.py [--build build-bench] [--runs 5] [--json]"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent
TARGETS = ["kovel", "kovel_floor", "notification_burst", "bridge_roundtrip"]
FRAME_MS = 16.0


def note(text):
    print(text, file=sys.stderr, flush=True)


def cache_value(build, name):
    cache = build / "CMakeCache.txt"
    if not cache.exists():
        return None
    for line in cache.read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    return None


def build_benchmarks(build):
    if cache_value(build, "CMAKE_HOME_DIRECTORY") is None:
        note("configuring %s (bench preset)" % build)
        subprocess.run(["cmake", "--preset", "bench", "-B", str(build)], cwd=SOURCE, check=True,
                       stdout=subprocess.DEVNULL)
    elif cache_value(build, "KOVEL_BUILD_BENCHMARKS") != "ON":
        subprocess.run(["cmake", "-B", str(build), "-DKOVEL_BUILD_BENCHMARKS=ON"], cwd=SOURCE, check=True,
                       stdout=subprocess.DEVNULL)
    log = build / "bench-build.log"
    note("building %s (log: %s)" % (" ".join(TARGETS), log))
    with open(log, "w") as out:
        built = subprocess.run(["cmake", "--build", str(build), "--target", *TARGETS], cwd=SOURCE,
                               stdout=out, stderr=subprocess.STDOUT)
    if built.returncode != 0:
        sys.exit("the build failed; see %s" % log)


def find_chromium():
    found = shutil.which("chromium")
    if found:
        return found
    if os.geteuid() != 0:
        note("chromium is missing: install Debian's package (sudo apt-get install chromium); "
             "the comparison with it is left out")
        return None
    note("installing chromium (apt-get)")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = ["apt-get", "install", "-y", "--no-install-recommends", "chromium"]
    if subprocess.run(install, env=env, stdout=subprocess.DEVNULL).returncode != 0:
        subprocess.run(["apt-get", "update"], env=env, stdout=subprocess.DEVNULL)
        subprocess.run(install, env=env, stdout=subprocess.DEVNULL)
    return shutil.which("chromium")


def run_json(command, env, what):
    """The last line of `command`'s output as JSON, or None when it failed."""
    done = subprocess.run(command, env=env, cwd=SOURCE, capture_output=True, text=True)
    lines = done.stdout.strip().splitlines()
    try:
        return json.loads(lines[-1])
    except (IndexError, ValueError):
        note("%s failed (exit %d):\n%s" % (what, done.returncode, (done.stderr or done.stdout)[-2000:]))
        return None


def startup(build, chromium, runs, env):
    note("start-up and memory: %d runs each of kovel, the floor's variants%s" % (runs, " and chromium" if chromium else ""))
    command = [sys.executable, str(HERE / "startup.py"), "--kovel", str(build / "kovel"),
               "--floor", str(build / "bench" / "kovel_floor"), "--runs", str(runs), "--json"]
    if chromium:
        command += ["--chromium", chromium]
    return run_json(command, env, "startup.py")


def handover(build, runs, env):
    note("hand-over: %d runs" % runs)
    command = [sys.executable, str(HERE / "handover.py"), "--kovel", str(build / "kovel"), "--runs", str(runs), "--json"]
    return run_json(command, env, "handover.py")


def isolated_env(env):
    env = dict(env, NO_AT_BRIDGE="1", GDK_BACKEND="x11")
    env.pop("WAYLAND_DISPLAY", None)
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env[name] = tempfile.mkdtemp(prefix="kovel-bench-")
    return env


def bridge(build, runs, calls, env):
    note("bridge round trip: %d runs of %d calls per kind" % (runs, calls))
    results = []
    for _ in range(runs):
        own = isolated_env(env)
        try:
            result = run_json(["dbus-run-session", "--", "xvfb-run", "-a", str(build / "bench" / "bridge_roundtrip"),
                               str(calls), "--json"], own, "bridge_roundtrip")
        finally:
            for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
                shutil.rmtree(own[name], ignore_errors=True)
        if result:
            results.append(result)
    if not results:
        return None
    return {"runs": len(results), "calls": results[0]["calls"],
            "bare_ms": statistics.median(r["bare_ms"] for r in results),
            "bridge_ms": statistics.median(r["bridge_ms"] for r in results)}


STALL = re.compile(r"longest main-loop stall:\s+([\d.]+) ms while the calls arrived, ([\d.]+) ms until all")
CPU_STALL = re.compile(r"longest main-thread CPU stall:\s+([\d.]+) ms")
RATE = re.compile(r"server rate:\s+([\d.]+) notifications/s")
RECEIVED = re.compile(r"received by the server:\s+(\d+)")


def burst(build, runs, count, env):
    note("notification burst: %d runs of %d notifications" % (runs, count))
    results = []
    for _ in range(runs):
        # Its exit code says whether the target was met; the figures are what counts here.
        done = subprocess.run(["bash", str(HERE / "notification_burst.sh"), str(build), str(count)],
                              env=env, cwd=SOURCE, capture_output=True, text=True)
        stall, rate, received = STALL.search(done.stdout), RATE.search(done.stdout), RECEIVED.search(done.stdout)
        if not (stall and rate and received):
            note("notification_burst failed (exit %d):\n%s" % (done.returncode, (done.stderr or done.stdout)[-2000:]))
            continue
        cpu = CPU_STALL.search(done.stdout)
        results.append((float(stall.group(1)), float(stall.group(2)), float(rate.group(1)), int(received.group(1)),
                        float(cpu.group(1))))
    if not results:
        return None
    return {"runs": len(results), "count": count,
            "stall_calls_ms": statistics.median(r[0] for r in results),
            "stall_all_ms": statistics.median(r[1] for r in results),
            "cpu_stall_calls_ms": statistics.median(r[4] for r in results),
            "rate_per_s": statistics.median(r[2] for r in results),
            "received_min": min(r[3] for r in results)}


def table(results):
    rows = []
    start = results.get("startup")
    if start:
        programs = start["programs"]
        k = programs["kovel"]
        picked = k.get("picked_floor")
        against = [(picked, "floor, renderer kovel picked")] if picked else []
        against += [(name, label) for name, label in (("floor", "floor, engine defaults"), ("chromium", "chromium --app"))
                    if name in programs and name != picked]
        for key, label, shown, scale in (("loaded_ms", "start-up: launch -> service page loaded", "%.0f ms", 1),
                                         ("pss_kib", "PSS, process tree, page settled", "%.1f MiB", 1 / 1024)):
            for other, name in against:
                rows.append((label, shown % (k[key] * scale), name, shown % (programs[other][key] * scale),
                             k[key] / programs[other][key]))
                label = ""
    hand = results.get("handover")
    if hand:
        rows.append(("second launch -> invite request", "%.0f ms" % hand["handover_ms"], "bare start",
                     "%.0f ms" % hand["start_ms"], hand["ratio"]))
    trip = results.get("bridge")
    if trip:
        rows.append(("bridge round trip, per call", "%.3f ms" % trip["bridge_ms"], "bare script message",
                     "%.3f ms" % trip["bare_ms"], trip["bridge_ms"] / trip["bare_ms"]))
    burst_result = results.get("burst")
    if burst_result:
        rows.append(("burst: longest stall, calls arriving", "%.1f ms" % burst_result["stall_calls_ms"],
                     "frame target", "%.0f ms" % FRAME_MS, burst_result["stall_calls_ms"] / FRAME_MS))
        rows.append(("burst: longest CPU stall, calls arriving", "%.1f ms" % burst_result["cpu_stall_calls_ms"],
                     "frame target", "%.0f ms" % FRAME_MS, burst_result["cpu_stall_calls_ms"] / FRAME_MS))
        rows.append(("burst: longest stall, until received", "%.1f ms" % burst_result["stall_all_ms"],
                     "frame target", "%.0f ms" % FRAME_MS, burst_result["stall_all_ms"] / FRAME_MS))
        rows.append(("burst: server receive rate", "%.0f /s" % burst_result["rate_per_s"], "", "", None))
    widths = [max(len(row[i]) for row in rows + [("measure", "kovel", "against", "", 0)]) for i in range(4)]
    lines = ["%-*s  %*s  %-*s  %*s  %6s" % (widths[0], "measure", widths[1], "kovel", widths[2], "against",
                                           widths[3], "", "ratio")]
    for label, value, other, other_value, ratio in rows:
        lines.append("%-*s  %*s  %-*s  %*s  %6s" % (widths[0], label, widths[1], value, widths[2], other,
                                                    widths[3], other_value, "" if ratio is None else "%.2f" % ratio))
    return "\n".join(lines)


def timeline(start):
    """Kovel's start-up steps, with the floor it is compared against beside them."""
    programs = start["programs"]
    k = programs["kovel"]
    floor = programs.get(k.get("picked_floor") or "floor", {}).get("timeline_ms", {})
    lines = ["kovel's start-up timeline (medians, ms after the launch; %s; load average %s before, %s after)"
             % (k.get("renderer") or "renderer not reported", *start["load_average"]),
             "  %-28s %8s %8s %10s" % ("", "kovel", "step", "floor")]
    previous = 0.0
    for mark, at in sorted(k["timeline_ms"].items(), key=lambda item: item[1]):
        lines.append("  %-28s %8.0f %+8.0f %10s" % (mark, at, at - previous, "%.0f" % floor[mark] if mark in floor else ""))
        previous = at
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build-bench", help="build folder (default %(default)s)")
    parser.add_argument("--runs", type=int, default=5, help="repeats of each benchmark (default %(default)s)")
    parser.add_argument("--calls", type=int, default=2000, help="bridge calls per kind and run (default %(default)s)")
    parser.add_argument("--burst", type=int, default=1000, help="notifications per burst (default %(default)s)")
    parser.add_argument("--no-chromium", action="store_true", help="leave out the comparison with chromium")
    parser.add_argument("--json", action="store_true", help="print the results as JSON instead of the table")
    options = parser.parse_args()
    if options.runs < 1:
        parser.error("--runs must be at least 1")

    build = (SOURCE / options.build).resolve()
    build_benchmarks(build)
    url = cache_value(build, "KOVEL_URL") or "http://127.0.0.1:47615"
    env = dict(os.environ, KOVEL_URL=url, KOVEL_BIN=str(build / "kovel"))
    chromium = None if options.no_chromium else find_chromium()

    results = {"service": url, "runs": options.runs}
    results["startup"] = startup(build, chromium, options.runs, env)
    results["handover"] = handover(build, options.runs, env)
    results["bridge"] = bridge(build, options.runs, options.calls, env)
    results["burst"] = burst(build, options.runs, options.burst, env)
    if chromium:
        version = subprocess.run([chromium, "--version"], capture_output=True, text=True).stdout.strip()
        results["chromium"] = version

    if options.json:
        print(json.dumps(results, indent=2))
    else:
        print("Kovel benchmarks, %d runs each (medians), service %s%s" %
              (options.runs, url, ", " + results["chromium"] if chromium else ""))
        print(table(results))
        if results["startup"]:
            print(timeline(results["startup"]))
    failed = [name for name in ("startup", "handover", "bridge", "burst") if not results[name]]
    if failed:
        note("failed: " + ", ".join(failed))
        sys.exit(1)


if __name__ == "__main__":
    main()
