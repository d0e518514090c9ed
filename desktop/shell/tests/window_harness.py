"""The desktop window in tests: a display of its own, the program started on
it, and its page driven through WebDriver.

A test script runs inside the namespaces that `vhb_window_test` (cmake)
starts it in: a network namespace with loopback only (the machine's PID
namespace and /tmp are shared, so X lock files hold across namespaces).
The environment names the program
(VHB_WINDOW_PROGRAM) and the folder that keeps screenshots and the
program's output (VHB_WINDOW_OUT, in the build folder).

    from window_harness import Display, DrivenWindow, check, finish

    with Display() as display:
        with DrivenWindow(display) as window:
            window.wait_for("document.querySelector('h1') !== null")
            check("title shown", window.text("h1") == "Vantler Hub")
            window.screenshot("first_page.png")
    finish()

Display: Xvfb on a display number of its own, a session bus and openbox; it
drags files onto a window as a file manager does (`drag_files`), types key
combinations (`press_keys`) and moves, presses and clicks the mouse
(`move_pointer`, `mouse_button`, `click`), all through the X server.
DrivenWindow: WebKitWebDriver starts the program with --automation (test
builds only) in a fresh data directory; the WebDriver session drives its
main view; `on_screen` gives the point of the screen where a click reaches
one of its elements. `close()` closes the window, which ends the program as
a quit does, and returns its exit code.
"""
import base64
import http.client
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

# Every X client of these tests reaches its own display's server (x_display says why).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "src", "platform", "tests"))
import x_display  # noqa: E402

# The sanitizer build's windows walk leak stacks in full. A window brings up
# the WebRTC stack whenever it looks for a device over the internet (a peer
# that went, a share link): GStreamer's plugins grow GLib's quark table, whose
# outgrown blocks GLib never frees. Walked in full, their stacks reach the
# GLib and GStreamer calls that tests/lsan.supp names; the quick walk stops
# inside g_malloc, where they cannot be told from ours. A full walk of every
# allocation was most of a window's processor time, so it stops after ten
# frames: enough to reach those calls and to say where a leak of ours began.
if "ASAN_OPTIONS" in os.environ and "fast_unwind_on_malloc=0" not in os.environ["ASAN_OPTIONS"]:
    os.environ["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
    if "malloc_context_size=" not in os.environ["ASAN_OPTIONS"]:
        os.environ["ASAN_OPTIONS"] += ":malloc_context_size=10"

PROGRAM = os.path.abspath(os.environ.get("VHB_WINDOW_PROGRAM", "vantlerhub"))
OUT = os.path.abspath(os.environ.get("VHB_WINDOW_OUT", "window-out"))
TITLE = "Vantler Hub"

_failures = []


def check(name, ok, detail=""):
    """One named outcome, printed; `finish` counts the failed ones."""
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + str(detail)), flush=True)
    if not ok:
        _failures.append(name)
    return ok


def finish():
    """Ends the script: exit code 1 when a check failed. The scratch folder
    goes when every check passed and stays for a look when one failed."""
    print("%d failed" % len(_failures), flush=True)
    if _scratch:
        if _failures:
            print("scratch kept in " + _scratch[0], flush=True)
        else:
            shutil.rmtree(_scratch[0], ignore_errors=True)
    raise SystemExit(1 if _failures else 0)


_scratch = []


def run_cases(*cases):
    """Runs each case; one that raises is a failed check, and the others still run."""
    for case in cases:
        try:
            case()
        except Exception as e:
            check("a case ran", False, repr(e))


def scratch(prefix):
    """A new folder inside this script's one scratch folder under /tmp."""
    if not _scratch:
        _scratch.append(tempfile.mkdtemp(prefix="vhb-window-"))
    return tempfile.mkdtemp(prefix=prefix, dir=_scratch[0])


def wait_for(pred, timeout=30, step=0.1):
    """Polls `pred` until it gives a true value (returned) or time runs out (None)."""
    end = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(step)


