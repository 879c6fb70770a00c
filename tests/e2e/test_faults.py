"""The real program when the desktop around it fails: the notification
server goes away in the middle of a burst and comes back later; the program
is killed right after its window was resized."""

import json
import signal
import subprocess
import time
import unittest
from pathlib import Path

from harness import KOVEL_IDENTIFIER, Desktop, program_built, wait_until
from service import TestService

HERE = Path(__file__).resolve().parent
SERVER_PYTHON = "/usr/bin/python3" if Path("/usr/bin/python3").exists() else "python3"
BURST = 300

# Sends the burst a few calls at a time, reports how every call ended, then
# waits for the test's word to send one more.
BURST_SCRIPT = """
const report = seen => fetch('/report', { method: 'POST', body: JSON.stringify(seen) });
const pause = ms => new Promise(resolve => setTimeout(resolve, ms));
(async () => {
  const calls = [];
  for (let i = 0; i < %d; ++i) {
    calls.push(window.__TRELLIS__.invoke('notify', { title: 'burst ' + i, body: 'b' }));
    if (i %% 10 === 9) await pause(20);
  }
  const ends = await Promise.allSettled(calls);
  report({ page: 'burst', ends: ends.map(end => end.status === 'fulfilled' ? end.value : 'rejected ' + end.reason) });
  while ((await (await fetch('/step')).text()) !== 'again') await pause(100);
  const answer = await window.__TRELLIS__.invoke('notify', { title: 'after', body: 'b' });
  report({ page: 'after', answer: answer });
})();
""" % BURST


def received(log):
    if not log.exists():
        return []
    return [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines() if line]


@unittest.skipUnless(program_built(), "KOVEL_BIN is not built")
class NotificationServerGoesAway(unittest.TestCase):
    def setUp(self):
        self.step = "wait"
        self.service = TestService(app_script=BURST_SCRIPT, pages={"/step": lambda path, query: self.step})
        self.service.up()
        self.addCleanup(self.service.down)
        self.desktop = Desktop(fake_browser=False)
        self.addCleanup(self.desktop.close)

    def start_server(self, log):
        server = subprocess.Popen([SERVER_PYTHON, str(HERE / "fake_notification_server.py"), str(log)],
                                  env=self.desktop.env, stdout=subprocess.PIPE, text=True)
        self.desktop.processes.append(server)
        self.assertEqual(server.stdout.readline().strip(), "ready")
        return server

    def test_killed_mid_burst_every_call_resolves_and_a_new_server_gets_the_next(self):
        before = self.desktop.root / "before.log"
        server = self.start_server(before)
        self.desktop.start_program()

        wait_until(lambda: len(received(before)) >= 20, 30, "the first notifications of the burst")
        server.send_signal(signal.SIGKILL)
        server.wait()
        burst = wait_until(lambda: self.service.reported("burst"), 60, "the burst's outcome")[0]
        self.assertEqual(burst["ends"], [None] * BURST)
        self.assertLess(len(received(before)), BURST, "the server was gone before the burst ended")
        self.assertIsNone(self.desktop.program.poll())

        after = self.desktop.root / "after.log"
        self.start_server(after)
        self.step = "again"
        wait_until(lambda: self.service.reported("after"), 30, "the call after the burst")
        self.assertEqual(self.service.reported("after")[0]["answer"], None)
        shown = wait_until(lambda: [note for note in received(after) if note["summary"] == "after"], 30,
                           "the notification after the burst")
        self.assertEqual(len(shown), 1)
        time.sleep(0.5)
        self.assertIsNone(self.desktop.program.poll())


SIZES = """
const size = () => fetch('/report', { method: 'POST',
  body: JSON.stringify({ page: 'size', width: window.outerWidth, height: window.outerHeight }) });
size();
window.addEventListener('resize', size);
"""


@unittest.skipUnless(program_built(), "KOVEL_BIN is not built")
class KilledAfterAResize(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.service = TestService(app_script=SIZES)
        self.service.up()
        self.addCleanup(self.service.down)
        self.file = self.desktop.root / "config" / KOVEL_IDENTIFIER / ".window-state.json"

    def sizes(self):
        return [(report["width"], report["height"]) for report in self.service.reported("size")]

    def test_the_display_outlives_its_last_client(self):
        # Each start below follows a program that was the display's only
        # client; a display that reset itself then could refuse or stall it.
        subprocess.run(["xprop", "-root", "-f", "KOVEL_MARK", "8s", "-set", "KOVEL_MARK", "kept"],
                       env=self.desktop.env, check=True, timeout=20)
        mark = subprocess.run(["xprop", "-root", "KOVEL_MARK"], env=self.desktop.env, capture_output=True,
                              text=True, timeout=20)
        self.assertIn('"kept"', mark.stdout)

    def test_the_last_saved_file_stays_whole_and_is_used(self):
        self.desktop.start_program()
        wait_until(self.sizes, 30, "the page")
        self.assertEqual(self.desktop.stop_program(), 0)
        # A size of our own, unlike the default one.
        state = json.loads(self.file.read_text())
        state["main"].update(width=1100, height=750)
        self.file.write_text(json.dumps(state))
        saved = self.file.read_bytes()
        first = state["main"]

        with self.service._lock:
            self.service.reports.clear()
        self.desktop.start_program()
        self.assertEqual(wait_until(self.sizes, 30, "the page")[0], (1100, 750))
        window = wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kovel$"],
                                                   env=self.desktop.env, capture_output=True, text=True).stdout.split(),
                            10, "the window")
        subprocess.run(["xdotool", "windowsize", window[0], str(first["width"] - 123), str(first["height"] - 45)],
                       env=self.desktop.env, check=True)
        wait_until(lambda: (first["width"] - 123, first["height"] - 45) in self.sizes(), 10, "the resize")
        self.desktop.program.kill()
        self.desktop.program.wait()
        self.assertEqual(self.file.read_bytes(), saved)

        with self.service._lock:
            self.service.reports.clear()
        self.desktop.start_program()
        self.assertEqual(wait_until(self.sizes, 30, "the page")[0], (first["width"], first["height"]))
        self.assertEqual(self.desktop.stop_program(), 0)
        self.assertEqual(json.loads(self.file.read_text())["main"]["width"], first["width"])


if __name__ == "__main__":
    unittest.main()
