#!/usr/bin/python3
"""The soak: two windows of the optimised program, each on a host of its own
(a network namespace with its own Xvfb, openbox and session bus, the two
joined by a veth pair), used in rounds the way a person uses them, through
the X server alone: XTest clicks and keys, files dropped by XDND from a
separate client, the X CLIPBOARD set and read with xclip. Where a control
is on the screen comes from the page's accessibility tree (AT-SPI); what
the nodes did is read through their local API (ipc_client.py) and from
their files.

  window_soak.py PROGRAM MINUTES OUT     (scripts/soak starts it, as root)

Rounds start while MINUTES have not passed (one at least). A round: pair
from the add-device dialog with Allow on both sides, the clipboard both
ways, one file and then three dropped onto a device, a folder dropped, an
Ask prompt answered Allow and then Deny, one window closed while it
receives and brought back by a second start, the peer killed with SIGKILL
during a transfer and started again, the device removed on both sides.
Quiet gaps of QUIET seconds, in which neither page hears anything, come
before the steps that bring the pages news. After every round both
programs must be alive with their windows listed, every received file
equal (b3sum) to what was sent, and each pairing stored on both sides
(trusted-devices.json) after Allow. A program that dies leaves a core file
in its own working directory: its backtrace (gdb) is printed. A failed
round keeps both programs' output and the page it looked at in OUT, and
the next round starts from fresh homes. OUT keeps the last screenshot of
each window per round. The summary: rounds done, crashes, files checked;
the exit code is 0 only when every round passed.

  window_soak.py --host NAME FOLDER PROGRAM UTS    (one host, inside its namespace)

serves the orchestrator over its standard input and output, one JSON
request and one JSON answer a line."""
import contextlib
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "src", "ipc", "tests"))

from window_harness import TITLE  # noqa: E402

# Seconds: past the ten after which the web engine drops a script context
# that nothing used, the time-out that crashed the window after quiet gaps.
QUIET = 16
ADDRESSES = ("10.48.0.1", "10.48.0.2")
LINK_RATE = "64mbit"  # the veth's pace, so that a big file takes seconds whatever the machine
BIG = 40 << 20       # bytes: a transfer long enough to close a window or kill a node during it
MIB = 1 << 20


def inside(point, box):
    x, y, w, h = box
    return x <= point[0] < x + w and y <= point[1] < y + h


def log(text):
    print("soak: " + text, flush=True)


def wait_until(pred, timeout, step=0.2):
    """Polls `pred` until it gives a true value (returned) or time runs out (None)."""
    end = time.monotonic() + timeout
    while True:
        value = pred()
        if value or time.monotonic() >= end:
            return value or None
        time.sleep(step)


# ---------------------------------------------------------------------------
# One host, inside its namespace: the display, the program, the input.

class Page:
    """The window's page as the accessibility tree shows it. Elements are
    named by role and accessible name ("push button", "Send clipboard");
    a name ending in "*" matches as a prefix. `within` names a container
    the same way, the first one found."""

    def __init__(self, atspi):
        self.atspi = atspi

    def app(self, pid):
        desktop = self.atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                continue
        return None

    def elements(self, root):
        """(role, name, node) of every node under `root`, depth first: one
        call to the program per question, so only for a look at the whole."""
        out, stack = [], [root]
        while stack:
            node = stack.pop()
            try:
                out.append((node.get_role_name(), node.get_name() or "", node))
                count = node.get_child_count()
            except Exception:
                continue
            for i in reversed(range(count)):
                try:
                    child = node.get_child_at_index(i)
                except Exception:
                    child = None
                if child is not None:
                    stack.append(child)
        return out

    def document(self, pid):
        """The page's root, a few levels under the program's window."""
        app = self.app(pid)
        if app is None:
            return None
        app.clear_cache()
        level = [app]
        for _ in range(8):
            below = []
            for node in level:
                try:
                    if node.get_role() == self.atspi.Role.DOCUMENT_WEB:
                        return node
                    below += [node.get_child_at_index(i) for i in range(node.get_child_count())]
                except Exception:
                    continue
            level = [n for n in below if n is not None]
        return None

    def of_role(self, scope, role):
        """Every element of this role under `scope`, in the page's order:
        one question to the page for them all (its collection interface)."""
        a = self.atspi
        rule = a.MatchRule.new(a.StateSet.new([]), a.CollectionMatchType.ALL, {}, a.CollectionMatchType.ALL,
                               [getattr(a.Role, role.upper().replace(" ", "_"))], a.CollectionMatchType.ANY, [],
                               a.CollectionMatchType.ALL, False)
        return a.Collection.get_matches(scope.get_collection_iface(), rule, a.CollectionSortOrder.CANONICAL, 0, True)

    @staticmethod
    def matches(name, want):
        if want is None:
            return True
        if want.endswith("*"):
            return name.startswith(want[:-1])
        return name == want

    def pick(self, scope, role, name=None):
        for node in self.of_role(scope, role):
            with contextlib.suppress(Exception):
                if self.matches(node.get_name() or "", name):
                    return node
        return None

    def find(self, pid, role, name=None, within=None):
        """The first element of this role and name (inside the first
        `within` container of its role and name), or None."""
        doc = self.document(pid)
        if doc is None:
            return None
        scope = self.pick(doc, *within) if within is not None else doc
        return self.pick(scope, role, name) if scope is not None else None

    def box(self, node):
        e = node.get_extents(self.atspi.CoordType.SCREEN)
        return e.x, e.y, e.width, e.height

    def enabled(self, node):
        return node.get_state_set().contains(self.atspi.StateType.ENABLED)

    def text(self, node):
        """The node's own text and its descendants', joined."""
        parts = []
        for _, name, n in self.elements(node):
            try:
                t = n.get_text_iface()
                if t is not None:
                    parts.append(self.atspi.Text.get_text(t, 0, self.atspi.Text.get_character_count(t)))
                    continue
            except Exception:
                pass
        return "".join(parts).replace("\ufffc", "")


