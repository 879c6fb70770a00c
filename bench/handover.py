#!/usr/bin/env python3
"""Second-launch hand-over against a bare program start, in one sitting.

- hand-over: from the start of `kovel kovel://invite/<n>` (with the program
  running) until the running window's request for /invite/<n> reaches the
  test service;
- bare start: from the start of the program until the connecting page's
  first probe reaches the service.
Medians over the runs, and their ratio.

Usage: bench/handover.py --kovel BUILD/kovel [--runs 9] [--json]"""

import argparse
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

import harness  # noqa: E402
from harness import Desktop, wait_until  # noqa: E402
from service import TestService  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kovel", required=True)
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--json", action="store_true", help="print the medians as one JSON object")
    options = parser.parse_args()
    harness.KOVEL_BIN = options.kovel
    service = TestService()
    service.up()
    starts, handovers = [], []
    try:
        for run in range(options.runs):
            desktop = Desktop()
            try:
                begun = time.monotonic()
                desktop.start_program()
                probe = wait_until(lambda: service.seen("/api/ready"), 30, "the probe")
                starts.append(probe[-1]["time"] - begun)
                wait_until(lambda: service.seen("/app"), 30, "the app")
                for step in range(3):
                    path = "/invite/r%dx%d" % (run, step)
                    begun = time.monotonic()
                    subprocess.run([options.kovel, "kovel:/" + path], env=desktop.env, check=True,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    seen = wait_until(lambda: service.seen(path), 30, path)
                    handovers.append(seen[0]["time"] - begun)
            finally:
                desktop.close()
            with service._lock:
                service.requests.clear()
    finally:
        service.down()
    start, handover = statistics.median(starts), statistics.median(handovers)
    if options.json:
        print(json.dumps({"runs": len(starts), "start_ms": start * 1000, "handover_ms": handover * 1000,
                          "ratio": handover / start}))
        return
    print("bare start (launch -> first probe): median %.1f ms over %d runs" % (start * 1000, len(starts)))
    print("hand-over (second launch -> invite request): median %.1f ms over %d runs" % (handover * 1000, len(handovers)))
    print("hand-over / bare start: %.2f" % (handover / start))


if __name__ == "__main__":
    main()
