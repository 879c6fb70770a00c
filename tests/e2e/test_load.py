"""The running program under a storm of later launches: every one hands over
and ends with 0, and the window follows the links and stays on the service;
launches that connect and then stall cost no other launch its hand-over."""

import socket
import subprocess
import time
import unittest

from harness import KOVEL_BIN, KOVEL_URL, Desktop, launch_frame, program_built, wait_until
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

    def connect(self):
        """A later launch's connection, as far as its connect: the scheduler
        may hold a launch there for a while before it sends."""
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(connection.close)
        connection.settimeout(60)
        connection.connect(str(self.desktop.socket))
        return connection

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

    def test_a_launch_that_connected_first_and_sends_last_is_handed_over(self):
        self.desktop.start_program()
        wait_until(lambda: self.service.reported("app"), 30, "the service page")
        # More launches connect than the instance reads at once (eight), and
        # it takes in what it will before any of them sends.
        connections = [self.connect() for _ in range(10)]
        wait_until(lambda: self.desktop.backlog() <= 2, 30, "the instance to take in the launches")
        codes = ["held-%d" % number for number in range(10)]
        order = list(range(1, 10)) + [0]
        # One at a time: launches that send together are read in any order.
        answers = {}
        for number in order:
            connections[number].sendall(launch_frame([KOVEL_BIN, "kovel://invite/" + codes[number]]))
            answers[codes[number]] = connections[number].recv(1)
        self.assertEqual(answers, dict.fromkeys(codes, b"\x06"))
        wait_until(lambda: any(report["href"] == KOVEL_URL + "/invite/held-0"
                               for report in self.service.reported("invite")), 30, "the last launch's invite page")
        self.assertIsNone(self.desktop.program.poll(), "the running instance ended")

    def test_launches_that_never_send_hold_the_next_back_only_until_their_time_is_up(self):
        self.desktop.start_program()
        wait_until(lambda: self.service.reported("app"), 30, "the service page")
        # As many as the instance reads at once connect and then say nothing.
        first_connected = time.monotonic()
        stalled = [self.connect() for _ in range(8)]
        later = subprocess.run([KOVEL_BIN, "kovel://invite/after-the-stalled"], env=self.desktop.env,
                               cwd=self.desktop.root, capture_output=True, timeout=60)
        self.assertEqual((later.returncode, later.stdout + later.stderr), (0, b""))
        # It was taken once the first stalled one had run out of time (ten
        # seconds), not by letting one of them go early, and soon after.
        held_back = time.monotonic() - first_connected
        self.assertGreaterEqual(held_back, 10)
        self.assertLessEqual(held_back, 13)
        # Each goes at its own deadline, without an ack.
        for connection in stalled:
            connection.settimeout(5)
            self.assertEqual(connection.recv(1), b"", "a stalled launch was acknowledged")
        wait_until(lambda: any(report["href"] == KOVEL_URL + "/invite/after-the-stalled"
                               for report in self.service.reported("invite")), 30, "the later invite page")
        self.assertIsNone(self.desktop.program.poll(), "the running instance ended")


if __name__ == "__main__":
    unittest.main()
