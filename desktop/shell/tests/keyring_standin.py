#!/usr/bin/python3
"""A stand-in for the desktop's keyring on the session bus: it owns the
Secret Service name with one locked default collection, finds no items, and
answers a CreateItem with a prompt that it holds open, as a keyring does
while it waits for the user's password. It prints "ready" once it owns the
name and "prompt open" when a prompt has been asked to show; Dismiss prints
"prompt dismissed".

  keyring_standin.py         (DBUS_SESSION_BUS_ADDRESS names the bus)
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.secrets"
SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
PROMPT = "org.freedesktop.Secret.Prompt"
PROPS = "org.freedesktop.DBus.Properties"
COLLECTION_PATH = "/org/freedesktop/secrets/collection/login"
PROMPT_PATH = "/org/freedesktop/secrets/prompt/p1"


class Service(dbus.service.Object):
    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, _input):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("only plain sessions here", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath("/org/freedesktop/secrets/session/s1")

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, _attributes):
        return dbus.Array([], signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, _name):
        return dbus.ObjectPath(COLLECTION_PATH)

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, _objects):
        return dbus.Array([], signature="o"), dbus.ObjectPath(PROMPT_PATH)

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, _interface):
        return {"Collections": dbus.Array([dbus.ObjectPath(COLLECTION_PATH)], signature="o")}


class Collection(dbus.service.Object):
    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, _properties, _secret, _replace):
        return dbus.ObjectPath("/"), dbus.ObjectPath(PROMPT_PATH)

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, _interface):
        return {"Locked": dbus.Boolean(True), "Label": dbus.String("Login"),
                "Items": dbus.Array([], signature="o")}


class Prompt(dbus.service.Object):
    @dbus.service.method(PROMPT, in_signature="s")
    def Prompt(self, _window_id):
        # The user has not typed the password yet: no Completed signal.
        print("prompt open", flush=True)

    @dbus.service.method(PROMPT)
    def Dismiss(self):
        print("prompt dismissed", flush=True)
        self.Completed(True, dbus.ObjectPath("/", variant_level=1))

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    # libsecret reaches the default collection by its alias's path.
    objects = [Service(bus, "/org/freedesktop/secrets"), Collection(bus, COLLECTION_PATH),
               Collection(bus, "/org/freedesktop/secrets/aliases/default"), Prompt(bus, PROMPT_PATH)]
    name = dbus.service.BusName(NAME, bus)
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, lambda *_: sys.exit(0) if not sys.stdin.readline() else True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, objects


if __name__ == "__main__":
    main()
