#!/usr/bin/python3
"""A file manager for tests: owns org.freedesktop.FileManager1 on the session
bus, prints "ready" once it does, then one line "show URI" per item of each
ShowItems call. It ends when its standard input closes, or after 60 s."""
import os
import sys

import dbus
import dbus.service

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "src", "platform", "tests"))
import bus_standin  # noqa: E402

IFACE = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/FileManager1")

    @dbus.service.method(IFACE, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        for uri in uris:
            print("show", str(uri), flush=True)

    @dbus.service.method(IFACE, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        for uri in uris:
            print("folder", str(uri), flush=True)


def main():
    bus_standin.serve(IFACE, FileManager)


if __name__ == "__main__":
    main()
