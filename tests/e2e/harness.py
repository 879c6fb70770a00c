"""Runs the real program on a private X display with a private session bus
and throw-away per-user folders, and waits for what it does."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

KOVEL_BIN = os.environ.get("KOVEL_BIN", "")
KOVEL_URL = os.environ.get("KOVEL_URL", "http://127.0.0.1:47615").rstrip("/")
KOVEL_IDENTIFIER = os.environ.get("KOVEL_IDENTIFIER", "app.kovel.desktop")


# Nothing to force for a screenshot: on a machine without a GPU the program
# picks the renderer itself (WebKit's DMA-BUF renderer off), as a user gets it.
SCREENSHOT_ENV = {}


def program_built():
    return bool(KOVEL_BIN) and Path(KOVEL_BIN).exists()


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
        runtime = self.root / "run"
        runtime.mkdir(mode=0o700)
        for name in ("home", "config", "data", "cache"):
            (self.root / name).mkdir()
        try:
            self.display = self._start_display(screen)
            bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                                 capture_output=True, text=True, check=True).stdout.split()
            self.bus_pid = int(bus[1])
        except Exception:
            self.close()
            raise
        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "TRELLIS_MOCK_CAPTURE"):
            self.env.pop(name, None)
        self.env.update({
            "DISPLAY": self.display, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
            "DBUS_SESSION_BUS_ADDRESS": bus[0],
            "HOME": str(self.root / "home"), "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(self.root / "config"), "XDG_DATA_HOME": str(self.root / "data"),
            "XDG_CACHE_HOME": str(self.root / "cache"),
        })
        self.browser_log = self.root / "browser.log"
        if fake_browser:
            self._install_fake_browser()

    def _start_display(self, screen):
        # -noreset: by default the server resets when its last client leaves,
        # and a program that connects during the reset is refused or waits
        # forever for its display (as one started right after the last ended).
        read_end, write_end = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp",
                                   "-noreset"],
                                  pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(server)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        return ":" + number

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
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            for stream in (process.stdout, process.stderr):
                if stream:
                    stream.close()
        self.processes = []
        if self.bus_pid:
            try:
                os.kill(self.bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.bus_pid = None
        shutil.rmtree(self.root, ignore_errors=True)
