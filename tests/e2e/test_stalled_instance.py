"""The running program when it stalls: a later launch that gave up waiting
while the instance was stopped runs on its own, and the instance does not
follow its link a second time once it goes on; an instance out of
descriptors waits idle and takes the waiting launch once it can."""

import itertools
import os
import resource
import signal
import subprocess
import time
import unittest

from harness import KOVEL_BIN, Desktop, program_built, wait_until
from service import TestService, page

# How long a later launch waits for the running instance before it runs on its own.
HAND_OVER_WAIT = 30
CODES = ("gave-up", "after", "waited")


def cpu_seconds(pid):
    """The process's user and system time so far, all threads."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def descriptors(pid):
    return {int(name) for name in os.listdir("/proc/%d/fd" % pid)}


def settled(pid, quiet=1.0):
    """Whether the process's open descriptors stayed the same for `quiet` seconds."""
    before = descriptors(pid)
    time.sleep(quiet)
    return descriptors(pid) == before


def leave_no_descriptor_free(pid):
    """Lowers the process's descriptor limit to the lowest free number, and
    again until no number below the limit is free: one open for a moment when
    it was looked at (the engine reads /proc now and then) leaves a free
    number once it closes. Not lower: poll(2) refuses more descriptors than
    the limit."""
    hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)[1]
    limit = None
    while True:
        in_use = descriptors(pid)
        lowest_free = next(number for number in itertools.count() if number not in in_use)
        if lowest_free == limit:
            return
        limit = lowest_free
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (limit, hard))
        time.sleep(0.5)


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

    def test_out_of_descriptors_the_instance_waits_idle_and_takes_the_launch_once_it_can(self):
        pid = self.instance.pid
        # Once its page is drawn, the instance needs hardly any descriptor
        # but the one to take a launch in with.
        wait_until(self.service.loaded, 30, "the service page's load event")
        wait_until(lambda: settled(pid), 30, "the instance to settle")
        limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        self.addCleanup(resource.prlimit, pid, resource.RLIMIT_NOFILE, limits)
        leave_no_descriptor_free(pid)
        waited = self.launch("waited")
        wait_until(lambda: self.desktop.backlog() == 1, 30, "the launch to connect")

        before, since = cpu_seconds(pid), time.monotonic()
        time.sleep(3)
        used, elapsed = cpu_seconds(pid) - before, time.monotonic() - since
        self.assertIsNone(waited.poll(), "taken without a free descriptor")
        self.assertLess(used, elapsed / 4, "the instance was busy while out of descriptors")

        resource.prlimit(pid, resource.RLIMIT_NOFILE, limits)
        self.assert_handed_over(waited)
        wait_until(lambda: "waited" in self.invites(), 30, "the launch's invite")
        self.assertEqual(self.invites(), ["waited"])
        self.assertIsNone(self.instance.poll(), "the running instance ended")


if __name__ == "__main__":
    unittest.main()
