#!/usr/bin/python3
"""A notification server for tests: owns org.freedesktop.Notifications on the
session bus, prints "ready" once it does, then one JSON line per Notify call.
A summary that ends in "refuse me" is answered with a D-Bus error instead.
It ends when its standard input closes, or after 60 s at the latest."""
import json
import sys

import dbus
import dbus.exceptions
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"


class Recorder(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 0

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        if str(summary).endswith("refuse me"):
            raise dbus.exceptions.DBusException("refused by the recorder",
                                                name="org.freedesktop.Notifications.Error.Refused")
        self.next_id += 1
        print(json.dumps({"app_name": str(app_name), "summary": str(summary), "body": str(body)}), flush=True)
        return dbus.UInt32(self.next_id)

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "body-markup"]

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("recorder", "tests", "1", "1.2")

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    recorder = Recorder(bus)
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR,
                      lambda fd, cond: (loop.quit(), False)[1])
    GLib.timeout_add_seconds(60, lambda: (loop.quit(), False)[1])
    print("ready", flush=True)
    loop.run()
    del name, recorder


if __name__ == "__main__":
    main()
