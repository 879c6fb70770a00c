#!/usr/bin/python3
"""A desktop notification server for tests: takes the name
org.freedesktop.Notifications on the session bus and writes every Notify
call it receives as one JSON line to the log.

Usage: fake_notification_server.py LOG [--caps body,body-markup]
Prints "ready" on standard output once it owns the name.
"""
import argparse
import json
import sys
import time

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("--caps", default="body,body-markup")
    args = parser.parse_args()
    caps = [c for c in args.caps.split(",") if c]
    log = open(args.log, "a", buffering=1, encoding="utf-8")
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    state = {"next_id": 0}

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app_name, replaces_id, icon, summary, body, actions, hints, timeout = params.unpack()
            state["next_id"] += 1
            log.write(json.dumps({
                "time": time.monotonic(), "app_name": app_name, "replaces_id": replaces_id,
                "app_icon": icon, "summary": summary, "body": body, "actions": actions,
                "hints": hints, "expire_timeout": timeout, "id": state["next_id"],
            }) + "\n")
            invocation.return_value(GLib.Variant("(u)", (state["next_id"],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (caps,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "kovel-tests", "1.0", "1.2")))
        elif method == "CloseNotification":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_bus(connection, name):
        connection.register_object(PATH, node.interfaces[0], on_call, None, None)

    def on_name(connection, name):
        print("ready", flush=True)

    def on_lost(connection, name):
        sys.exit(2)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
