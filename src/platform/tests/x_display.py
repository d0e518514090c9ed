"""Opens an X display the way the C library does on Linux: the server's
abstract socket first, the socket file only when there is none.

python-xlib follows /tmp/.X11-unix/X<n> whenever that file exists. The file
is shared by every network namespace on the machine while abstract sockets
are not, so a server of another namespace that tries the same display
number replaces the file for a moment (and removes it when it gives the
number up): a client that follows the file then reaches the wrong server,
or none. Importing this module is enough; `open_display` is a shorthand.

    from x_display import open_display
    d = open_display(":5")
"""
import socket

from Xlib import display as _display
from Xlib.support import unix_connect as _unix_connect

_file_first = _unix_connect.get_socket


def _abstract_first(dname, protocol, host, dno):
    if protocol in (None, "unix") and host in (None, "", "unix"):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect("\0/tmp/.X11-unix/X%d" % dno)
        except OSError:
            s.close()
        else:
            s.set_inheritable(False)
            return s
    return _file_first(dname, protocol, host, dno)


_unix_connect.get_socket = _abstract_first


def open_display(name):
    return _display.Display(name)
