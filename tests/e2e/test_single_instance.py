"""Two real launches under Xvfb: the later one hands over and ends, silently,
with exit code 0, and its launcher's token that fits the display reaches the
running window, under X11 and on a Wayland compositor, where a link opened
through GIO's own launcher brings the window forward too; once the running
one is gone, a new launch takes its place."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "world"))
import world  # noqa: E402

KOVEL_BIN = os.environ.get("KOVEL_BIN", "")
IDENTIFIER = os.environ.get("KOVEL_IDENTIFIER", "app.kovel.desktop")
ACTIVATION_TOKEN_TOOL = os.environ.get("KOVEL_ACTIVATION_TOKEN_TOOL", "")
DESKTOP_ENTRY = Path(__file__).resolve().parents[2] / "packaging" / "kovel.desktop"

# Another program's window on the desktop, in front of Kovel's. Given a
# desktop entry and a link, a key pressed in it opens the link with that
# entry through GIO's launcher, which asks the compositor for a token with
# the key's serial, as a program that shows a link does.
OTHER_WINDOW = """
import sys
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gio, Gtk
window = Gtk.Window(title='Another program')
window.connect('destroy', Gtk.main_quit)
if len(sys.argv) > 2:
    entry, link = sys.argv[1:3]
    def on_key(widget, event):
        context = widget.get_display().get_app_launch_context()
        launched = Gio.DesktopAppInfo.new_from_filename(entry).launch_uris([link], context)
        print('launched' if launched else 'not launched', flush=True)
        return True
    window.connect('key-press-event', on_key)
window.show_all()
Gtk.main()
"""


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Session:
    """A private X display (or Wayland compositor), session bus and per-user
    folders for the program."""

    def __init__(self, wayland=False):
        self.root = Path(tempfile.mkdtemp(prefix="kovel-e2e-si-"))
        self.env = world.own_environment()
        self.env.update(world.private_folders(self.root))
        self.xvfb = self.compositor = None
        if wayland:
            # sway's default only marks a window that asks to come forward as
            # urgent; like most desktops, this one gives it the focus when its
            # token is valid.
            self.compositor = world.Compositor("focus_on_window_activation focus\n")
            self.env.update({"WAYLAND_DISPLAY": str(self.compositor.wayland), "GDK_BACKEND": "wayland"})
        else:
            # -noreset (world.start_display): launches here follow each other.
            self.xvfb, display = world.start_display("1280x800x24")
            self.env.update({"DISPLAY": display, "GDK_BACKEND": "x11"})
        address, self.bus = world.start_bus(self.env)
        self.env.update({"NO_AT_BRIDGE": "1", "DBUS_SESSION_BUS_ADDRESS": address})
        self.socket = Path(self.env["XDG_RUNTIME_DIR"]) / IDENTIFIER / (IDENTIFIER + ".sock")
        self.processes = []

    def start(self, *command):
        process = subprocess.Popen(list(command or [KOVEL_BIN]), env=self.env, cwd=self.root,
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

    def windows(self):
        """The compositor's windows: (title, process id, focused)."""
        tree = json.loads(subprocess.run(["swaymsg", "-s", str(self.compositor.ipc), "-r", "-t", "get_tree"],
                                         capture_output=True, text=True, check=True).stdout)
        found, nodes = [], [tree]
        while nodes:
            node = nodes.pop()
            if node.get("pid"):
                found.append((node.get("name"), node["pid"], bool(node.get("focused"))))
            nodes.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return found

    def focused_window(self):
        """The title of the compositor's focused window, or None."""
        return next((title for title, _, focused in self.windows() if focused), None)

    def focus(self, title):
        subprocess.run(["swaymsg", "-s", str(self.compositor.ipc), '[title="^%s$"] focus' % title],
                       capture_output=True, check=True)
        wait_until(lambda: self.focused_window() == title, 30, title + " in front")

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
        world.stop(process, timeout=15)

    def close(self):
        for process in self.processes:
            self.stop(process)
        world.stop_bus(self.bus)
        if self.compositor:
            self.compositor.close()
        if self.xvfb:
            world.stop(self.xvfb)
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
            ({"XDG_ACTIVATION_TOKEN": "wayland-token-2", "DESKTOP_STARTUP_ID": "launcher-3_TIME8000"},
             '"launcher-3_TIME8000"', "8000"),
        ]
        for env, startup_id, user_time in cases:
            with self.subTest(env=env):
                later = self.session.launch_again("kovel://invite/abc", env=env)
                self.assertEqual((later.returncode, later.stdout + later.stderr), (0, b""))
                wait_until(lambda: self.session.window_property(window, "_NET_STARTUP_ID") == startup_id, 10,
                           "the startup id " + startup_id)
                self.assertEqual(self.session.window_property(window, "_NET_WM_USER_TIME"), user_time)
        # A Wayland token alone is none for an X11 window.
        later = self.session.launch_again("kovel://invite/abc", env={"XDG_ACTIVATION_TOKEN": "wayland-token-4"})
        self.assertEqual((later.returncode, later.stdout + later.stderr), (0, b""))
        time.sleep(1)
        self.assertNotEqual(self.session.window_property(window, "_NET_STARTUP_ID"), '"wayland-token-4"')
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


