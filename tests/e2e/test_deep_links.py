"""Deep links from the launch and from later launches, and a whole browser
sign-in round."""

import os
import re
import socket
import struct
import subprocess
import time
import unittest

from harness import KOVEL_BIN, KOVEL_URL, Desktop, framed, launch_fields, program_built, text, wait_until
from service import TestService, page

SIGN_IN = """
if (!sessionStorage.step) {
  sessionStorage.step = 'started';
  location.href = '/desktop-auth?provider=x';
}
"""

# An invite page tells the service where the window is.
INVITE_REPORT = "fetch('/report', { method: 'POST', body: JSON.stringify({ page: 'invite', href: location.href }) });"

# The hand-over message as launches of other builds send it.
OTHER_BUILDS = {
    "the first version": lambda args, cwd: b"TRSL" + struct.pack(">I", 1) + launch_fields(args, cwd),
    "the second version": lambda args, cwd: b"TRSL" + struct.pack(">I", 2) + text("") + launch_fields(args, cwd),
    "a later version": lambda args, cwd: (b"TRSL" + struct.pack(">I", 4) + launch_fields(args, cwd) + text("")
                                          + text("") + text("a field of its own")),
}


def hand_over(path, message):
    """Sends the framed message to the running instance as a later launch
    does; whether the instance acknowledged it."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.settimeout(30)
        connection.connect(str(path))
        connection.sendall(framed(message))
        return connection.recv(1) == b"\x06"


RECONNECT = """
if (!location.search) fetch('/live').catch(() => location.replace('/app?again'));
"""


@unittest.skipUnless(program_built(), "KOVEL_BIN is not built")
class DeepLinks(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.service = TestService()
        self.addCleanup(self.service.down)
        self.service.up()

    def launch_again(self, *arguments):
        return subprocess.run([KOVEL_BIN, *arguments], env=self.desktop.env, cwd=self.desktop.root,
                              capture_output=True, timeout=60)

    def wait_for(self, path, count=1):
        wait_until(lambda: len(self.service.seen(path)) >= count, 30, path)
        return self.service.seen(path)

    def test_the_launch_link_opens_the_invite(self):
        self.desktop.start_program("kovel://invite/abc-DEF_123/")
        self.wait_for("/invite/abc-DEF_123")

    def test_a_quick_second_launch_loses_neither_link(self):
        # From the moment the first instance listens: its own link is still
        # to be followed, and its window may not exist yet.
        for delay in (0.0, 0.05, 0.15, 0.3, 0.6):
            with self.subTest(delay=delay):
                desktop = Desktop()
                self.addCleanup(desktop.close)
                with self.service._lock:
                    self.service.requests.clear()
                desktop.start_program("kovel://invite/first")
                wait_until(desktop.socket.exists, 30, "the first instance to listen", interval=0.005)
                time.sleep(delay)
                second = subprocess.run([KOVEL_BIN, "kovel://invite/second"], env=desktop.env, cwd=desktop.root,
                                        capture_output=True, timeout=60)
                self.assertEqual((second.returncode, second.stdout + second.stderr), (0, b""))
                self.wait_for("/invite/second")
                invites = [request["path"] for request in self.service.requests
                           if request["path"].startswith("/invite/")]
                self.assertEqual(invites, ["/invite/first", "/invite/second"])
                self.assertIsNone(desktop.program.poll())
                desktop.close()

    def test_a_second_launch_hands_its_link_to_the_running_window(self):
        self.desktop.start_program()
        self.wait_for("/app")
        second = self.launch_again("kovel://invite/xyz")
        self.assertEqual(second.returncode, 0)
        self.assertEqual(second.stdout + second.stderr, b"")
        self.wait_for("/invite/xyz")
        self.assertIsNone(self.desktop.program.poll())
        # Links that are no deep link change nothing.
        for arguments in (["https://example.org/invite/bad"], ["kovel://invite/two", "extra"], ["not a url"]):
            self.assertEqual(self.launch_again(*arguments).returncode, 0)
        self.assertEqual(self.service.seen("/invite/two"), [])
        self.assertEqual(self.service.seen("/invite/bad"), [])

    def test_launches_of_other_builds_hand_over(self):
        # An update replaces the program while it runs: the next launch, or
        # the one before the update, speaks another version of the message.
        self.desktop.start_program()
        self.wait_for("/app")
        for number, (build, message) in enumerate(OTHER_BUILDS.items()):
            with self.subTest(build=build):
                code = "build-%d" % number
                message_of_build = message([KOVEL_BIN, "kovel://invite/" + code], os.getcwd())
                self.assertTrue(hand_over(self.desktop.socket, message_of_build))
                self.wait_for("/invite/" + code)
        self.assertIsNone(self.desktop.program.poll())

    def test_a_link_is_followed_when_the_page_navigates_while_its_load_is_on_its_way(self):
        # The service's page keeps a live request open and reconnects once
        # when it drops, as the link's load makes it drop; the link's own
        # answer is held until the page has navigated.
        self.service.app_script = RECONNECT
        self.service.pages["/invite/second"] = page("Invite", "<h1>Invite</h1>", INVITE_REPORT)
        self.service.hold("/live")
        invite = self.service.hold("/invite/second")
        self.desktop.start_program()
        self.wait_for("/live")
        second = self.launch_again("kovel://invite/second")
        self.assertEqual((second.returncode, second.stdout + second.stderr), (0, b""))
        wait_until(lambda: [request for request in self.service.seen("/app") if request["query"] == "again"], 30,
                   "the page's own navigation")
        invite.set()
        reports = wait_until(lambda: self.service.reported("invite"), 30, "the invite page")
        self.assertEqual(reports[0]["href"], KOVEL_URL + "/invite/second")
        # The window ends there, not on the page's own target.
        self.assertLess(self.service.seen("/app")[-1]["time"], self.service.seen("/invite/second")[-1]["time"])
        self.assertEqual(self.service.reported()[-1]["page"], "invite")
        self.assertIsNone(self.desktop.program.poll())

    def test_a_whole_sign_in_round(self):
        self.service.app_script = SIGN_IN
        self.desktop.start_program()
        opened = wait_until(self.desktop.opened, 30, "the browser")
        state = re.search("&state=([0-9a-f]{48})$", opened[0]).group(1)
        back = "kovel://auth?token=T&state=" + state
        self.assertEqual(self.launch_again(back).returncode, 0)
        arrived = self.wait_for("/desktop-auth")
        self.assertEqual(arrived[0]["query"], "token=T")
        # The same link again finds nothing pending.
        self.assertEqual(self.launch_again(back).returncode, 0)
        self.assertEqual(self.launch_again("kovel://invite/after").returncode, 0)
        self.wait_for("/invite/after")
        self.assertEqual(len(self.service.seen("/desktop-auth")), 1)


if __name__ == "__main__":
    unittest.main()
