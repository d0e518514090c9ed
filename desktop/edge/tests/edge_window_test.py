#!/usr/bin/python3
"""Screen-edge crossing between two desktops, each with its own display,
session bus and data folder, paired over loopback: A starts the crossing
from its window, the pointer pushed past A's right edge drives B's pointer,
typed keys reach B and no client of A, Scroll Lock brings the pointer home,
and B going away ends the crossing with its reason in A's "edge-state".

  edge_window_test.py IPC_CLIENT_PY
"""
import os
import sys
import threading
import time

from window_harness import SIDEBAR, Display, DrivenWindow, agent_call, check, finish, pair_agents, wait_for

IPC_CLIENT = os.path.abspath(sys.argv[1])
WIDTH, HEIGHT = 1280, 800


def call(env, method, params=None):
    return agent_call(IPC_CLIENT, env, method, params)


class Screen:
    """An X client of one display: the pointer, XTest input, and a focused
    window that records the keys it is given."""

    def __init__(self, name):
        from Xlib import X, display as xdisplay
        self.X = X
        self.d = xdisplay.Display(name)
        self.keys = []
        self._lock = threading.Lock()
        self._reader = xdisplay.Display(name)
        root = self._reader.screen().root
        self.window = root.create_window(10, 10, 300, 200, 0, X.CopyFromParent,
                                         event_mask=X.KeyPressMask | X.StructureNotifyMask | X.FocusChangeMask)
        self.window.set_wm_name("key recorder")
        self.window.map()
        self._reader.sync()
        self._stop = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while not self._stop:
            if not self._reader.pending_events():
                time.sleep(0.01)
                continue
            event = self._reader.next_event()
            if event.type == self.X.KeyPress:
                keysym = self._reader.keycode_to_keysym(event.detail, 0)
                with self._lock:
                    self.keys.append(self._reader.lookup_string(keysym) or str(keysym))

    def recorded(self):
        with self._lock:
            return "".join(self.keys)

    def focus_recorder(self):
        self.window.set_input_focus(self.X.RevertToParent, self.X.CurrentTime)
        self.d.sync()
        self._reader.sync()

    def pointer(self):
        at = self.d.screen().root.query_pointer()
        return at.root_x, at.root_y

    def move(self, x, y):
        from Xlib.ext import xtest
        xtest.fake_input(self.d, self.X.MotionNotify, x=x, y=y)
        self.d.sync()

    def tap(self, name):
        from Xlib import XK
        from Xlib.ext import xtest
        code = self.d.keysym_to_keycode(XK.string_to_keysym(name))
        xtest.fake_input(self.d, self.X.KeyPress, code)
        xtest.fake_input(self.d, self.X.KeyRelease, code)
        self.d.sync()

    def close(self):
        self._stop = True
        self._thread.join(5)
        self._reader.close()
        self.d.close()


def states(window):
    return window.run("return window.__edge || []")


