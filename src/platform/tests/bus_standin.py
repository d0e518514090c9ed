"""What the session-bus stand-ins of the tests share: owning one name, "ready"
once they do, one handler per line of standard input, and an end when that
input closes or after 60 s at the latest."""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib


def serve(name, make_object, on_line=None):
    """Owns `name` with the object make_object(bus) returns; on_line(obj, line)
    is called for each line of standard input."""
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    obj = make_object(bus)
    owned = dbus.service.BusName(name, bus, do_not_queue=True)

    def on_input(fd, cond):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        if on_line:
            on_line(obj, line.rstrip("\n"))
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_input)
    GLib.timeout_add_seconds(60, lambda: (loop.quit(), False)[1])
    print("ready", flush=True)
    loop.run()
    del owned, obj
