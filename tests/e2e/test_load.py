"""The running program under a storm of later launches: every one hands over
and ends with 0, and the window follows the links and stays on the service."""

import subprocess
import time
import unittest

from harness import KOVEL_BIN, KOVEL_URL, Desktop, program_built, wait_until
from service import TestService, page

LAUNCHES = 200

# Each invite page tells the service where the window is.
REPORT = "fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'invite', href: location.href }) });"


class InviteService(TestService):
    def respond(self, method, path, query, body):
        if path.startswith("/invite/"):
            return 200, "text/html; charset=utf-8", page("Invite", "<h1>Invite</h1>", REPORT).encode()
        return super().respond(method, path, query, body)


@unittest.skipUnless(program_built(), "KOVEL_BIN is not built")
class SecondLaunchStorm(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.service = InviteService()
        self.service.up()
        self.addCleanup(self.service.down)

    def invites(self):
        with self.service._lock:
            return [request["path"][len("/invite/"):] for request in self.service.requests
                    if request["path"].startswith("/invite/")]

    def launch(self, code):
        return subprocess.Popen([KOVEL_BIN, "kovel://invite/" + code], env=self.desktop.env, cwd=self.desktop.root,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def test_many_launches_at_once_all_hand_over_and_the_window_follows(self):
        self.desktop.start_program()
        wait_until(lambda: self.service.reported("app"), 30, "the service page")

        codes = ["storm-%03d" % number for number in range(LAUNCHES)]
        launches = [self.launch(code) for code in codes]
        # A launch that fails to hand over runs as an instance of its own.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and any(launch.poll() is None for launch in launches):
            time.sleep(0.1)
        outcomes = []
        for code, launch in zip(codes, launches):
            if launch.poll() is None:
                launch.kill()
            out, err = launch.communicate()
            outcomes.append((code, launch.returncode, (out + err)[:200]))
        failed = [outcome for outcome in outcomes if outcome[1:] != (0, b"")]
        self.assertEqual(failed[:5], [], "%d of %d launches did not hand over silently" % (len(failed), LAUNCHES))
        self.assertIsNone(self.desktop.program.poll(), "the running instance ended")

        # Navigations to the invites settle on one of them.
        wait_until(self.invites, 30, "an invite page")
        time.sleep(1)
        self.assertIn(self.invites()[-1], codes)
        wait_until(lambda: self.service.reported("invite"), 30, "an invite page's report")
        self.assertTrue(self.service.reported("invite")[-1]["href"].startswith(KOVEL_URL + "/invite/storm-"))

        # And it still takes the next launch.
        after = subprocess.run([KOVEL_BIN, "kovel://invite/after"], env=self.desktop.env, cwd=self.desktop.root,
                               capture_output=True, timeout=60)
        self.assertEqual((after.returncode, after.stdout + after.stderr), (0, b""))
        wait_until(lambda: any(report["href"] == KOVEL_URL + "/invite/after"
                               for report in self.service.reported("invite")), 30, "the later invite page")
        self.assertIsNone(self.desktop.program.poll())


if __name__ == "__main__":
    unittest.main()