def main():
    with Display(size="%dx%d" % (WIDTH, HEIGHT)) as display_a, Display(size="%dx%d" % (WIDTH, HEIGHT)) as display_b:
        with DrivenWindow(display_a, name="edge_a") as a, DrivenWindow(display_b, name="edge_b") as b:
            for name, window in (("A", a), ("B", b)):
                check(name + ": sidebar painted", window.wait_for(SIDEBAR, 60), window.output())
                check(name + ": hosted agent up",
                      wait_for(lambda: os.path.exists(os.path.join(window.env["VHB_HOME"], "agent.token")), 60))
            # The pairing itself is the peer client's; what matters here is
            # that both trust stores hold the other afterwards.
            pair_agents(IPC_CLIENT, a.env, b.env)
            ids = [call(w.env, "status") for w in (a, b)]
            if not check("both agents answer", all("ok" in i for i in ids), ids):
                finish()
            a_id, b_id = (i["ok"]["device_id"] for i in ids)
            for env, other in ((a.env, b_id), (b.env, a_id)):
                devices = call(env, "get_state").get("ok", {}).get("devices", [])
                check("paired: %s trusted" % other.split("-")[0],
                      any(d["info"]["device_id"] == other for d in devices), devices)
            granted = call(b.env, "set_grant", {"device": a_id, "cap": "remote_input", "grant": "allow"})
            check("B lets A drive its input", "ok" in granted, granted)

            screen_a, screen_b = Screen(display_a.env["DISPLAY"]), Screen(display_b.env["DISPLAY"])
            try:
                a.run("window.__edge = []; window.vhbShell.listen('edge-state', (s) => window.__edge.push(s));")
                screen_a.move(WIDTH // 4, HEIGHT // 2)
                # B's user is asked before A may drive its input: answer in B's window.
                result = {}
                starting = threading.Thread(target=lambda: result.update(
                    a.invoke("edge_start", {"device": b_id, "side": "right"})))
                starting.start()
                asked = b.wait_for("document.querySelector('.modal-actions .btn.primary') !== null", 60)
                check("B's window asks its user", asked)
                if asked:
                    b.screenshot("edge_b_consent.png")
                    b.click(".modal-actions .btn.primary")
                starting.join(90)
                check("edge_start from A's window", result.get("ok", {}).get("active") is True, result)

                b_before = screen_b.pointer()
                screen_a.move(WIDTH - 1, HEIGHT // 2)
                entered = wait_for(lambda: screen_b.pointer() != b_before and screen_b.pointer()[0] < 20, 20)
                check("pushing past A's right edge brings B's pointer in at its left edge", entered,
                      (b_before, screen_b.pointer()))
                check("A's pointer is parked at its centre",
                      wait_for(lambda: screen_a.pointer() == (WIDTH // 2, HEIGHT // 2), 10), screen_a.pointer())
                x0, y0 = screen_b.pointer()
                screen_a.move(WIDTH // 2 + 200, HEIGHT // 2 + 50)
                check("A's movement moves B's pointer by as much",
                      wait_for(lambda: screen_b.pointer() == (x0 + 200, y0 + 50), 20), (x0, y0, screen_b.pointer()))
                status = a.invoke("edge_status")
                check("the status reads remote", status.get("ok", {}).get("remote") is True, status)

                screen_a.focus_recorder()
                screen_b.focus_recorder()
                for key in "hi":
                    screen_a.tap(key)
                check("typed keys reach B", wait_for(lambda: screen_b.recorded() == "hi", 20), screen_b.recorded())
                time.sleep(0.5)
                check("no client of A sees them", screen_a.recorded() == "", screen_a.recorded())

                screen_a.tap("Scroll_Lock")
                check("Scroll Lock puts A's pointer at the centre",
                      wait_for(lambda: screen_a.pointer() == (WIDTH // 2, HEIGHT // 2), 10), screen_a.pointer())
                check("and the pointer is local again",
                      wait_for(lambda: a.invoke("edge_status").get("ok", {}).get("remote") is False, 10))
                screen_a.tap("j")
                check("keys are A's again", wait_for(lambda: screen_a.recorded() == "j", 10), screen_a.recorded())

                screen_a.move(WIDTH - 1, HEIGHT // 3)
                check("crossing again",
                      wait_for(lambda: a.invoke("edge_status").get("ok", {}).get("remote") is True, 20))
                display_a.screenshot("edge_a_crossed.png")
                code = b.close()
                check("B quits", code == 0, b.output())

                # An input session is found gone by its next send: the user
                # moving the mouse on.
                moves = iter(range(10**6))

                def ended():
                    step = next(moves)
                    screen_a.move(WIDTH // 2 + 10 + step % 20, HEIGHT // 2)
                    last = (states(a) or [None])[-1]
                    return last if last and not last["active"] and last["error"] else None
                last = wait_for(ended, 60, 0.25)
                check("B going away ends the crossing with its reason in A's edge-state", last, states(a))
                screen_a.tap("k")
                check("A has its keys back", wait_for(lambda: screen_a.recorded() == "jk", 10), screen_a.recorded())
            finally:
                screen_a.close()
                screen_b.close()
    finish()


if __name__ == "__main__":
    main()
