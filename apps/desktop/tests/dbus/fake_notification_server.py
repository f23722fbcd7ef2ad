"""A small org.freedesktop.Notifications server for tests, on the session bus.

Records every method call as one JSON line in the record file and answers each Notify with a new id.
With --markup it lists "body-markup" among its capabilities. Prints "ready" once it owns the name.
"""

import argparse
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--markup", action="store_true")
    args = parser.parse_args()

    loop = GLib.MainLoop()
    next_id = [41]

    def record(entry):
        with open(args.record, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def on_call(conn, sender, path, iface, method, params, invocation):
        values = params.unpack()
        if method == "GetCapabilities":
            record({"method": method})
            caps = ["body", "actions"] + (["body-markup"] if args.markup else [])
            invocation.return_value(GLib.Variant("(as)", (caps,)))
        elif method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = values
            next_id[0] += 1
            nid = next_id[0]
            record({"method": method, "id": nid, "app": app, "replaces": replaces, "icon": icon,
                    "summary": summary, "body": body, "actions": actions, "timeout": timeout})
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            record({"method": method, "id": values[0]})
            invocation.return_value(None)
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "tests", "1", "1.2")))

    info = Gio.DBusNodeInfo.new_for_xml(XML)

    def on_bus(conn, name):
        conn.register_object(PATH, info.interfaces[0], on_call, None, None)

    def on_name(conn, name):
        print("ready", flush=True)

    def on_lost(conn, name):
        print("could not own " + name, file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
    loop.run()


if __name__ == "__main__":
    main()
