#!/usr/bin/python3
"""A stand-in for the desktop's settings portal on the session bus: it owns
org.freedesktop.portal.Desktop and answers Settings.Read for
org.freedesktop.appearance color-scheme with the value it was started with
(0 none, 1 dark, 2 light). A line "set N" on standard input changes the value
and sends SettingChanged, as the portal does when the user switches. It
prints "ready" once it owns the name and "set N" after each change.

  portal_standin.py SCHEME      (DBUS_SESSION_BUS_ADDRESS names the bus)
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SETTINGS = "org.freedesktop.portal.Settings"
APPEARANCE = "org.freedesktop.appearance"


class Settings(dbus.service.Object):
    def __init__(self, bus, scheme):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.scheme = scheme

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        if (namespace, key) != (APPEARANCE, "color-scheme"):
            raise dbus.exceptions.DBusException("no such setting", name="org.freedesktop.portal.Error.NotFound")
        # Read's answer is the value inside one more variant.
        return dbus.UInt32(self.scheme, variant_level=2)

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    def command(self, *_):
        line = sys.stdin.readline()
        if not line:
            sys.exit(0)
        verb, _, value = line.strip().partition(" ")
        if verb == "set":
            self.scheme = int(value)
            self.SettingChanged(APPEARANCE, "color-scheme", dbus.UInt32(self.scheme, variant_level=1))
            print("set %d" % self.scheme, flush=True)
        return True


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    settings = Settings(bus, int(sys.argv[1]))
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, settings.command)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
