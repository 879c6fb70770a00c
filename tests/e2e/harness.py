"""Runs the real program on a private X display with a private session bus
and throw-away per-user folders (see tests/world), and waits for what it
does."""

import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "world"))
import world  # noqa: E402

KOVEL_BIN = os.environ.get("KOVEL_BIN", "")
KOVEL_URL = os.environ.get("KOVEL_URL", "http://127.0.0.1:47615").rstrip("/")
KOVEL_IDENTIFIER = os.environ.get("KOVEL_IDENTIFIER", "app.kovel.desktop")


# A screen grab reads the X server's own pixels. A machine whose GPU the
# program would use renders elsewhere, so a test that grabs the screen asks
# for the renderer the grab needs, as a user can.
SCREENSHOT_ENV = {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}


def program_built():
    return bool(KOVEL_BIN) and Path(KOVEL_BIN).exists()


# The hand-over message, as a later launch sends it to the running instance.
def text(value):
    data = value.encode()
    return struct.pack(">I", len(data)) + data


def launch_fields(arguments, directory):
    return text(directory) + struct.pack(">I", len(arguments)) + b"".join(text(a) for a in arguments)


def framed(message):
    return struct.pack(">I", len(message)) + message


def launch_frame(arguments, directory="/"):
    """Today's message, framed, without launcher tokens."""
    return framed(b"TRSL" + struct.pack(">I", 3) + launch_fields(arguments, directory) + text("") + text(""))


def wait_until(condition, timeout=20.0, what="the condition", interval=0.05):
    """Polls `condition` until it is truthy and returns its value; fails the
    caller with `what` when the time is up."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.1fs waiting for %s" % (timeout, what))
        time.sleep(interval)


class Screen:
    """A grab of the screen: `width` x `height` pixels, rows of `stride` bytes."""

    def __init__(self, width, height, stride, channels, pixels):
        self.width, self.height, self.stride, self.channels, self.pixels = width, height, stride, channels, pixels

    def spans_of(self, rgb):
        """For each row holding pixels of exactly this colour: (y, first x, last x)."""
        colour = bytes(rgb)
        spans = []
        for y in range(self.height):
            row = self.pixels[y * self.stride:y * self.stride + self.width * self.channels]
            xs = []
            at = row.find(colour)
            while at >= 0:
                if at % self.channels == 0:
                    xs.append(at // self.channels)
                at = row.find(colour, at + 1)
            if xs:
                spans.append((y, xs[0], xs[-1]))
        return spans


class Desktop:
    """An X display (Xvfb), a session bus and per-user folders of its own.

    With `fake_browser`, the desktop's default handler for http, https and
    mailto addresses is a script that appends each address to
    `browser_log`, so opened addresses can be read back."""

    def __init__(self, fake_browser=True, screen="1280x1024x24"):
        self.root = Path(tempfile.mkdtemp(prefix="kovel-e2e-"))
        self.processes = []
        self.bus_pid = None
        self.program = None
        self.env = world.own_environment()
        self.env.update(world.private_folders(self.root))
        try:
            server, display = world.start_display(screen)
            self.processes.append(server)
            address, self.bus_pid = world.start_bus(self.env)
        except Exception:
            self.close()
            raise
        self.env.update({
            "DISPLAY": display, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "DBUS_SESSION_BUS_ADDRESS": address,
        })
        self.browser_log = self.root / "browser.log"
        # Where the running instance listens for later launches.
        self.socket = self.root / "run" / KOVEL_IDENTIFIER / (KOVEL_IDENTIFIER + ".sock")
        if fake_browser:
            self._install_fake_browser()

    def _install_fake_browser(self):
        script = self.root / "fake-browser"
        script.write_text('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.browser_log)
        script.chmod(0o755)
        applications = self.root / "data" / "applications"
        applications.mkdir(parents=True)
        types = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto"]
        (applications / "fake-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=%s %%u\nMimeType=%s;\nNoDisplay=true\n"
            % (script, ";".join(types)))
        (self.root / "config" / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join("%s=fake-browser.desktop\n" % kind for kind in types))

    def opened(self):
        """The addresses the desktop was asked to open, in order."""
        if not self.browser_log.exists():
            return []
        return [line for line in self.browser_log.read_text().splitlines() if line]

    def start_program(self, *arguments, env=None, executable=None):
        """Starts the program (KOVEL_BIN, or a copy at `executable`)."""
        environment = dict(self.env)
        environment.update(env or {})
        self.program = subprocess.Popen([str(executable or KOVEL_BIN), *arguments], env=environment, cwd=self.root,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.processes.append(self.program)
        return self.program

    def stop_program(self, timeout=10):
        """Ends the program the way a session does (SIGTERM); its exit code."""
        if not self.program or self.program.poll() is not None:
            return self.program.returncode if self.program else None
        self.program.send_signal(signal.SIGTERM)
        try:
            return self.program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.program.kill()
            return self.program.wait()

    def backlog(self):
        """Launches connected to the instance that it has not taken in yet
        (ss, from iproute2)."""
        listed = subprocess.run(["ss", "-xlH", "src", str(self.socket)], capture_output=True, text=True,
                                check=True).stdout.split()
        return int(listed[2])

    def screenshot(self, path):
        """The whole screen as a PNG, through GDK (Debian's python3-gi); see
        SCREENSHOT_ENV."""
        grab = ("import sys, gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk;"
                "root = Gdk.get_default_root_window();"
                "Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(sys.argv[1], 'png', [], [])")
        subprocess.run(["/usr/bin/python3", "-c", grab, str(path)], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def grab(self):
        """The whole screen as a `Screen` of RGB pixels (see SCREENSHOT_ENV)."""
        grab = ("import sys, gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk;"
                "root = Gdk.get_default_root_window();"
                "shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height());"
                "sys.stdout.buffer.write(b'%d %d %d %d\\n' % (shot.get_width(), shot.get_height(),"
                " shot.get_rowstride(), shot.get_n_channels()));"
                "sys.stdout.buffer.write(shot.get_pixels())")
        out = subprocess.run(["/usr/bin/python3", "-c", grab], env=self.env, check=True,
                             capture_output=True).stdout
        header, pixels = out.split(b"\n", 1)
        return Screen(*map(int, header.split()), pixels)

    def colour_counts(self, colours):
        """How many pixels of the whole screen have each of `colours`
        (r, g, b), exactly."""
        screen = self.grab()
        counts = dict.fromkeys(colours, 0)
        wanted = {bytes(c): c for c in colours}
        for y in range(screen.height):
            row = screen.pixels[y * screen.stride:y * screen.stride + screen.width * screen.channels]
            for x in range(0, len(row), screen.channels):
                colour = wanted.get(row[x:x + 3])
                if colour is not None:
                    counts[colour] += 1
        return counts

    def close(self):
        for process in reversed(self.processes):
            world.stop(process)
            for stream in (process.stdout, process.stderr):
                if stream:
                    stream.close()
        self.processes = []
        if self.bus_pid:
            world.stop_bus(self.bus_pid)
            self.bus_pid = None
        shutil.rmtree(self.root, ignore_errors=True)
