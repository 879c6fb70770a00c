"""Two real launches under Xvfb: the later one hands over and ends, silently,
with exit code 0, and its launcher's activation token reaches the running
window; once the running one is gone, a new launch takes its place."""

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
            # -noreset: see harness.Desktop; launches here follow each other.
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as display:
            number = display.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"):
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

    def launch_again(self, *arguments, env=None):
        """A later launch, run to its end."""
        return subprocess.run([KOVEL_BIN, *arguments], env=dict(self.env, **(env or {})), cwd=self.root,
                              capture_output=True, timeout=60)

    def window(self):
        """The X window id of the program's shown window, or None."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kovel$"], env=self.env,
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None

    def window_property(self, window, name):
        """The property's value as xprop writes it, or None when unset."""
        shown = subprocess.run(["xprop", "-id", window, "-notype", name], env=self.env,
                               capture_output=True, text=True).stdout.strip()
        prefix = name + " = "
        return shown[len(prefix):] if shown.startswith(prefix) else None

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

    @unittest.skipUnless(shutil.which("xprop") and shutil.which("xdotool"), "xprop or xdotool is missing")
    def test_the_later_launchs_token_brings_the_window_forward(self):
        first = self.session.start()
        self.session.wait_running(first)
        wait_until(self.session.window, 60, "the window")
        window = self.session.window()
        # Nobody handed the first launch a token.
        self.assertIsNone(self.session.window_property(window, "_NET_STARTUP_ID"))
        cases = [
            ({"DESKTOP_STARTUP_ID": "launcher-1_TIME4242"}, '"launcher-1_TIME4242"', "4242"),
            ({"XDG_ACTIVATION_TOKEN": "wayland-token-2", "DESKTOP_STARTUP_ID": "launcher-3_TIME77"},
             '"wayland-token-2"', None),
        ]
        for env, startup_id, user_time in cases:
            with self.subTest(env=env):
                later = self.session.launch_again("kovel://invite/abc", env=env)
                self.assertEqual((later.returncode, later.stdout + later.stderr), (0, b""))
                wait_until(lambda: self.session.window_property(window, "_NET_STARTUP_ID") == startup_id, 10,
                           "the startup id " + startup_id)
                if user_time:
                    self.assertEqual(self.session.window_property(window, "_NET_WM_USER_TIME"), user_time)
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