@unittest.skipUnless(KOVEL_BIN and os.access(KOVEL_BIN, os.X_OK), "KOVEL_BIN is not a program")
@unittest.skipUnless(shutil.which("sway") and shutil.which("swaymsg"), "sway is missing")
class OnWayland(unittest.TestCase):
    def setUp(self):
        self.session = Session(wayland=True)
        self.addCleanup(self.session.close)
        self.first = self.session.start()
        self.session.wait_running(self.first)
        wait_until(lambda: self.session.focused_window() == "Kovel", 60, "the program's window")

    def open_other_window(self, *arguments, stdout=subprocess.DEVNULL):
        process = subprocess.Popen(["/usr/bin/python3", "-c", OTHER_WINDOW, *arguments], env=self.session.env,
                                   stdout=stdout, stderr=subprocess.DEVNULL)
        self.session.processes.append(process)
        wait_until(lambda: self.session.focused_window() == "Another program", 30, "the other window in front")

    def assert_running_window_in_front(self):
        """The running instance's window came forward, and no other opened."""
        wait_until(lambda: self.session.focused_window() == "Kovel", 10, "the program's window in front")
        time.sleep(1)
        programs = [(pid, focused) for title, pid, focused in self.session.windows() if title == "Kovel"]
        self.assertEqual(programs, [(self.first.pid, True)])
        self.assertIsNone(self.first.poll(), "the running instance ended")

    @unittest.skipUnless(ACTIVATION_TOKEN_TOOL and os.access(ACTIVATION_TOKEN_TOOL, os.X_OK),
                         "the activation token tool is not built")
    def test_the_compositors_token_brings_the_window_in_front_of_another(self):
        self.open_other_window()
        # A launcher asks the compositor for a token and starts the program
        # with it; GIO before 2.76 passes it as the startup id alone.
        cases = [
            ("the activation token, beside a startup id", lambda token: {"XDG_ACTIVATION_TOKEN": token,
                                                                         "DESKTOP_STARTUP_ID": "launcher-6_TIME6"}),
            ("the startup id alone", lambda token: {"DESKTOP_STARTUP_ID": token}),
        ]
        for name, variables in cases:
            with self.subTest(name):
                self.session.focus("Another program")
                token = subprocess.run([ACTIVATION_TOKEN_TOOL, IDENTIFIER], env=self.session.env,
                                       capture_output=True, text=True, check=True, timeout=30).stdout.strip()
                later = self.session.launch_again("kovel://invite/abc", env=variables(token))
                self.assertEqual((later.returncode, later.stdout + later.stderr), (0, b""))
                self.assert_running_window_in_front()

    @unittest.skipUnless(shutil.which("wtype"), "wtype is missing")
    def test_a_link_opened_through_gios_launcher_brings_the_window_forward(self):
        # The installed desktop entry, starting the program built here.
        entry = self.session.root / (IDENTIFIER + ".desktop")
        entry.write_text("".join("Exec=%s %%u\n" % KOVEL_BIN if line.startswith("Exec=") else line + "\n"
                                 for line in DESKTOP_ENTRY.read_text().splitlines()))
        said = self.session.root / "other-window.log"
        with open(said, "w") as out:
            self.open_other_window(str(entry), "kovel://invite/abc", stdout=out)
        # A key pressed in the other window opens the link. wtype's keyboard
        # is new to the compositor each time; one press may come before the
        # window has it.
        for _ in range(3):
            subprocess.run(["wtype", "-s", "300", "-k", "Return", "-s", "300"], env=self.session.env,
                           capture_output=True, check=True, timeout=30)
            try:
                wait_until(said.read_text, 10, "the other window to open the link")
                break
            except AssertionError:
                continue
        self.assertEqual(said.read_text().split()[:1], ["launched"])
        self.assert_running_window_in_front()


if __name__ == "__main__":
    unittest.main()
