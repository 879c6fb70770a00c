"""Two real launches under Xvfb: the later one hands over and ends, silently,
with exit code 0; once the running one is gone, a new launch takes its place."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

KOVEL_BIN = os.environ.get("KOVEL_BIN", "")
IDENTIFIER = os.environ.get("KOVEL_IDENTIFIER", "app.kovel.desktop")


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Session:
    """A private X display and private per-user folders for the program."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="kovel-e2e-si-"))
        runtime = self.root / "run"
        runtime.mkdir(mode=0o700)
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(key, None)
        self.env.update({
            "DISPLAY": ":" + number,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "HOME": str(self.root / "home"),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(self.root / "config"),
            "XDG_DATA_HOME": str(self.root / "data"),
            "XDG_CACHE_HOME": str(self.root / "cache"),
        })
        self.socket = runtime / IDENTIFIER / (IDENTIFIER + ".sock")
        self.processes = []

    def start(self):
        process = subprocess.Popen([KOVEL_BIN], env=self.env, cwd=self.root,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def launch_again(self, *arguments):
        """A later launch, run to its end."""
        return subprocess.run([KOVEL_BIN, *arguments], env=self.env, cwd=self.root,
                              capture_output=True, timeout=60)

    def listening(self):
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(str(self.socket))
            return True
        except OSError:
            return False
        finally:
            probe.close()

    def wait_running(self, process):
        wait_until(lambda: process.poll() is not None or self.listening(), 60, "the instance to listen")
        if process.poll() is not None:
            raise AssertionError("the instance ended with %s" % process.returncode)

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def close(self):
        for process in self.processes:
            self.stop(process)
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)


@unittest.skipUnless(KOVEL_BIN and os.access(KOVEL_BIN, os.X_OK), "KOVEL_BIN is not a program")
@unittest.skipUnless(shutil.which("Xvfb"), "Xvfb is missing")
class SingleInstanceTest(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)

    def test_second_launch_hands_over_and_exits_zero_silently(self):
        first = self.session.start()
        self.session.wait_running(first)

        second = self.session.launch_again("kovel://invite/abc")
        self.assertEqual(second.returncode, 0)
        self.assertEqual(second.stdout, b"")
        self.assertEqual(second.stderr, b"")
        time.sleep(1)
        self.assertIsNone(first.poll(), "the running instance ended")

    def test_new_launch_takes_over_once_the_running_one_is_gone(self):
        first = self.session.start()
        self.session.wait_running(first)
        self.session.stop(first)

        successor = self.session.start()
        self.session.wait_running(successor)
        later = self.session.launch_again()
        self.assertEqual(later.returncode, 0)
        self.assertEqual(later.stderr, b"")
        time.sleep(1)
        self.assertIsNone(successor.poll(), "the new running instance ended")


if __name__ == "__main__":
    unittest.main()