def page_question(method):
    """A question to the page that it left unanswered in time, or about an
    element gone meanwhile, gets no answer (None): the caller asks again."""
    def asking(self, *args):
        try:
            return method(self, *args)
        except Exception as e:
            if type(e).__name__ != "GError":
                raise
            print("the page did not answer: %s" % e, file=sys.stderr, flush=True)
            return None
    return asking


class Host:
    """Xvfb, a session bus with its accessibility bus, openbox, and the
    program's starts on them. Every start gets a working directory of its
    own under FOLDER (where its core file lands) and its output there."""

    def __init__(self, name, folder, program, caller_uts):
        import window_harness
        # Core files of the soak's own processes, whatever the caller's limit.
        resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        self.name = name
        self.folder = folder
        self.program = program
        # The session bus starts the accessibility bus on demand, with the
        # bus's environment: its socket goes into XDG_RUNTIME_DIR, else into
        # ~/.cache, which every namespace of the machine shares.
        session_run = os.path.join(folder, "session-run")
        os.makedirs(session_run, mode=0o700, exist_ok=True)
        os.environ["XDG_RUNTIME_DIR"] = session_run
        # A host name of its own, the device's name, where the host has a
        # UTS namespace of its own (never the caller's).
        if os.readlink("/proc/self/ns/uts") != caller_uts:
            socket.sethostname("soak-" + name)
        self.display = window_harness.Display()
        try:
            self.attach(folder)
        except BaseException:
            self.display.close()
            raise

    def attach(self, folder):
        self.starts = 0
        self.proc = None
        self.clip = None
        self.home = os.path.join(folder, "home")
        # The window's page is in the accessibility tree only when the
        # toolkit's bridge to the accessibility bus is loaded.
        base = dict(self.display.env)
        base.pop("NO_AT_BRIDGE", None)
        self.base = base
        os.environ.update(DISPLAY=base["DISPLAY"], DBUS_SESSION_BUS_ADDRESS=base["DBUS_SESSION_BUS_ADDRESS"])
        os.environ.pop("NO_AT_BRIDGE", None)
        # The accessibility bus up before any client looks for it.
        if not wait_until(lambda: subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                 "org.a11y.Bus.GetAddress"], env=base, capture_output=True, timeout=30).returncode == 0, 60, 0.5):
            raise RuntimeError("the accessibility bus did not start")
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        Atspi.set_timeout(10000, 30000)
        self.page = Page(Atspi)
        # The panel's side of the tray, as a desktop session has one: with it
        # a closed window hides and the program goes on (without, it quits).
        self.panel = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                        "tray_watcher.py")],
                                      env=base, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.panel.stdout.readline().strip() != "ready":
            raise RuntimeError("the tray's panel did not start")
        threading.Thread(target=lambda: [None for _ in self.panel.stdout], daemon=True).start()
        self.fresh_home()

    # The program.

    def fresh_home(self):
        shutil.rmtree(self.home, ignore_errors=True)
        env = dict(self.base)
        env.update(HOME=self.home, VHB_HOME=os.path.join(self.home, "data"),
                   XDG_RUNTIME_DIR=os.path.join(self.home, "run"), XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_DATA_HOME=os.path.join(self.home, "share"), VHB_USB="off", VHB_LOG="info", LANG="C.UTF-8")
        env.pop("LANGUAGE", None)
        env.pop("LC_ALL", None)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(os.path.join(self.home, "Downloads"))
        self.env = env
        return {"home": self.home, "data": env["VHB_HOME"], "run": env["XDG_RUNTIME_DIR"],
                "downloads": os.path.join(self.home, "Downloads")}

    def start(self):
        self.starts += 1
        cwd = os.path.join(self.folder, "start-%d" % self.starts)
        os.makedirs(cwd)
        with open(os.path.join(cwd, "output.log"), "w") as out:
            self.proc = subprocess.Popen([self.program], env=self.env, cwd=cwd, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=subprocess.STDOUT)
        return {"pid": self.proc.pid, "dir": cwd}

    def again(self, args):
        """A second start while the first runs: it hands over and ends; its exit code."""
        cwd = os.path.join(self.folder, "later-%d" % self.starts)
        os.makedirs(cwd, exist_ok=True)
        done = subprocess.run([self.program] + list(args), env=self.env, cwd=cwd, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)
        return {"code": done.returncode, "output": (done.stdout + done.stderr)[-2000:]}

    def alive(self):
        if self.proc is None:
            return {"alive": False, "code": None}
        code = self.proc.poll()
        return {"alive": code is None, "code": code}

    def kill(self, sig):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(60)
        return self.alive()

    def stop(self, timeout=60):
        """SIGINT, as the tray's quit ends the program; the exit code."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                return "hung"
        return self.proc.returncode

    def listed(self):
        return self.display.listed(TITLE)

    # The page.

    def pid(self):
        if self.proc is None or self.proc.poll() is not None:
            raise RuntimeError("the program is not running")
        return self.proc.pid

    @page_question
    def find(self, role, name=None, within=None, text=False):
        """The element's box on the screen, whether it is enabled, and with
        `text` the text inside it; or None."""
        node = self.page.find(self.pid(), role, name, within)
        if node is None:
            return None
        x, y, w, h = self.page.box(node)
        return {"box": [x, y, w, h], "enabled": self.page.enabled(node), "name": node.get_name() or "",
                "text": self.page.text(node) if text else None}

    @page_question
    def tree(self):
        """The page's elements as lines of role, name and box: what a failed step saw."""
        app = self.page.app(self.pid())
        if app is None:
            return "(the program is not in the accessibility tree)"
        app.clear_cache()
        lines = []
        for role, name, node in self.page.elements(app):
            with contextlib.suppress(Exception):
                lines.append("%s %r %s" % (role, name[:60], list(self.page.box(node))))
        return "\n".join(lines)

    @page_question
    def shows(self, text):
        """Whether any element's name or text contains `text`."""
        app = self.page.app(self.pid())
        if app is None:
            return False
        app.clear_cache()
        for _, name, node in self.page.elements(app):
            if text in name:
                return True
            with contextlib.suppress(Exception):
                t = node.get_text_iface()
                if t is not None and text in self.page.atspi.Text.get_text(t, 0, -1):
                    return True
        return False

    @page_question
    def visible_point(self, role, name, within):
        """The centre of the element once it shows inside the view and
        outside the transfer dock that floats over the page's corner, brought
        there by the mouse wheel; None while it is missing or disabled."""
        last = None
        for _ in range(16):
            doc = self.page.document(self.pid())
            scope = self.page.pick(doc, *within) if doc is not None and within is not None else doc
            node = self.page.pick(scope, role, name) if scope is not None else None
            if node is None or not self.page.enabled(node):
                return None
            x, y, w, h = self.page.box(node)
            if w <= 0 or h <= 0:
                return None
            vx, vy, vw, vh = self.page.box(doc)
            cx, cy = x + w // 2, y + h // 2
            dock = self.page.pick(doc, "landmark", "Transfers")
            covered = dock is not None and inside((cx, cy), self.page.box(dock))
            if vy + 4 <= cy <= vy + vh - 4 and vx <= cx <= vx + vw and not covered:
                # Asking where the view and the dock are takes a while: a
                # page that moved the element meanwhile (a note that came or
                # went above it) is aimed at again, as a person's eye follows it.
                if self.page.box(node) == (x, y, w, h):
                    return cx, cy
                last = None
                time.sleep(0.1)
                continue
            if covered and last == (cx, cy):
                # The wheel moves it no further: the dock goes instead.
                self.click("push button", "Close", ("landmark", "Transfers"))
            last = (cx, cy)
            # Three notches of the wheel over the page, towards the element
            # (a covered one to the view's upper half).
            self.display.move_pointer(vx + vw // 3, vy + vh // 2)
            button = 5 if cy > vy + (vh // 3 if covered else vh) else 4
            for _ in range(3):
                self.display.mouse_button(True, button)
                self.display.mouse_button(False, button)
            time.sleep(0.3)
        return None

    def click(self, role, name=None, within=None):
        """A left click on the element; whether it was there to click."""
        at = self.visible_point(role, name, within)
        if at is None:
            return False
        self.display.click(*at)
        return True

    def keys(self, keysyms):
        self.display.press_keys(keysyms)
        return True

    def drop(self, paths, role, name=None, within=None):
        """Files dragged from another client and dropped on the element."""
        at = self.visible_point(role, name, within)
        if at is None:
            return False
        origin = self.display.window_origin(TITLE)
        if origin is None:
            return False
        point = (at[0] - origin[0], at[1] - origin[1])
        self.display.drag_files(paths, [point, (point[0] + 3, point[1] + 2)], title=TITLE)
        return True

    def close_window(self):
        """Alt+F4 to the window manager, as a user closes the window."""
        if not self.display.activate(TITLE):
            return False
        self.display.press_keys(["Alt_L", "F4"])
        return True

    # The X CLIPBOARD.

    def clip_set(self, text):
        """xclip owns the CLIPBOARD with `text` until another client takes it."""
        self.clip_drop()
        self.clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], env=self.base,
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.clip.stdin.write(text.encode())
        self.clip.stdin.close()
        # Owned once xclip reads it back.
        return bool(wait_until(lambda: self.clip_get() == text, 10, 0.1))

    def clip_get(self):
        try:
            done = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.base, capture_output=True,
                                  timeout=10)
        except subprocess.TimeoutExpired:
            return None  # an owner that does not answer
        return done.stdout.decode(errors="replace") if done.returncode == 0 else None

    def clip_drop(self):
        if self.clip is not None:
            if self.clip.poll() is None:
                self.clip.kill()
            self.clip.wait()
            self.clip = None

    def screenshot(self, path):
        subprocess.run(["/usr/bin/python3", "-c",
                        "import sys; from PIL import ImageGrab; ImageGrab.grab(xdisplay=sys.argv[1]).save(sys.argv[2])",
                        self.base["DISPLAY"], path], env=self.base, check=False, timeout=30)
        return os.path.exists(path)

    def close(self):
        self.clip_drop()
        self.stop(30)
        self.panel.stdin.close()
        try:
            self.panel.wait(10)
        except subprocess.TimeoutExpired:
            self.panel.kill()
        self.display.close()


