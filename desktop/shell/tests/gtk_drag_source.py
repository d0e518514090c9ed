#!/usr/bin/python3
"""A file manager's window in miniature: a small GTK window at the top left
of the screen whose whole inside drags the files named on the command line
(text/uri-list, copy). It says "ready W H" (the size of that area) once it
is shown, "gave N" whenever a target takes the files and "ended" when a
drag is over; SIGINT or SIGTERM ends it.

  gtk_drag_source.py PATH...
"""
import os
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(text):
    print(text, flush=True)


def main():
    uris = [GLib.filename_to_uri(os.path.abspath(p), None) for p in sys.argv[1:]]
    window = Gtk.Window(title="Drag source")
    window.set_default_size(160, 100)
    window.move(0, 0)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="%d files" % len(uris)))
    window.add(area)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                         Gdk.DragAction.COPY)

    def give(_widget, _context, data, _info, _time):
        data.set_uris(uris)
        say("gave %d" % len(uris))

    area.connect("drag-data-get", give)
    area.connect("drag-end", lambda *_: say("ended"))

    def shown(_widget, _event):
        alloc = area.get_allocation()
        say("ready %d %d" % (alloc.width, alloc.height))
        return False

    area.connect("map-event", shown)
    area.add_events(Gdk.EventMask.STRUCTURE_MASK)
    window.connect("destroy", Gtk.main_quit)
    for sig in (signal.SIGINT, signal.SIGTERM):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, lambda: Gtk.main_quit() or False)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
