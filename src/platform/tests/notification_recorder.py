#!/usr/bin/python3
"""A notification server for tests: owns org.freedesktop.Notifications on the
session bus, prints "ready" once it does, then one JSON line per Notify call
(its id, app name, summary, body, actions as [key, label] pairs and the
desktop-entry hint). A summary that ends in "refuse me" is answered with a
D-Bus error instead. A line "invoke ID KEY" on its standard input clicks the
button KEY of notice ID (ActionInvoked), which then closes (NotificationClosed).
It ends when its standard input closes, or after 60 s at the latest."""
import json
import os
import sys

import dbus
import dbus.exceptions
import dbus.service

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bus_standin  # noqa: E402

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
        pairs = [[str(actions[i]), str(actions[i + 1])] for i in range(0, len(actions) - 1, 2)]
        entry = str(hints["desktop-entry"]) if "desktop-entry" in hints else None
        print(json.dumps({"id": self.next_id, "app_name": str(app_name), "summary": str(summary),
                          "body": str(body), "actions": pairs, "desktop_entry": entry}), flush=True)
        return dbus.UInt32(self.next_id)

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body", "body-markup"]

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("recorder", "tests", "1", "1.2")

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass


def on_line(recorder, line):
    words = line.split(" ", 2)
    if len(words) == 3 and words[0] == "invoke":
        notice = dbus.UInt32(int(words[1]))
        recorder.ActionInvoked(notice, words[2])
        recorder.NotificationClosed(notice, dbus.UInt32(2))


def main():
    bus_standin.serve(IFACE, Recorder, on_line)


if __name__ == "__main__":
    main()