def out_path(name):
    os.makedirs(OUT, exist_ok=True)
    return os.path.join(OUT, name)


def fresh_env(base):
    """`base` with a new home, data directory and runtime directory of its own.
    USB is off: the windows under test need no adb server."""
    home = scratch("home-")
    env = dict(base)
    env.update(HOME=home, VHB_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
               VHB_SHELL_CONSOLE="1", VHB_USB="off", XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "share"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    return env


class Display:
    """Xvfb, a session bus and openbox. `env` is the environment to start programs in."""

    def __init__(self, size="1400x900", window_manager=True):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=False)
        # Without -noreset the server starts over whenever its last client
        # leaves, and closes a connection made at that moment.
        self.xvfb, number = x_display.start_server(["-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"])
        self.env = dict(os.environ, DISPLAY=":%d" % number, NO_AT_BRIDGE="1", GDK_BACKEND="x11")
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, check=True).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        self.bus_pid = int(bus[1])
        self.wm = None
        self.notifier = None
        if window_manager:
            self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            wait_for(lambda: subprocess.run(["wmctrl", "-m"], env=self.env, capture_output=True).returncode == 0)

    def show_notifications(self):
        """Runs dunst, a desktop notification server, on this display and its
        bus, as a desktop session does; true once it answers there."""
        self.notifier = subprocess.Popen(["dunst"], env=self.env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        return bool(wait_for(lambda: self.notifier.poll() is None and subprocess.run(
            ["dunstctl", "is-paused"], env=self.env, capture_output=True).returncode == 0, 20))

    def listed(self, title=TITLE):
        """Whether the window manager lists a window of this title."""
        out = subprocess.run(["wmctrl", "-l"], env=self.env, capture_output=True, text=True).stdout
        return any(line.split(None, 3)[3:] == [title] for line in out.splitlines())

    def screenshot(self, name):
        """The whole screen, window frames included, as a PNG in the output folder."""
        path = out_path(name)
        subprocess.run(["/usr/bin/python3", "-c",
                        "import sys; from PIL import ImageGrab; ImageGrab.grab(xdisplay=sys.argv[1]).save(sys.argv[2])",
                        self.env["DISPLAY"], path], env=self.env, check=False)
        return path

    def window_origin(self, title=TITLE):
        """The top-left corner on the screen of the client window of this title."""
        from Xlib import display as xdisplay
        d = xdisplay.Display(self.env["DISPLAY"])
        try:
            window = _find_window(d, title)
            if window is None:
                return None
            at = window.translate_coords(d.screen().root, 0, 0)
            return -at.x, -at.y
        finally:
            d.close()

    def active_title(self):
        """The title of the window that has the focus, or None."""
        from Xlib import display as xdisplay
        d = xdisplay.Display(self.env["DISPLAY"])
        try:
            root = d.screen().root
            active = root.get_full_property(d.intern_atom("_NET_ACTIVE_WINDOW"), 0)
            if not active or not active.value or not active.value[0]:
                return None
            name = d.create_resource_object("window", active.value[0]).get_full_property(
                d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"))
            return name.value.decode() if name else None
        finally:
            d.close()

    def drag_files(self, paths, points, drop=True, title=TITLE, timeout=30):
        """Drags files as a file manager does (the XDND protocol, text/uri-list)
        over the window of this title: it enters at the first point, moves
        through the others (window coordinates, device pixels), then drops
        or leaves. Returns once the window has finished with the drop."""
        _xdnd_drag(self.env["DISPLAY"], title, paths, points, drop, timeout)

    def _xtest(self, inputs):
        """Hands the server the input events that `inputs(d, fake)` makes
        through XTest (`fake` is xtest.fake_input), then waits for it."""
        from Xlib import display as xdisplay
        from Xlib.ext import xtest
        d = xdisplay.Display(self.env["DISPLAY"])
        try:
            inputs(d, lambda *event, **at: xtest.fake_input(d, *event, **at))
            d.sync()
        finally:
            d.close()

    def window_count(self):
        """How many windows the window manager lists."""
        out = subprocess.run(["wmctrl", "-l"], env=self.env, capture_output=True, text=True).stdout
        return len(out.splitlines())

    def focus_dialog(self, before):
        """Waits for a window beyond the `before` listed ones, the program's
        dialog, and gives it the focus; whether it has it."""
        if not wait_for(lambda: self.window_count() > before):
            return False
        subprocess.run(["wmctrl", "-a", DIALOG_TITLE], env=self.env)
        return bool(wait_for(lambda: self.active_title() == DIALOG_TITLE))

    def pick_in_file_dialog(self, open_dialog, path, shot=None):
        """Calls `open_dialog`, which opens the program's file dialog, and
        chooses `path` in it as a user typing it does (`type_text`'s
        characters); whether the dialog took it and closed. `shot` names a
        screenshot of the dialog with the path typed."""
        before = self.window_count()
        open_dialog()
        if not self.focus_dialog(before):
            return False
        # On a loaded machine (a sanitizer build beside a full suite) the
        # dialog can take tens of seconds to handle keys it was sent. Each
        # step waits until it has handled the keys before it: the location
        # entry is shown before the path is typed, the screenshot shows what
        # it holds, and nothing is typed into a dialog still working on an
        # earlier Return, which looks the typed file up before it closes and
        # then answers with whatever the entry holds by then: a path typed
        # over halfway. A dialog that handled Return and stays open passed
        # over some keys while it was starting up: again, with the focus
        # given to it again, until it has gone or a minute and a half has
        # passed.
        end = time.monotonic() + 90

        def handled():
            return _answers(self.env["DISPLAY"], DIALOG_TITLE, max(1, end - time.monotonic()))

        while time.monotonic() < end:
            if self.window_count() == before:
                return True
            subprocess.run(["wmctrl", "-a", DIALOG_TITLE], env=self.env)
            wait_for(lambda: self.active_title() == DIALOG_TITLE, timeout=5)
            if not handled():
                continue
            self.press_keys(["Control_L", "l"])
            if not handled():
                continue
            self.press_keys(["Control_L", "a"])
            self.type_text(path, enter=False)
            if not handled():
                continue
            if shot:
                self.screenshot(shot)
            self.press_keys(["Return"])
            handled()
            if wait_for(lambda: self.window_count() == before, timeout=30):
                return True
        return False

    def press_keys(self, keysyms):
        """Presses the keys in order through XTest, then releases them in reverse."""
        from Xlib import XK, X

        def keys(d, fake):
            codes = [d.keysym_to_keycode(XK.string_to_keysym(k)) for k in keysyms]
            for code in codes:
                fake(X.KeyPress, code)
            for code in reversed(codes):
                fake(X.KeyRelease, code)
        self._xtest(keys)

    def move_pointer(self, x, y):
        """Moves the pointer to this point of the screen through XTest."""
        from Xlib import X
        self._xtest(lambda d, fake: fake(X.MotionNotify, x=int(x), y=int(y)))

    def mouse_button(self, down, number=1):
        """Presses (or releases) a mouse button where the pointer is, through XTest."""
        from Xlib import X
        self._xtest(lambda d, fake: fake(X.ButtonPress if down else X.ButtonRelease, number))

    def click(self, x, y):
        """A left click at this point of the screen, as a mouse makes it."""
        self.move_pointer(x, y)
        self.mouse_button(True)
        self.mouse_button(False)

    def activate(self, title=TITLE, timeout=10):
        """Asks the window manager to give the window of this title the focus;
        whether it has it."""
        subprocess.run(["wmctrl", "-a", title], env=self.env, check=False)
        return bool(wait_for(lambda: self.active_title() == title, timeout))

    def type_text(self, text, enter=True):
        """Types printable ASCII text as the keyboard map has it, with Shift
        held for the characters on a key's shifted level, then Return."""
        from Xlib import XK, display as xdisplay
        d = xdisplay.Display(self.env["DISPLAY"])
        try:
            keys = []
            for c in text:
                keysym = XK.string_to_keysym(_KEY_NAMES.get(c, c))
                shifted = d.keycode_to_keysym(d.keysym_to_keycode(keysym), 0) != keysym
                keys.append((["Shift_L"] if shifted else []) + [_KEY_NAMES.get(c, c)])
        finally:
            d.close()
        for combination in keys:
            self.press_keys(combination)
        if enter:
            self.press_keys(["Return"])

    def close(self):
        for program in (self.notifier, self.wm):
            if program:
                program.kill()
                program.wait()
        try:
            os.kill(self.bus_pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        # SIGTERM: the server removes its lock and socket files on the way out.
        self.xvfb.terminate()
        try:
            self.xvfb.wait(10)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
            self.xvfb.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# The keysym names of the printable characters that are not their own name.
_KEY_NAMES = {" ": "space", "!": "exclam", '"': "quotedbl", "#": "numbersign", "$": "dollar", "%": "percent",
              "&": "ampersand", "'": "apostrophe", "(": "parenleft", ")": "parenright", "*": "asterisk", "+": "plus",
              ",": "comma", "-": "minus", ".": "period", "/": "slash", ":": "colon", ";": "semicolon", "<": "less",
              "=": "equal", ">": "greater", "?": "question", "@": "at", "[": "bracketleft", "\\": "backslash",
              "]": "bracketright", "^": "asciicircum", "_": "underscore", "`": "grave", "{": "braceleft",
              "|": "bar", "}": "braceright", "~": "asciitilde"}


def _answers(display_name, title, timeout):
    """Whether the program of the window of this title has handled the input
    sent to it so far, within `timeout` seconds. It answers a window
    manager's ping when it reads the ping, and GDK reads the next X event only
    once it has handed the last one it made an event of (a key press) to its
    widgets: the answer comes after every key sent before the ping."""
    from Xlib import X, display as xdisplay, protocol
    d = xdisplay.Display(display_name)
    try:
        window = _find_window(d, title)
        if window is None:
            return False
        # The answer goes to the root window, for the window manager; seen
        # here too.
        d.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        ping = d.intern_atom("_NET_WM_PING")
        token = int(time.monotonic() * 1000) & 0x7FFFFFFF
        window.send_event(protocol.event.ClientMessage(
            window=window, client_type=d.intern_atom("WM_PROTOCOLS"), data=(32, [ping, token, window.id, 0, 0])),
            event_mask=X.NoEventMask)
        d.flush()
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while d.pending_events():
                e = d.next_event()
                if e.type == X.ClientMessage and list(e.data[1][:2]) == [ping, token]:
                    return True
            time.sleep(0.02)
        return False
    finally:
        d.close()


def _find_window(d, title):
    """The client window of this title that the window manager lists."""
    root = d.screen().root
    client_list = root.get_full_property(d.intern_atom("_NET_CLIENT_LIST"), 0)
    name_atom, utf8 = d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING")
    for wid in (client_list.value if client_list else []):
        window = d.create_resource_object("window", wid)
        name = window.get_full_property(name_atom, utf8)
        if name is not None and name.value.decode() == title:
            return window
    return None


def _xdnd_drag(display_name, title, paths, points, drop, timeout):
    from Xlib import X, display as xdisplay, protocol
    from urllib.parse import quote
    d = xdisplay.Display(display_name)
    try:
        target = _find_window(d, title)
        if target is None:
            raise RuntimeError("no window %r" % title)
        atom = d.intern_atom
        root = d.screen().root
        source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
        uri_list = atom("text/uri-list")
        selection = atom("XdndSelection")
        data = "".join("file://" + quote(os.path.abspath(p)) + "\r\n" for p in paths).encode()
        source.set_selection_owner(selection, X.CurrentTime)
        origin = target.translate_coords(root, 0, 0)

        def send(kind, values):
            event = protocol.event.ClientMessage(window=target, client_type=atom(kind),
                                                 data=(32, (values + [0] * 5)[:5]))
            target.send_event(event, event_mask=0)
            d.flush()

        def wait(kind):
            """Serves the window's requests for the dragged data until `kind` arrives."""
            end = time.monotonic() + timeout
            while time.monotonic() < end:
                if not d.pending_events():
                    time.sleep(0.01)
                    continue
                event = d.next_event()
                if event.type == X.SelectionRequest:
                    ok = event.target == uri_list
                    if ok:
                        event.requestor.change_property(event.property, uri_list, 8, data)
                    notify = protocol.event.SelectionNotify(time=event.time, requestor=event.requestor,
                                                            selection=event.selection, target=event.target,
                                                            property=event.property if ok else X.NONE)
                    event.requestor.send_event(notify, event_mask=0)
                    d.flush()
                elif event.type == X.ClientMessage and event.client_type == atom(kind):
                    return event
            raise RuntimeError("no %s from the window" % kind)

        send("XdndEnter", [source.id, 5 << 24, uri_list, 0, 0])
        for x, y in points:
            root_x, root_y = x - origin.x, y - origin.y
            send("XdndPosition", [source.id, 0, (root_x << 16) | root_y, X.CurrentTime, atom("XdndActionCopy")])
            wait("XdndStatus")
        if drop:
            send("XdndDrop", [source.id, 0, X.CurrentTime])
            wait("XdndFinished")
        else:
            send("XdndLeave", [source.id, 0])
            d.sync()
        source.destroy()
        d.sync()
    finally:
        d.close()


class Program:
    """One start of the program by the test itself, its output collected line
    by line. `program` names another binary to start the same way."""

    def __init__(self, args, env, cwd=None, program=None):
        self.lines = []
        self.proc = subprocess.Popen([program or PROGRAM] + list(args), env=env, cwd=cwd, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append((time.monotonic(), line.rstrip("\n")))

    def wait_line(self, pattern, timeout=30):
        """The first output line matching `pattern`, as (time seen, line), or None."""
        def seen():
            for at, line in list(self.lines):
                if re.search(pattern, line):
                    return at, line
            return None
        return wait_for(seen, timeout, 0.05)

    def probe(self, name, timeout=30):
        """The outcome of the fixture page's "probe <name> <outcome>" console line."""
        got = self.wait_line(r"probe %s " % re.escape(name), timeout)
        return got[1].split("probe %s " % name, 1)[1] if got else None

    def stop(self, sig=signal.SIGINT, timeout=30):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return "hung"

    def text(self):
        return "\n".join(line for _, line in self.lines)


def record_opener(env, program="xdg-open"):
    """Puts a stand-in for `program` first on `env`'s PATH that only writes
    its arguments down, one start a line, in the file whose path it returns."""
    tools = os.path.join(env["HOME"], "bin")
    os.makedirs(tools, exist_ok=True)
    record = os.path.join(env["HOME"], program + ".log")
    with open(os.path.join(tools, program), "w") as f:
        f.write("#!/bin/sh\necho \"$@\" >>%s\n" % shlex.quote(record))
    os.chmod(os.path.join(tools, program), 0o755)
    env["PATH"] = tools + ":" + env["PATH"]
    return record


def recorded(record):
    """The lines a stand-in of `record_opener` wrote so far."""
    try:
        with open(record) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def agent_call(ipc_client, env, method, params=None):
    """One local API call to the agent of `env` through src/ipc/tests/ipc_client.py:
    its reply ({"ok": ...} or {"err": ...})."""
    args = ["/usr/bin/python3", ipc_client, "call", env["VHB_HOME"], env["XDG_RUNTIME_DIR"], method]
    if params is not None:
        args.append(json.dumps(params))
    res = subprocess.run(args, env=env, capture_output=True, text=True, timeout=60)
    try:
        return json.loads(res.stdout.strip().splitlines()[-1])
    except (ValueError, IndexError):
        return {"err": res.stdout + res.stderr}


def pair_agents(ipc_client, env, peer_env):
    """Pairs the agents of `env` and `peer_env` through their sockets (the
    first dialled over loopback), both kept running; the callers check the
    outcome they care about."""
    subprocess.run(["/usr/bin/python3", ipc_client, "pair", env["VHB_HOME"], env["XDG_RUNTIME_DIR"],
                    peer_env["VHB_HOME"], peer_env["XDG_RUNTIME_DIR"], "127.0.0.1", "keep"],
                   env=env, capture_output=True, text=True, timeout=120)


def agent_token(env):
    """The agent's token file: it exists while an agent serves `env`'s data directory."""
    return os.path.join(env["VHB_HOME"], "agent.token")


def start_agent(env, timeout=60, program=None):
    """A headless node (`--agent`) for `env`, once it serves its socket; None if it never did.
    `program` names another agent binary, started without arguments."""
    agent = Program([] if program else ["--agent"], env, program=program)
    if not wait_for(lambda: os.path.exists(agent_token(env)) or agent.proc.poll() is not None, timeout) \
            or agent.proc.poll() is not None:
        agent.stop()
        print(agent.text(), flush=True)
        return None
    return agent


# The program's file dialogs: the page's dialog has no title of its own.
DIALOG_TITLE = "vantlerhub"

# The page's own markers.
SIDEBAR = "document.querySelectorAll('.nav-item').length > 0"


def limit_udp(rate):
    """Loopback's UDP (the two nodes' QUIC) at most at `rate` until the root
    qdisc of lo is deleted; TCP (the driver's and the inspector's) stays as
    fast as it was. At 2 MB/s a send of megabytes runs for seconds, however
    fast the machine is; whether it worked."""
    tc = [["qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "1"],
          ["class", "add", "dev", "lo", "parent", "1:", "classid", "1:1", "htb", "rate", "10gbit", "quantum", "200000"],
          ["class", "add", "dev", "lo", "parent", "1:", "classid", "1:2", "htb", "rate", rate, "ceil", rate],
          ["filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "u32", "match", "ip", "protocol", "17", "0xff",
           "flowid", "1:2"],
          ["filter", "add", "dev", "lo", "parent", "1:", "protocol", "ipv6", "u32", "match", "ip6", "protocol", "17",
           "0xff", "flowid", "1:2"]]
    return all(subprocess.run(["tc"] + args, capture_output=True).returncode == 0 for args in tc)


def button(text):
    """A page expression for the first button whose text is `text`."""
    return "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === %s)" % json.dumps(text)


def nav(title):
    """A page expression for the sidebar entry of this title."""
    return "[...document.querySelectorAll('.nav-item')].find((e) => e.title === %s)" % json.dumps(title)


class PairedWindow:
    """The window (a DrivenWindow on `display`, first start's guide skipped)
    and a headless peer agent paired with it, both in fresh data directories
    unless `env` or `peer_env` give them; `program` starts the window from
    another binary and `peer_program` names another agent binary for the
    peer. `window`, `env`, `peer`, `peer_env`, `id` (the window's device id)
    and `peer_id`; `call` and `peer_call` reach either node's local API.
    Leaving closes the window and stops the peer, whose output then goes to
    <name>_peer.log in the output folder."""

    def __init__(self, display, ipc_client, name, env=None, peer_env=None, args=(), program=None,
                 peer_program=None):
        self.ipc_client = ipc_client
        self.name = name
        self.peer_env = peer_env if peer_env is not None else fresh_env(display.env)
        self.peer = start_agent(self.peer_env, program=peer_program)
        if self.peer is None:
            raise RuntimeError("the peer agent did not start")
        try:
            self.window = DrivenWindow(display, env=env, args=args, name=name, program=program)
        except Exception:
            self.peer.stop()
            raise
        self.env = self.window.env
        try:
            self._pair()
        except Exception:
            self.close()
            raise

    def _pair(self):
        w = self.window
        if not w.wait_for(SIDEBAR, 60) or not wait_for(lambda: os.path.exists(agent_token(self.env)), 60):
            raise RuntimeError("the window did not come up: " + w.output()[-2000:])
        skip = button("Skip setup")
        if w.wait_for(skip, 20):
            w.run("%s.click();" % skip)
            w.wait_for("!%s" % skip, 10)
        pair_agents(self.ipc_client, self.env, self.peer_env)
        self.id = self.call("status").get("ok", {}).get("device_id")
        self.peer_id = self.peer_call("status").get("ok", {}).get("device_id")
        trusted = [d["info"]["device_id"] for d in self.call("get_state").get("ok", {}).get("devices", [])]
        if self.peer_id not in trusted:
            raise RuntimeError("pairing with the peer failed")
        if not w.wait_for("document.querySelectorAll('.nav-item.device').length === 1", 30):
            raise RuntimeError("the sidebar does not list the peer")

    def call(self, method, params=None):
        return agent_call(self.ipc_client, self.env, method, params)

    def peer_call(self, method, params=None):
        return agent_call(self.ipc_client, self.peer_env, method, params)

    def close(self):
        code = self.window.close()
        self.peer.stop()
        with open(out_path(self.name + "_peer.log"), "w") as f:
            f.write(self.peer.text())
        return code

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class WebDriverError(Exception):
    def __init__(self, status, value):
        super().__init__("%s %s" % (status, value))
        self.status = status
        self.value = value


class WebDriver:
    """The few W3C WebDriver calls the tests use, over plain HTTP."""

    ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

    def __init__(self, port):
        self.port = port
        self.session = None

    def request(self, method, path, body=None, timeout=120):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, None if body is None else json.dumps(body),
                         {"Content-Type": "application/json"})
            response = conn.getresponse()
            data = response.read()
        finally:
            conn.close()
        value = json.loads(data).get("value") if data else None
        if response.status != 200:
            raise WebDriverError(response.status, value)
        return value

    def ready(self):
        try:
            return bool(self.request("GET", "/status", timeout=5).get("ready"))
        except (OSError, WebDriverError, ValueError):
            return False

    def start_session(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        self.session = self.request("POST", "/session", caps)["sessionId"]

    def call(self, method, path="", body=None):
        return self.request(method, "/session/%s%s" % (self.session, path), body)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DrivenWindow:
    """The program started by WebKitWebDriver with --automation, its main view
    under a WebDriver session. The program's output goes to <name>.log in the
    output folder; `env` defaults to a fresh data directory on `display`;
    `program` names another binary that takes --automation."""

    def __init__(self, display, env=None, args=(), name="window", timeout=120, program=None):
        self.display = display
        self.env = env if env is not None else fresh_env(display.env)
        self.log = out_path(name + ".log")
        self.exit_file = self.log + ".exit"
        for stale in (self.log, self.exit_file):
            if os.path.exists(stale):
                os.remove(stale)
        # The driver starts a binary with arguments: a wrapper keeps the
        # program's output and exit code where the test can read them.
        self.wrapper = os.path.join(self.env["HOME"], "start-program")
        with open(self.wrapper, "w") as f:
            f.write("#!/bin/sh\n%s \"$@\" >>%s 2>&1\necho $? >%s\n"
                    % (shlex.quote(program or PROGRAM), shlex.quote(self.log), shlex.quote(self.exit_file)))
        os.chmod(self.wrapper, 0o755)
        port = _free_port()
        self.driver_proc = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port], env=self.env,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.driver = WebDriver(port)
        if not wait_for(self.driver.ready, timeout):
            self.driver_proc.kill()
            raise RuntimeError("WebKitWebDriver did not start")
        try:
            self.driver.start_session(self.wrapper, ["--automation"] + list(args))
        except Exception:
            self.driver_proc.kill()
            raise
        self.driver.call("POST", "/timeouts", {"script": timeout * 1000})

    # The page.

    def run(self, script, *args):
        """Runs a function body in the page; its return value, as JSON."""
        return self.driver.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        """Runs a function body whose last argument is a callback; the value it is called with."""
        return self.driver.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """A shell command from the page: {"ok": reply} or {"err": text}."""
        return self.run_async(
            "const done = arguments[2];"
            "window.vhbShell.invoke(arguments[0], arguments[1]).then((ok) => done({ok}), (err) => done({err}));",
            command, {} if args is None else args)

    def wait_for(self, expression, timeout=30):
        """Waits until the page's JavaScript expression is true; False on time-out."""
        script = "try { return !!(%s); } catch (e) { return false; }" % expression
        return bool(wait_for(lambda: self.run(script), timeout, 0.1))

    def find(self, css):
        """The element the CSS selector names first (WebDriver's reference)."""
        return self.driver.call("POST", "/element", {"using": "css selector", "value": css})

    def click(self, css):
        self.driver.call("POST", "/element/%s/click" % self.find(css)[WebDriver.ELEMENT], {})

    def type(self, css, text):
        self.driver.call("POST", "/element/%s/value" % self.find(css)[WebDriver.ELEMENT], {"text": text})

    def clear(self, css):
        """Empties a field as a person does (select all, delete): the page hears
        the input event. WebDriver's own clear sends none, and a page that
        renders before the next key puts its old value back."""
        self.type(css, "\ue009a\ue000\ue003")
        return self.wait_for("document.querySelector(%s).value === ''" % json.dumps(css), 10)

    def text(self, css):
        return self.driver.call("GET", "/element/%s/text" % self.find(css)[WebDriver.ELEMENT])

    def on_screen(self, expression):
        """The centre of the element that the page expression gives, as a
        point of the screen (x, y) where a click reaches it; None while it
        has no box, something else covers that point (a click would go
        there) or the window is not listed."""
        box = self.run("const e = %s; if (!e) return null; const r = e.getBoundingClientRect();"
                       "const x = r.left + r.width / 2, y = r.top + r.height / 2;"
                       "if (r.width === 0 || r.height === 0 || !e.contains(document.elementFromPoint(x, y))) return null;"
                       "const k = window.devicePixelRatio || 1; return [x * k, y * k];" % expression)
        origin = self.display.window_origin() if box else None
        if origin is None:
            return None
        return int(origin[0] + box[0]), int(origin[1] + box[1])

    def screenshot(self, name):
        """The page as it shows now, as a PNG in the output folder."""
        path = out_path(name)
        # What the page last changed is painted by the second frame from now
        # (a page that draws no frames, hidden say, is taken as it is).
        self.run_async("const done = arguments[0]; const late = setTimeout(done, 1000);"
                       "requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(late); done(); }));")
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.driver.call("GET", "/screenshot")))
        return path

    # The program.

    def output(self):
        try:
            with open(self.log) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def exit_code(self, timeout=30):
        """The program's exit code once it has ended, else None."""
        def read():
            try:
                with open(self.exit_file) as f:
                    text = f.read().strip()
                return text or None
            except FileNotFoundError:
                return None
        code = wait_for(read, timeout)
        return None if code is None else int(code)

    def close(self, timeout=60):
        """Closes the window (the program quits) and ends the driver; the exit code or None."""
        code = None
        if self.driver.session:
            try:
                self.driver.call("DELETE", "/window")
            except (OSError, WebDriverError):
                pass
            code = self.exit_code(timeout)
            try:
                self.driver.call("DELETE")
            except (OSError, WebDriverError):
                pass
            self.driver.session = None
        self.driver_proc.kill()
        self.driver_proc.wait()
        return code

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.driver.session:
            self.close()