def serve_host(name, folder, program, caller_uts):
    """Answers the orchestrator's requests, one JSON line each way, on the
    standard input and a copy of the standard output; the program's and the
    libraries' own prints go to standard error."""
    replies = os.fdopen(os.dup(1), "w")
    os.dup2(2, 1)
    try:
        host = Host(name, folder, program, caller_uts)
    except Exception:
        replies.write(json.dumps({"err": traceback.format_exc()}) + "\n")
        replies.flush()
        return
    replies.write(json.dumps({"ok": {"display": host.base["DISPLAY"]}}) + "\n")
    replies.flush()
    try:
        for line in sys.stdin:
            req = json.loads(line)
            if req["op"] == "quit":
                break
            try:
                reply = {"ok": getattr(host, req["op"])(*req.get("args", []))}
            except Exception as e:
                reply = {"err": "%s: %s" % (type(e).__name__, e)}
            replies.write(json.dumps(reply) + "\n")
            replies.flush()
    finally:
        host.close()
        replies.write(json.dumps({"ok": "closed"}) + "\n")
        replies.flush()




# ---------------------------------------------------------------------------
# The orchestrator: the two hosts, the rounds, the checks.

class Link:
    """Two network namespaces joined by a veth pair named lan0 on both ends,
    paced at LINK_RATE each way. No end of it is in the caller's namespace."""

    def __init__(self, stem):
        self.names = (stem + "a", stem + "b")
        try:
            for ns in self.names:
                run(["ip", "netns", "add", ns])
                run(["ip", "-n", ns, "link", "set", "lo", "up"])
            a, b = self.names
            run(["ip", "-n", a, "link", "add", "lan0", "type", "veth", "peer", "name", "lan0", "netns", b])
            for ns, address in zip(self.names, ADDRESSES):
                run(["ip", "-n", ns, "addr", "add", address + "/24", "dev", "lan0"])
                run(["ip", "-n", ns, "link", "set", "lan0", "up"])
                run(["ip", "-n", ns, "route", "add", "default", "dev", "lan0"])
                run(["ip", "netns", "exec", ns, "tc", "qdisc", "add", "dev", "lan0", "root", "tbf", "rate", LINK_RATE,
                     "burst", "256kb", "latency", "100ms"])
        except BaseException:
            self.close()
            raise

    def enter(self, i):
        return ["ip", "netns", "exec", self.names[i]]

    def close(self):
        """Ends what still runs in either namespace (named in the output:
        nothing should), then removes both, and the veth pair with them."""
        left = []
        for ns in self.names:
            pids = subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True).stdout.split()
            for pid in pids:
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        left.append("%s %s" % (pid, f.read().replace(b"\0", b" ").decode(errors="replace")[:80]))
                    os.kill(int(pid), signal.SIGTERM)
                except (OSError, ValueError):
                    pass
            if pids:
                wait_until(lambda: not subprocess.run(["ip", "netns", "pids", ns], capture_output=True,
                                                      text=True).stdout.split(), 10)
                for pid in subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True).stdout.split():
                    with contextlib.suppress(OSError, ValueError):
                        os.kill(int(pid), signal.SIGKILL)
            subprocess.run(["ip", "netns", "delete", ns], capture_output=True)
        if left:
            log("left running at the end, now ended: " + "; ".join(left))
        return left


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def run(argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw).stdout


