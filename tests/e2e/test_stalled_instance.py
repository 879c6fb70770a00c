"""The running program when it stalls: a later launch that gave up waiting
while the instance was stopped runs on its own, and the instance does not
follow its link a second time once it goes on."""

import signal
import subprocess
import time
import unittest

from harness import KOVEL_BIN, Desktop, program_built, wait_until
from service import TestService, page

# How long a later launch waits for the running instance before it runs on its own.
HAND_OVER_WAIT = 30
CODES = ("gave-up", "after")


@unittest.skipUnless(program_built(), "KOVEL_BIN is not built")
class StalledInstance(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.service = TestService(pages={"/invite/" + code: page("Invite", "<h1>Invite</h1>") for code in CODES})
        self.service.up()
        self.addCleanup(self.service.down)
        self.instance = self.desktop.start_program()
        wait_until(lambda: self.service.reported("app"), 30, "the service page")

    def launch(self, code):
        process = subprocess.Popen([KOVEL_BIN, "kovel://invite/" + code], env=self.desktop.env, cwd=self.desktop.root,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.desktop.processes.append(process)
        return process

    def invites(self):
        with self.service._lock:
            return [request["path"][len("/invite/"):] for request in self.service.requests
                    if request["path"].startswith("/invite/")]

    def assert_handed_over(self, launch):
        out, err = launch.communicate(timeout=60)
        self.assertEqual((launch.returncode, out + err), (0, b""))

    def test_a_launch_that_gave_up_while_the_instance_was_stopped_is_followed_once(self):
        # Stalled, as on a busy or swapping machine.
        self.instance.send_signal(signal.SIGSTOP)
        self.addCleanup(self.instance.send_signal, signal.SIGCONT)
        started = time.monotonic()
        gave_up = self.launch("gave-up")
        wait_until(lambda: self.desktop.backlog() == 1, 30, "the launch to connect")
        # Its wait runs out, and it runs on its own with its link.
        wait_until(lambda: self.invites(), HAND_OVER_WAIT + 60, "the launch that gave up to open its invite")
        self.assertGreaterEqual(time.monotonic() - started, HAND_OVER_WAIT)
        self.assertIsNone(gave_up.poll(), "the launch that gave up did not run on its own")

        self.instance.send_signal(signal.SIGCONT)
        # The instance takes in the closed connection with its whole frame;
        # a link it followed would have time to reach the service.
        wait_until(lambda: self.desktop.backlog() == 0, 30, "the instance to go on")
        time.sleep(2)
        # And it still takes a launch that waits, after that one.
        self.assert_handed_over(self.launch("after"))
        wait_until(lambda: "after" in self.invites(), 30, "the later launch's invite")
        self.assertEqual(self.invites(), ["gave-up", "after"])
        self.assertIsNone(self.instance.poll(), "the running instance ended")
        self.assertIsNone(gave_up.poll(), "the launch that runs on its own ended")


if __name__ == "__main__":
    unittest.main()
