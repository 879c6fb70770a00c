#!/usr/bin/env python3
"""Runs a command inside a stand-in desktop session, the way a contributor's
own desktop has it, and fails when anything the command started showed up on
that desktop.

The session: a headless Wayland compositor (sway) and an X server (Xvfb),
named in WAYLAND_DISPLAY and DISPLAY, the compositor's socket also as
wayland-0 in the session's runtime folder; a session bus started from the
system's own configuration, whose service folders start a notification
server on demand (dunst, when installed); and the variables a session sets
(XDG_SESSION_TYPE, an activation token and a startup id, GDK_BACKEND, a
renderer choice of the user's).

Afterwards it reports every window mapped on the compositor or the X server
while the command ran, a notification server that the bus started, and
files written to the session's home folder; any of them is a failure, and
so is a monitor of the windows that did not run to the end. When the bus
can start no notification server, it says that this check did not run.

Usage: python3 tools/desktop_session.py [--keep] -- COMMAND [ARGUMENT...]
sway refuses to run as root, so as root it runs as the user nobody.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "world"))
import world  # noqa: E402

NOTIFICATIONS = "org.freedesktop.Notifications"


class Session:
    def __init__(self, keep=False):
        self.keep = keep
        self.root = Path(tempfile.mkdtemp(prefix="kovel-desktop-session-"))
        self.processes = []
        self.monitors = {}  # what each watches: its process
        self.compositor = None
        self.bus_pid = None
        for name in ("home", "run"):
            (self.root / name).mkdir(mode=0o700)
        self.runtime = self.root / "run"
        self.home = self.root / "home"

    # ---- the compositor and the X server ----------------------------------
    def start_compositor(self):
        self.compositor = world.Compositor("output * bg #203040 solid_color\n")
        self.wayland, self.swaysock = self.compositor.wayland, self.compositor.ipc
        # Where GTK looks when WAYLAND_DISPLAY is unset.
        (self.runtime / "wayland-0").symlink_to(self.wayland)
        self.window_events = self.root / "compositor-windows.log"
        self.monitor("the compositor's windows", self.window_events,
                     ["swaymsg", "-s", str(self.swaysock), "-m", "-r", "-t", "subscribe", '["window"]'])

    def start_x_server(self):
        server, self.display = world.start_display()
        self.processes.append(server)
        self.x_events = self.root / "x-windows.log"
        self.monitor("the X server's windows", self.x_events,
                     ["xev", "-display", self.display, "-root", "-event", "substructure"])

    def monitor(self, what, log, command):
        with open(log, "wb") as out:
            process = subprocess.Popen(command, stdout=out, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        self.monitors[what] = process

    # ---- the session bus ---------------------------------------------------
    def start_bus(self):
        # Services the bus starts get the X server only, so that a
        # notification they were sent shows as a window that is seen.
        env = dict(os.environ, DISPLAY=self.display, HOME=str(self.home), XDG_RUNTIME_DIR=str(self.runtime))
        env.pop("WAYLAND_DISPLAY", None)
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             env=env, capture_output=True, text=True, check=True).stdout.split()
        self.bus_address, self.bus_pid = out[0], int(out[1])

    def bus_names(self, method):
        return subprocess.run(
            ["dbus-send", "--bus=" + self.bus_address, "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus." + method], capture_output=True, text=True,
            check=True).stdout

    def can_start_notifications(self):
        return '"%s"' % NOTIFICATIONS in self.bus_names("ListActivatableNames")

    def environment(self):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display, "WAYLAND_DISPLAY": str(self.wayland), "SWAYSOCK": str(self.swaysock),
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address, "XDG_RUNTIME_DIR": str(self.runtime),
            "HOME": str(self.home), "XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "sway",
            "XDG_ACTIVATION_TOKEN": "session-activation-token", "DESKTOP_STARTUP_ID": "session-launch_TIME1",
            "GDK_BACKEND": "wayland", "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        })
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            env.pop(name, None)
        return env

    # ---- what the command left on the desktop ------------------------------
    def findings(self):
        found = ["the monitor of %s ended early (status %s)" % (what, process.returncode)
                 for what, process in self.monitors.items() if process.poll() is not None]
        for line in self.window_events.read_text(errors="replace").splitlines():
            try:
                event = json.loads(line)
            except ValueError:
                continue
            if event.get("change") == "new":
                container = event.get("container", {})
                found.append("a window on the compositor: %s (%s)" % (container.get("name"),
                                                                     container.get("app_id")))
        maps = [line for line in self.x_events.read_text(errors="replace").splitlines()
                if line.startswith("MapNotify")]
        if maps:
            found.append("%d window(s) mapped on the X server %s" % (len(maps), self.display))
        if '"%s"' % NOTIFICATIONS in self.bus_names("ListNames"):
            found.append("the session's notification server was started")
        written = [str(path.relative_to(self.home)) for path in self.home.rglob("*")]
        if written:
            found.append("written to the session's home: " + ", ".join(sorted(written)[:10]))
        return found

    def close(self):
        for process in reversed(self.processes):
            world.stop(process)
        if self.compositor:
            self.compositor.close()
        if self.bus_pid:
            world.stop_bus(self.bus_pid)
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--keep", action="store_true", help="keep the session's folder (logs) afterwards")
    options, command = world.command_of(parser)
    for tool in ("sway", "swaymsg", "Xvfb", "xev", "dbus-daemon", "dbus-send"):
        if not shutil.which(tool):
            sys.exit("desktop session: %s is missing" % tool)
    session = Session(keep=options.keep)
    try:
        session.start_compositor()
        session.start_x_server()
        session.start_bus()
        if not session.can_start_notifications():
            print("desktop session: the session bus can start no notification server, so whether a test "
                  "started one was not checked", file=sys.stderr)
        status = subprocess.call(command, env=session.environment())
        time.sleep(0.5)  # the monitors' last events
        findings = session.findings()
    finally:
        session.close()
    for finding in findings:
        print("desktop session: " + finding, file=sys.stderr)
    if options.keep:
        print("desktop session: logs in %s" % session.root, file=sys.stderr)
    sys.exit(status or (1 if findings else 0))


if __name__ == "__main__":
    main()
