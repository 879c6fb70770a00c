#!/usr/bin/env python3
"""A world of its own for a test: throw-away per-user and temporary folders,
none of the desktop session's variables and, when asked, a private X display
and a private session bus.

The bus comes from session-bus.conf beside this file, which names no service
folders: nothing starts on demand, so a test meets only the servers it
started itself.

Usage: world.py [--display WxHxD] [--bus] [--] COMMAND [ARGUMENT...]
The e2e harness imports it for the displays, compositors and buses of its
own.
"""

import argparse
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BUS_CONFIG = Path(__file__).resolve().with_name("session-bus.conf")

# What a desktop session hands its programs: displays, buses, per-user
# folders, launch tokens, toolkit, engine and GL settings. A test gets none
# of them; it sets what it needs.
DESKTOP_VARIABLES = {
    "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY", "SWAYSOCK", "I3SOCK",
    "DBUS_SESSION_BUS_ADDRESS", "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE", "AT_SPI_BUS_ADDRESS",
    "NO_AT_BRIDGE", "SESSION_MANAGER", "DESKTOP_SESSION", "DESKTOP_STARTUP_ID", "HOME", "BROWSER",
    "XMODIFIERS", "SDL_VIDEODRIVER",
}
DESKTOP_PREFIXES = ("XDG_", "GDK_", "GTK_", "GIO_", "GSETTINGS_", "GVFS_", "WEBKIT_", "JSC_", "LIBGL_", "MESA_",
                    "GALLIUM_", "__GLX_", "__EGL_", "EGL_", "WLR_", "QT_", "CLUTTER_", "GNOME_", "KDE_", "TRELLIS_")


def own_environment(base=None):
    """`base` (the process's environment) without the desktop's variables."""
    base = os.environ if base is None else base
    return {name: value for name, value in base.items()
            if name not in DESKTOP_VARIABLES and not name.startswith(DESKTOP_PREFIXES)}


def private_folders(root):
    """HOME and the XDG per-user folders under `root`, made."""
    folders = {"HOME": "home", "XDG_CONFIG_HOME": "config", "XDG_DATA_HOME": "data", "XDG_CACHE_HOME": "cache",
               "XDG_STATE_HOME": "state", "XDG_RUNTIME_DIR": "run"}
    env = {}
    for name, folder in folders.items():
        path = Path(root) / folder
        path.mkdir(mode=0o700, exist_ok=True)
        env[name] = str(path)
    return env


def start_display(screen="1280x1024x24"):
    """An Xvfb server; its process and display name.

    -noreset: by default the server resets when its last client leaves, and
    a program that connects during the reset is refused or waits forever for
    its display (as one started right after the last ended)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp",
                               "-noreset"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        server.kill()
        server.wait()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number


class Compositor:
    """A headless Wayland compositor (sway) running `config`, in a folder of
    its own: `wayland` and `ipc` are its sockets. sway refuses to run as
    root, so as root it runs as the user nobody, who can reach none of the
    caller's files; root still reaches its sockets."""

    def __init__(self, config=""):
        # In /tmp itself: the user nobody cannot enter the caller's temporary folder.
        self.folder = Path(tempfile.mkdtemp(prefix="kovel-compositor-", dir="/tmp"))
        (self.folder / "config").write_text(config)
        (self.folder / "config").chmod(0o644)
        user = {}
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.folder, nobody.pw_uid, nobody.pw_gid)
            user = {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.folder),
               "XDG_RUNTIME_DIR": str(self.folder), "WLR_BACKENDS": "headless", "WLR_HEADLESS_OUTPUTS": "1",
               "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        self.log = self.folder / "log"
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(["sway", "-c", str(self.folder / "config")], env=env, stdout=log,
                                            stderr=subprocess.STDOUT, **user)
        deadline = time.monotonic() + 20
        while True:
            wayland = [path for path in self.folder.glob("wayland-*") if not path.name.endswith(".lock")]
            ipc = list(self.folder.glob("sway-ipc.*.sock"))
            if wayland and ipc:
                self.wayland, self.ipc = wayland[0], ipc[0]
                return
            if self.process.poll() is not None or time.monotonic() > deadline:
                text = self.log.read_text(errors="replace")
                self.close()
                raise RuntimeError("sway did not start:\n" + text)
            time.sleep(0.05)

    def close(self):
        stop(self.process)
        shutil.rmtree(self.folder, ignore_errors=True)


def start_bus(env=None):
    """A private session bus (see BUS_CONFIG); its address and process id."""
    out = subprocess.run(["dbus-daemon", "--config-file=" + str(BUS_CONFIG), "--fork", "--print-address=1",
                          "--print-pid=1"], env=env, capture_output=True, text=True, check=True).stdout.split()
    return out[0], int(out[1])


def stop(process, timeout=5):
    """Ends a process started here: politely, then for good."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def command_of(parser):
    """The command after the options (and an optional "--")."""
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no command given")
    return options, command


def stop_bus(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--display", metavar="WxHxD", help="run on a private Xvfb display of this size")
    parser.add_argument("--bus", action="store_true", help="run with a private session bus")
    options, command = command_of(parser)

    root = tempfile.mkdtemp(prefix="kovel-world-")
    env = own_environment()
    env.update(private_folders(root))
    # What the test leaves in temporary folders goes with the world.
    env["TMPDIR"] = str(Path(root) / "tmp")
    os.mkdir(env["TMPDIR"], 0o700)
    server = bus = None
    try:
        if options.display:
            server, env["DISPLAY"] = start_display(options.display)
        if options.bus:
            env["DBUS_SESSION_BUS_ADDRESS"], bus = start_bus(env)
        status = subprocess.call(command, env=env)
    finally:
        if bus:
            stop_bus(bus)
        if server:
            stop(server)
        shutil.rmtree(root, ignore_errors=True)
    sys.exit(128 - status if status < 0 else status)


if __name__ == "__main__":
    main()
