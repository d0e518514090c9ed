"""An X client that owns the CLIPBOARD selection with given targets.

Usage: clipboard_owner.py DISPLAY READY_FILE PLAN_FILE

PLAN_FILE is JSON: {"targets": {NAME: TARGET}, "mode": MODE}, where TARGET is
{"hex": DATA} (8-bit data), {"u32": [N, ...]} (32-bit items) or {"refuse": true}
(the request is refused). MODE "serve" answers requests, "silent" never
answers any, "no-targets" refuses TARGETS, "handoff" gives the selection to
a second window of its own after answering TARGETS. Writes READY_FILE once it owns the
selection and exits when it loses it or after 20 s.
"""
import json
import os
import sys
import time

from Xlib import X, Xatom
from Xlib.protocol import event

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "tests"))
from x_display import open_display  # noqa: E402


def main():
    name, ready, plan_file = sys.argv[1:4]
    with open(plan_file) as f:
        plan = json.load(f)
    d = open_display(name)
    w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    clipboard = d.intern_atom("CLIPBOARD")
    targets_atom = d.intern_atom("TARGETS")
    targets = {d.intern_atom(n): t for n, t in plan["targets"].items()}
    mode = plan.get("mode", "serve")
    w.set_selection_owner(clipboard, X.CurrentTime)
    d.sync()
    if d.get_selection_owner(clipboard) != w:
        sys.exit("did not get the selection")
    open(ready, "w").close()
    deadline = time.time() + 20
    while time.time() < deadline:
        if not d.pending_events():
            time.sleep(0.01)
            continue
        e = d.next_event()
        if e.type == X.SelectionClear:
            return
        if e.type != X.SelectionRequest or mode == "silent":
            continue
        prop = e.property if e.property != X.NONE else e.target
        answer = X.NONE
        if e.target == targets_atom and mode != "no-targets":
            e.requestor.change_property(prop, Xatom.ATOM, 32, [targets_atom] + list(targets))
            answer = prop
            if mode == "handoff":
                w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
                w.set_selection_owner(clipboard, X.CurrentTime)
        elif e.target in targets and not targets[e.target].get("refuse"):
            t = targets[e.target]
            if "u32" in t:
                e.requestor.change_property(prop, Xatom.CARDINAL, 32, t["u32"])
            else:
                e.requestor.change_property(prop, e.target, 8, bytes.fromhex(t["hex"]))
            answer = prop
        reply = event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                      target=e.target, property=answer)
        e.requestor.send_event(reply)
        d.flush()


main()
