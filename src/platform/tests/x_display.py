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

`start_server` starts an Xvfb on a display number that no other X server
of this machine holds.
"""
import os
import random
import socket
import subprocess
import time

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


def _accepts(number):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect("\0/tmp/.X11-unix/X%d" % number)
        return True
    except OSError:
        return False
    finally:
        s.close()


def _locked_by(number, pid):
    try:
        with open("/tmp/.X%d-lock" % number) as f:
            return f.read().strip() == str(pid)
    except OSError:
        return False


def start_server(args, timeout=60):
    """Xvfb with `args` on a display number of its own; (process, number)
    once it accepts clients.

    The number names files that every namespace of the machine shares: the
    lock, the socket file and the compiled keymap (/var/lib/xkb/server-N.xkm).
    -displayfd takes the lowest number free in this namespace and locks
    nothing, which in a fresh network namespace is 0 every time, so servers
    of two namespaces overwrote each other's keymap and one lost its clients.
    Here a random number is taken under the server's own lock; one another
    server holds makes this server exit, and the next number is tried."""
    for _ in range(50):
        number = random.randrange(1000, 30000)
        if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
            continue
        server = subprocess.Popen(["Xvfb", ":%d" % number] + list(args),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while server.poll() is None and time.monotonic() < deadline:
            if _locked_by(number, server.pid) and _accepts(number):
                return server, number
            time.sleep(0.05)
        if server.poll() is None:
            server.kill()
            server.wait()
            raise RuntimeError("Xvfb did not start within %d s" % timeout)
    raise RuntimeError("Xvfb found no free display number")
