"""Start-up ends: a service that cannot start ends the program before any
window exists; odd arguments never crash the entry."""

import subprocess
import time
import unittest

from harness import KOVEL_BIN, Desktop, program_built, wait_until
from service import TestService


def kovel_windows(env):
    found = subprocess.run(["xdotool", "search", "--name", "^Kovel$"], env=env, capture_output=True, text=True)
    return found.stdout.split()


@unittest.skipUnless(program_built(), "KOVEL_BIN is not built")
class StartUp(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def test_a_service_that_cannot_start_ends_the_program_with_101(self):
        # The per-user runtime folder is a file: the single-instance
        # service cannot make its folder there.
        blocker = self.desktop.root / "not-a-folder"
        blocker.write_text("")
        env = dict(self.desktop.env, XDG_RUNTIME_DIR=str(blocker))
        ended = subprocess.run([KOVEL_BIN], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(ended.returncode, 101)
        self.assertTrue(ended.stderr.startswith("error while running Kovel: "), ended.stderr)
        self.assertEqual(ended.stderr.count("\n"), 1)
        self.assertEqual(kovel_windows(env), [])

    def test_odd_arguments_do_not_crash_the_entry(self):
        service = TestService()
        service.up()
        self.addCleanup(service.down)
        odd = "kovel://invite/" + "\u00fc\x01\x7f%%" * 5000
        self.desktop.start_program(odd)
        wait_until(lambda: service.seen("/invite/" + "C3BC017F" * 5000), 30, "the invite")
        wait_until(lambda: kovel_windows(self.desktop.env), 10, "the window")
        for arguments in ([odd], ["\xff" * 10], ["", ""], ["kovel:"], ["kovel://auth?state=&token="]):
            self.assertEqual(subprocess.run([KOVEL_BIN, *arguments], env=self.desktop.env, capture_output=True,
                                            timeout=60).returncode, 0)
        time.sleep(0.5)
        self.assertIsNone(self.desktop.program.poll())
        self.assertEqual(self.desktop.stop_program(), 0)


if __name__ == "__main__":
    unittest.main()
