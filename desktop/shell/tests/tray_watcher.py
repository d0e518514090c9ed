#!/usr/bin/python3
"""A panel's side of the tray on the session bus: it owns the
StatusNotifierWatcher name with a host registered, and for each item that
registers prints one JSON line {"id", "title", "icon", "menu"} (the menu as
[{"id", "label", "enabled", "type", "toggle"}] from the item's dbusmenu). A
line "click LABEL" on standard input clicks that menu item of the last item;
a line "layout" prints the last item's menu again as it is now.

  tray_watcher.py         (DBUS_SESSION_BUS_ADDRESS names the bus)
"""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []
        self.last = None

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        self.items.append(name + path)
        GLib.idle_add(self.report, name, path)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"IsStatusNotifierHostRegistered": dbus.Boolean(True), "ProtocolVersion": dbus.Int32(0),
                "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s")}

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierHostRegistered(self, _):
        pass

    @staticmethod
    def entries_of(menu):
        _, layout = dbus.Interface(menu, MENU).GetLayout(0, -1, [])
        entries = []
        for child in layout[2]:
            ident, attrs, _ = child
            entries.append({"id": int(ident), "label": str(attrs.get("label", "")),
                            "enabled": bool(attrs.get("enabled", True)), "type": str(attrs.get("type", "standard")),
                            "toggle": int(attrs.get("toggle-state", -1))})
        return entries

    def report(self, name, path):
        item = self.bus.get_object(name, path)
        props = dbus.Interface(item, PROPS).GetAll(ITEM)
        menu = self.bus.get_object(name, props["Menu"])
        entries = self.entries_of(menu)
        self.last = (menu, entries)
        print(json.dumps({"id": str(props["Id"]), "title": str(props["Title"]), "icon": str(props["IconName"]),
                          "menu": entries}), flush=True)
        return False

    def command(self, source, _condition):
        line = sys.stdin.readline()
        if not line:
            GLib.MainLoop().quit()
            sys.exit(0)
        verb, _, label = line.strip().partition(" ")
        if verb == "layout" and self.last:
            menu, _ = self.last
            entries = self.entries_of(menu)
            self.last = (menu, entries)
            print(json.dumps(entries), flush=True)
            return True
        if verb == "click" and self.last:
            menu, entries = self.last
            for entry in entries:
                if entry["label"] == label:
                    dbus.Interface(menu, MENU).Event(entry["id"], "clicked", dbus.Int32(0, variant_level=1),
                                                     dbus.UInt32(0))
            print("clicked", flush=True)
        return True


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus)
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, watcher.command)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