class HostError(Exception):
    pass


class Remote:
    """A host process inside its namespace, reached over its pipes: every
    Host method is a call here (`remote.click("push button", "Allow")`)."""

    def __init__(self, enter, name, folder, program):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.log = open(os.path.join(folder, "host.log"), "w")
        self.proc = subprocess.Popen(enter + ["/usr/bin/python3", os.path.abspath(__file__), "--host", name, folder,
                                              program, os.readlink("/proc/self/ns/uts")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.log, text=True, bufsize=1)
        self.display = self._answer(120)["display"]

    def _answer(self, timeout):
        import select
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline() if ready else ""
        if not line:
            raise HostError("no answer from the host (%s)" % ("gone" if ready else "%d s" % timeout)
                            + "; see " + self.log.name)
        reply = json.loads(line)
        if "err" in reply:
            raise HostError(reply["err"])
        return reply["ok"]

    def call(self, op, *args, timeout=120):
        self.proc.stdin.write(json.dumps({"op": op, "args": list(args)}) + "\n")
        self.proc.stdin.flush()
        return self._answer(timeout)

    def __getattr__(self, op):
        return lambda *args: self.call(op, *args)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(json.dumps({"op": "quit"}) + "\n")
                self.proc.stdin.flush()
                self._answer(90)
            except (OSError, HostError, ValueError):
                pass
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class RoundFailed(Exception):
    pass


class OutOfRoom(Exception):
    pass


def b3(path):
    return subprocess.run(["b3sum", "--no-names", path], capture_output=True, text=True, check=True).stdout.strip()


def make_file(path, size):
    """Random bytes, so that nothing shortens them on the way."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        for left in range(size, 0, -MIB):
            f.write(os.urandom(min(left, MIB)))
    return path


def tree_files(root):
    """Every file under `root` by its path relative to `root`."""
    out = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            out[os.path.relpath(path, root)] = path
    return out


def folder_bytes(root):
    total = 0
    for folder, _, files in os.walk(root):
        for name in files:
            with contextlib.suppress(OSError):
                total += os.path.getsize(os.path.join(folder, name))
    return total


class Side:
    """One of the two users: the host, the program's folders, its local API."""

    def __init__(self, label, remote):
        self.label = label
        self.remote = remote
        self.paths = remote.fresh_home()
        self.start_dir = None
        self.start_dirs = []
        self.api = None
        self.device_id = None
        self.device_name = None

    def start(self, timeout=90):
        """A first start of the program; once its local API answers."""
        self.api = None
        token = os.path.join(self.paths["data"], "agent.token")
        # A program killed outright leaves its token: the new start writes its own.
        stale = read_text(token)
        self.start_dir = self.remote.start()["dir"]
        self.start_dirs.append(self.start_dir)
        if not wait_until(lambda: read_text(token) not in (None, stale) or not self.remote.alive()["alive"], timeout):
            raise RoundFailed("%s: the program did not serve its local API within %d s" % (self.label, timeout))
        if not self.remote.alive()["alive"]:
            raise RoundFailed("%s: the program ended at its start" % self.label)
        status = wait_until(lambda: self._status(), 30, 0.5)
        if not status:
            raise RoundFailed("%s: no answer from the local API" % self.label)
        self.device_id, self.device_name = status["device_id"], status["device_name"]

    def _status(self):
        try:
            return self.call("status")
        except RoundFailed:
            return None

    def call(self, method, params=None):
        """One local API call; its "ok" value (a refusal raises)."""
        import ipc_client
        if self.api is None:
            data, runtime = self.paths["data"], self.paths["run"]
            try:
                with open(os.devnull, "w") as quiet, contextlib.redirect_stdout(quiet):
                    conn = ipc_client.connect(ipc_client.socket_path(data, runtime), ipc_client.token_of(data))
            except (OSError, ValueError, KeyError, TypeError, SystemExit) as e:
                raise RoundFailed("%s: the local API does not let us in (%s)" % (self.label, e))
            conn.sock.settimeout(30)
            self.api = ipc_client.Requests(conn)
        try:
            reply = self.api.call(method, params)
        except (OSError, SystemExit) as e:
            self.api = None
            raise RoundFailed("%s: the local API went away (%s)" % (self.label, e))
        if "ok" not in reply:
            raise RoundFailed("%s: %s refused: %s" % (self.label, method, reply))
        return reply["ok"]

    def trusts(self, device_id):
        """Whether trusted-devices.json holds this device."""
        try:
            with open(os.path.join(self.paths["data"], "trusted-devices.json")) as f:
                return device_id in json.load(f).get("devices", {})
        except (OSError, ValueError):
            return False

    def history(self):
        return self.call("transfer_history", {"limit": 200})

    @property
    def downloads(self):
        return os.path.join(self.paths["downloads"], "Vantler")

    @property
    def partial(self):
        return os.path.join(self.paths["downloads"], ".Vantler.vhb-partial-state")



def backtrace(program, core):
    """The crashed thread's backtrace as gdb reads it from the core file."""
    try:
        done = subprocess.run(["gdb", "-batch", "-nx", "-ex", "set pagination off", "-ex", "bt 40", program, core],
                              capture_output=True, text=True, timeout=600)
    except (OSError, subprocess.TimeoutExpired) as e:
        return "(gdb failed: %s)" % e
    lines = done.stdout.splitlines()
    start = next((i for i, line in enumerate(lines) if line.startswith("Core was generated")), 0)
    return "\n".join(line for line in lines[start:]
                     if line.strip() and not line.startswith(("warning:", "[New LWP", "[Thread debugging",
                                                              "Using host libthread_db")))


SIGNALS = {getattr(signal, n): n for n in dir(signal) if n.startswith("SIG") and not n.startswith("SIG_")}


class Soak:
    def __init__(self, program, minutes, out):
        self.program = program
        self.budget = minutes * 60
        self.out = out
        self.started = time.monotonic()
        self.scratch = tempfile.mkdtemp(prefix="vhb-soak-")
        self.round = 0
        self.passed = 0
        self.failed = 0
        self.crashes = []
        self.files_checked = 0
        self.durations = []
        self.intended = set()  # sides whose program is meant to be down now
        self.link = None
        self.sides = []
        self.marks = [0, 0]
        self.step_name = "setup"

    # Running.

    def run(self):
        os.makedirs(self.out, exist_ok=True)
        for stale in os.listdir(self.out):
            if re.match(r"round-\d+-.*\.(png|log)$", stale):
                os.remove(os.path.join(self.out, stale))
        pattern = open("/proc/sys/kernel/core_pattern").read().strip()
        if pattern != "core" and not pattern.startswith("core"):
            log("core files go where /proc/sys/kernel/core_pattern says (%r), not into each start's folder" % pattern)
        self.link = Link("vsk%d" % os.getpid())
        try:
            self.sides = [Side(label, Remote(self.link.enter(i) + ["unshare", "--uts"], label,
                                             os.path.join(self.scratch, label), self.program))
                          for i, label in enumerate(("a", "b"))]
            self.start_afresh()
            while self.round == 0 or self.time_for_a_round():
                self.round += 1
                self.one_round()
        except OutOfRoom:
            self.failed += 1
        except BaseException:
            if self.passed + self.failed < max(self.round, 1):
                self.failed += 1  # the round under way
            log("stopped in round %d at %s" % (self.round, self.step_name))
            raise
        finally:
            self.close()
            code = self.summary()
        return code

    def time_for_a_round(self):
        expected = max(self.durations) if self.durations else 150
        return time.monotonic() - self.started + expected <= self.budget

    def room_for_a_round(self):
        """A round holds about 200 MB on the disk at once (files sent and
        received, partial state, a core file): less room fails it early."""
        free = shutil.disk_usage(self.scratch).free
        if free < 1 << 30:
            log("only %d MiB free on the disk of %s: the soak stops" % (free >> 20, self.scratch))
            raise OutOfRoom()

    def one_round(self):
        n = self.round
        start = time.monotonic()
        # The starts that belong to this round: the one running now, and later ones.
        self.marks = [max(len(side.start_dirs) - 1, 0) for side in self.sides]
        # The sides change places every round: each offers, joins, sends and receives.
        a, b = self.sides if n % 2 else self.sides[::-1]
        files = os.path.join(self.scratch, "files-%d" % n)
        self.room_for_a_round()
        try:
            self.step("pair", lambda: self.pair(a, b))
            self.step("device pages", lambda: (self.open_device(a, b), self.open_device(b, a)))
            self.step("clipboard both ways", lambda: (self.clipboard(a, b), self.clipboard(b, a)))
            # After each quiet gap the first the pages hear is news: the
            # drag's and the transfer's events, the peer's removal.
            self.quiet()
            self.step("drop one file", lambda: self.drop(a, b, files, [("r%d-one.bin" % n, 300_000)]))
            self.quiet()
            self.step("drop three files", lambda: self.drop(b, a, files, [("r%d-three-%d.bin" % (n, i), s)
                                                                         for i, s in enumerate((1, 70_000, 2 * MIB))]))
            self.step("drop a folder", lambda: self.drop(a, b, files, [("r%d-folder/notes.txt" % n, 4_000),
                                                                      ("r%d-folder/sub/deep/pic.bin" % n, 600_000),
                                                                      ("r%d-folder/sub/empty.bin" % n, 0)],
                                                         folder="r%d-folder" % n))
            self.step("ask prompt: allow, then deny", lambda: self.ask(b, a))
            self.quiet()
            self.step("close while receiving", lambda: self.close_while_receiving(a, b, files))
            self.step("kill the peer during a transfer", lambda: self.kill_during_transfer(b, a, files))
            self.quiet()
            self.step("remove the device", lambda: (self.remove(a, b), self.remove(b, a)))
            self.after_round()
        except (RoundFailed, HostError) as e:
            self.failed += 1
            log("round %d: FAIL at %s: %s" % (n, self.step_name, e))
            self.report_deaths()
            self.screenshots()
            self.keep_logs()
            self.start_afresh()
        else:
            self.passed += 1
            log("round %d: passed in %.0f s" % (n, time.monotonic() - start))
        finally:
            shutil.rmtree(files, ignore_errors=True)
        self.durations.append(time.monotonic() - start)

    def step(self, name, fn):
        self.step_name = name
        begun = time.monotonic()
        fn()
        self.screenshots()
        log("round %d: %s (%.1f s)" % (self.round, name, time.monotonic() - begun))

    def quiet(self):
        """QUIET seconds in which neither window gets input and neither
        page hears news: only the hosts look whether the programs live.
        It begins once the nodes' view of each other has settled, so that
        no connection made meanwhile brings the pages an event."""
        self.step_name = "quiet gap"
        self.settle()
        end = time.monotonic() + QUIET
        while time.monotonic() < end:
            self.check_alive()
            time.sleep(1)

    def settle(self, steady=2, limit=20):
        """Until neither node's devices change state for `steady` seconds
        (`limit` at most)."""
        def view():
            return [(d["info"]["device_id"], d["state"], d["transport"])
                    for side in self.sides for d in side.call("get_state")["devices"]]
        last, since, end = None, time.monotonic(), time.monotonic() + limit
        while time.monotonic() < end:
            now = view()
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= steady:
                return
            time.sleep(0.5)

    def after_round(self):
        self.step_name = "after the round"
        for side in self.sides:
            self.check_alive()
            if not self.wait(lambda: side.remote.listed(), 20):
                raise RoundFailed("%s: the window is not listed" % side.label)

    # Waiting, and the programs' deaths.

    def check_alive(self):
        for side in self.sides:
            if side.label in self.intended:
                continue
            state = side.remote.alive()
            if not state["alive"]:
                code = state["code"]
                how = ("signal %d (%s)" % (-code, SIGNALS.get(-code, "?"))) if code is not None and code < 0 \
                    else "exit code %s" % code
                raise RoundFailed("%s: the program died (%s)" % (side.label, how))

    def wait(self, pred, timeout, step=0.25):
        """Polls `pred` until it gives a true value (returned) or time runs
        out (None); a program that dies meanwhile fails the round."""
        end = time.monotonic() + timeout
        while True:
            self.check_alive()
            value = pred()
            if value or time.monotonic() >= end:
                return value or None
            time.sleep(step)

    def need(self, what, pred, timeout=30, step=0.25):
        value = self.wait(pred, timeout, step)
        if not value:
            raise RoundFailed(what)
        return value

    def click(self, side, role, name=None, within=None, timeout=30):
        if not self.wait(lambda: side.remote.click(role, name, within), timeout):
            self.dump_tree(side)
            raise RoundFailed("%s: no %s %r to click%s" % (side.label, role, name,
                                                          " in %s %r" % tuple(within) if within else ""))

    def dump_tree(self, side):
        with contextlib.suppress(Exception):
            path = os.path.join(self.out, "round-%02d-%s-page.log" % (self.round, side.label))
            with open(path, "w") as f:
                f.write(side.remote.tree())

    def report_deaths(self):
        for side in self.sides:
            state = side.remote.alive()
            if state["alive"] or side.label in self.intended:
                continue
            code = state["code"]
            self.crashes.append((self.round, side.label, self.step_name, code))
            log("CRASH in round %d, %s, during %r: the program ended with %s" % (
                self.round, side.label, self.step_name,
                "signal %s" % SIGNALS.get(-code, -code) if code is not None and code < 0 else "exit code %s" % code))
            core = os.path.join(side.start_dir, "core")
            if os.path.exists(core):
                log("backtrace (gdb, %s):\n%s" % (core, backtrace(self.program, core)))
                os.remove(core)
            else:
                log("no core file in %s" % side.start_dir)
            with contextlib.suppress(OSError):
                with open(os.path.join(side.start_dir, "output.log"), errors="replace") as f:
                    log("its last output:\n" + "".join(f.readlines()[-15:]))

    def screenshots(self):
        for side in self.sides:
            with contextlib.suppress(Exception):
                side.remote.screenshot(os.path.join(self.out, "round-%02d-%s.png" % (self.round, side.label)))

    def keep_logs(self):
        """The output of every start of the round, into OUT."""
        for side, first in zip(self.sides, self.marks):
            for folder in side.start_dirs[first:]:
                path = os.path.join(folder, "output.log")
                if os.path.exists(path):
                    shutil.copy(path, os.path.join(self.out, "round-%02d-%s-%s.log" % (
                        self.round, side.label, os.path.basename(folder))))

    # Starting.

    def start_afresh(self):
        """Both programs from fresh homes; a start that fails ends the soak."""
        try:
            self.fresh_start()
        except (RoundFailed, HostError) as e:
            log("could not start both programs afresh: %s" % e)
            self.report_deaths()
            self.screenshots()
            self.keep_logs()
            raise

    def fresh_start(self):
        """Both programs started from empty homes, the setup guide skipped."""
        self.step_name = "fresh start"
        self.intended = {side.label for side in self.sides}
        for side in self.sides:
            side.remote.stop()
            side.paths = side.remote.fresh_home()
            side.start()
        self.intended = set()
        for side in self.sides:
            self.need("%s: the window is not listed" % side.label, lambda: side.remote.listed(), 60)
            # The first start shows the setup guide; it goes with "Skip setup".
            self.need("%s: neither the setup guide nor the sidebar shows" % side.label,
                      lambda: side.remote.find("push button", "Skip setup")
                      or side.remote.find("push button", "Add device"), 60)
            if side.remote.find("push button", "Skip setup"):
                self.click(side, "push button", "Skip setup")
            self.need("%s: no sidebar after the setup guide" % side.label,
                      lambda: side.remote.find("push button", "Add device", ("landmark", "My devices")), 30)

    # The steps.

    def pair(self, a, b):
        """A shows an offer in the add-device dialog and copies its link; B
        pastes it into its own dialog and connects; both compare the six
        digits and press Allow; both store the pairing."""
        # No link of an earlier round may pass for this one.
        self.need("%s: the clipboard does not take the text" % a.label, lambda: a.remote.clip_set("no link yet"), 20)
        self.click(a, "push button", "Add device", ("landmark", "My devices"))
        self.click(a, "push button", "Copy link", ("dialog", "Add a device"))
        link = self.need("%s: the offer's link is not on the clipboard" % a.label,
                         lambda: (a.remote.clip_get() or "").startswith("vhb://pair") and a.remote.clip_get())
        self.click(b, "push button", "Add device", ("landmark", "My devices"))
        join = ("dialog", "Add a device")
        # B's own offer comes after the dialog opens, and its code's panel
        # then moves the field down to where Copy link was: a click aimed at
        # the field before then copies B's own link, and the paste after it
        # joins B's own offer. The field is aimed at once the offer shows.
        self.need("%s: the add-device dialog shows no offer" % b.label,
                  lambda: (b.remote.find("push button", "Copy link", join) or {}).get("enabled"), 30)
        self.need("%s: the clipboard does not take the link" % b.label, lambda: b.remote.clip_set(link), 20)

        def pasted():
            self.click(b, "entry", "Paste a link from another device", join)
            b.remote.keys(["Control_L", "v"])
            # Connect is enabled once the field holds a pairing link.
            return self.wait(lambda: (b.remote.find("push button", "Connect", join) or {}).get("enabled"), 5)
        # Keys that come before the field has the focus paste nothing: again, as a user would.
        self.need("%s: the link does not paste into the dialog" % b.label, pasted, 30, step=0.5)
        self.click(b, "push button", "Connect", join)
        confirm = ("alert", "Allow this device?")
        codes = []
        for side in (a, b):
            code = self.need("%s: no pairing comparison" % side.label,
                             lambda: (side.remote.find("panel", "verification code", confirm, True) or {}).get("text"))
            codes.append(code.strip())
        if codes[0] != codes[1] or not re.fullmatch(r"\d{3} \d{3}", codes[0]):
            raise RoundFailed("the two screens show %r and %r" % tuple(codes))
        for side in (a, b):
            self.click(side, "push button", "Allow", confirm)
        for side, other in ((a, b), (b, a)):
            self.need("%s: trusted-devices.json does not hold %s after Allow" % (side.label, other.label),
                      lambda: side.trusts(other.device_id), 30)
        # The offering side's dialog may stay open after the pairing: its Close.
        self.need("%s: the add-device dialog stays open" % a.label,
                  lambda: not a.remote.find("dialog", "Add a device")
                  or a.remote.click("push button", "Close", ("dialog", "Add a device")) and False, 20, step=1)

    def open_device(self, side, other):
        """The sidebar's entry of the other device opens its page."""
        self.click(side, "push button", other.device_name + " *", ("landmark", "My devices"))
        self.need("%s: the device page does not show" % side.label,
                  lambda: side.remote.find("push button", "Send clipboard"))

    def clipboard(self, sender, receiver, answer=None):
        """The sender's X CLIPBOARD set with xclip, the window's Send
        clipboard pressed; the receiver's CLIPBOARD holds the text."""
        text = "soak round %d from %s %s" % (self.round, sender.label, os.urandom(6).hex())
        self.need("%s: the clipboard does not take the text" % sender.label, lambda: sender.remote.clip_set(text), 20)
        self.click(sender, "push button", "Send clipboard")
        seen = {}
        if answer:
            answer()
        elif not self.wait(lambda: receiver.remote.clip_get() == text or self.send_shows(sender, seen), 5):
            # A press the page never took (it moved the button away under
            # the pointer) leaves no mark: a person presses again.
            log("round %d: %s: the page shows no sign of the press on Send clipboard; pressed again"
                % (self.round, sender.label))
            self.click(sender, "push button", "Send clipboard")
        if not self.wait(lambda: receiver.remote.clip_get() == text, 30):
            raise RoundFailed("%s: the sent clipboard did not arrive (%s)"
                              % (receiver.label, self.clipboard_trail(sender, receiver, text, seen)))
        return text

    def send_shows(self, sender, seen):
        """Whether the sender's page shows the press taken: the clipboard
        card's button busy, its Sent mark, or an error's toast (kept in
        `seen`, since the toast goes before the wait for the text ends)."""
        alert = sender.remote.find("alert", None, None, True)
        if alert:
            seen["alert"] = alert["text"]
            return True
        button = sender.remote.find("push button", "Send clipboard")
        return (button is not None and not button["enabled"]) or sender.remote.shows("Sent")

    def clipboard_trail(self, sender, receiver, text, seen):
        """How far the text went: the sender's error, whether the receiving
        node got it, what the receiver's CLIPBOARD holds instead."""
        alert = seen.get("alert") or (sender.remote.find("alert", None, None, True) or {}).get("text")
        parts = ["%s's page said %r" % (sender.label, alert) if alert else "%s's page showed no error" % sender.label]
        try:
            items = receiver.call("clipboard_history")
            items = items.get("items", []) if isinstance(items, dict) else items
            got = any(isinstance(item, dict) and item.get("text") == text for item in items)
            parts.append("%s's node %s it" % (receiver.label, "recorded" if got else "did not record"))
        except RoundFailed as e:
            parts.append(str(e))
        parts.append("%s's CLIPBOARD holds %r" % (receiver.label, receiver.remote.clip_get()))
        return "; ".join(parts)

    def drop(self, sender, receiver, made, files, folder=None):
        """Files made here (under `made`), dragged from another client onto
        the sender's drop zone of the receiver, or their `folder`; the
        receiver saves each one equal."""
        sources = {rel: make_file(os.path.join(made, rel), size) for rel, size in files}
        dropped = [os.path.join(made, folder)] if folder else list(sources.values())
        self.click_drop(sender, dropped)
        self.expect_received(receiver, sources)

    def click_drop(self, sender, paths):
        if not self.wait(lambda: sender.remote.drop(paths, "push button", "choose files"), 30):
            self.dump_tree(sender)
            raise RoundFailed("%s: no drop zone to drop onto" % sender.label)

    def expect_received(self, receiver, sources, timeout=60):
        """The receiver's finished transfer that saved exactly these files
        (by their paths under its download folder), each b3sum-equal."""
        want = sorted(sources)

        def arrived():
            for record in receiver.history():
                if record["direction"] != "receive" or record["status"] != "done":
                    continue
                got = sorted(os.path.relpath(f["path"], receiver.downloads) for f in record["files"])
                if got == want:
                    return record
            return None

        record = self.need("%s: the files did not arrive: %s" % (receiver.label, ", ".join(want)), arrived, timeout)
        for f in record["files"]:
            rel = os.path.relpath(f["path"], receiver.downloads)
            if b3(f["path"]) != b3(sources[rel]):
                raise RoundFailed("%s: %s differs from what was sent" % (receiver.label, rel))
            self.files_checked += 1
        for f in record["files"]:
            with contextlib.suppress(OSError):
                os.remove(f["path"])
        return record

    def ask(self, asker, sender):
        """The asker sets the sender's clipboard to Ask; the sender sends
        twice. The first prompt stays up for a quiet gap, then Allow: the
        text arrives. The second is answered Deny: nothing arrives and the
        sender is told."""
        self.click(asker, "radio button", "Ask", ("panel", "Clipboard"))
        self.need("%s: the grant did not become ask" % asker.label,
                  lambda: next(d for d in asker.call("get_state")["devices"]
                               if d["info"]["device_id"] == sender.device_id)["grants"]["clipboard"] == "ask", 10)
        prompt = ("alert", "%s wants to use “Clipboard”" % sender.device_name)

        def allow():
            self.need("%s: no Ask prompt" % asker.label, lambda: asker.remote.find(*prompt))
            self.quiet()
            self.step_name = "ask prompt: allow, then deny"
            self.click(asker, "push button", "Allow this time", prompt)
        allowed = self.clipboard(sender, asker, answer=allow)
        text = "soak round %d denied %s" % (self.round, os.urandom(6).hex())
        self.need("%s: the clipboard does not take the text" % sender.label, lambda: sender.remote.clip_set(text), 20)
        self.click(sender, "push button", "Send clipboard")
        self.need("%s: no Ask prompt" % asker.label, lambda: asker.remote.find(*prompt))
        self.click(asker, "push button", "Deny", prompt)
        self.need("%s: not told of the refusal" % sender.label,
                  lambda: sender.remote.shows("declined “Clipboard”"), 20)
        if asker.remote.clip_get() != allowed:
            raise RoundFailed("%s: the denied clipboard arrived all the same" % asker.label)

    def start_big(self, sender, receiver, folder, name):
        """A big file dropped; once the receiver holds a few MiB of it."""
        source = make_file(os.path.join(folder, name), BIG)
        self.click_drop(sender, [source])
        self.need("%s: the big transfer did not start" % receiver.label,
                  lambda: folder_bytes(receiver.partial) > 4 * MIB, 60)
        return {name: source}

    def close_while_receiving(self, sender, receiver, folder):
        """The receiver's window closed (Alt+F4) while the file comes; it
        arrives all the same, and a second start brings the window back."""
        sources = self.start_big(sender, receiver, folder, "r%d-closed.bin" % self.round)
        self.need("%s: the window manager did not take the keys" % receiver.label,
                  lambda: receiver.remote.close_window(), 10)
        self.need("%s: the window is still listed after closing" % receiver.label,
                  lambda: not receiver.remote.listed(), 10)
        self.expect_received(receiver, sources, 120)
        again = receiver.remote.again([])
        if again["code"] != 0:
            raise RoundFailed("%s: the second start ended with %s: %s" % (receiver.label, again["code"],
                                                                         again["output"]))
        self.need("%s: the second start did not bring the window back" % receiver.label,
                  lambda: receiver.remote.listed(), 20)

    def kill_during_transfer(self, sender, victim, folder):
        """The receiving peer killed with SIGKILL halfway through; started
        again, it finishes the file, equal."""
        sources = self.start_big(sender, victim, folder, "r%d-killed.bin" % self.round)
        self.intended.add(victim.label)
        victim.remote.kill(signal.SIGKILL)
        if not wait_until(lambda: not victim.remote.listed(), 10):
            raise RoundFailed("%s: the killed program's window is still listed" % victim.label)
        victim.start()
        self.intended.discard(victim.label)
        self.need("%s: the window is not listed after the new start" % victim.label,
                  lambda: victim.remote.listed(), 60)
        record = self.expect_received(victim, sources, 180)
        log("round %d: the killed side resumed at %d of %d bytes" % (self.round, record.get("resumed_bytes", 0),
                                                                    record["bytes"]))
        self.open_device(victim, sender)

    def remove(self, side, other):
        """Remove device on the device's page, confirmed; the pairing goes
        from trusted-devices.json."""
        if not side.remote.find("push button", "Remove device"):
            self.open_device(side, other)
        self.click(side, "push button", "Remove device")
        self.click(side, "push button", "Remove device", ("alert", "Remove device"))
        self.need("%s: trusted-devices.json still holds %s after removal" % (side.label, other.label),
                  lambda: not side.trusts(other.device_id), 20)

    # Ending.

    def close(self):
        self.step_name = "end"
        codes = {}
        for side in self.sides:
            with contextlib.suppress(Exception):
                codes[side.label] = side.remote.stop()
        for side in self.sides:
            side.remote.close()
        if self.link:
            self.link.close()
        for side in self.sides:
            number = side.remote.display.lstrip(":")
            for path in ("/tmp/.X%s-lock" % number, "/tmp/.X11-unix/X%s" % number):
                if os.path.exists(path):
                    log("left behind by the X server of %s: %s" % (side.label, path))
        for side, code in codes.items():
            if code not in (0, None):
                log("%s: the program ended with %s on SIGINT" % (side, code))
        shutil.rmtree(self.scratch, ignore_errors=True)

    def summary(self):
        took = time.monotonic() - self.started
        per_round = sum(self.durations) / len(self.durations) if self.durations else 0
        log("%d rounds done in %.0f s (%.0f s a round): %d passed, %d failed; %d crashes; %d files checked "
            "b3sum-equal" % (self.passed + self.failed, took, per_round, self.passed, self.failed,
                             len(self.crashes), self.files_checked))
        for n, label, step, code in self.crashes:
            log("crash: round %d, %s, during %r, %s" % (n, label, step, SIGNALS.get(-code, code) if code else code))
        return 0 if self.failed == 0 and not self.crashes else 1


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    program, minutes, out = os.path.abspath(sys.argv[1]), float(sys.argv[2]), os.path.abspath(sys.argv[3])
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    # A stop from outside still tidies away the namespaces and the displays.
    def stopped(number, frame):
        raise SystemExit(128 + number)
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, stopped)
    raise SystemExit(Soak(program, minutes, out).run())

if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "--host":
        serve_host(*sys.argv[2:6])
    else:
        main()
