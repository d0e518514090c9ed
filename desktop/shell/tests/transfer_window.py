"""What the window tests of sending and receiving share: files to send, the
nodes' transfer history, and the dock's rows and close button.

    from transfer_window import clear_dock, dock, history, make_files, record
"""
import os

from window_harness import wait_for


def make_files(folder, sizes):
    """Files of random bytes (nothing for compression to shorten), by name
    (a path below `folder`) and size; their paths."""
    paths = []
    for name, size in sizes:
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            for left in range(size, 0, -(1 << 20)):
                f.write(os.urandom(min(left, 1 << 20)))
        paths.append(path)
    return paths


def history(call):
    """A node's transfer history, newest first, through `call` (PairedWindow.call or .peer_call)."""
    return call("transfer_history", {"limit": 100}).get("ok", [])


def record(call, pred, timeout=60):
    """The newest history record of that node that `pred` accepts, once there is one."""
    return wait_for(lambda: next((r for r in history(call) if pred(r)), None), timeout, 0.2)


# The dock's rows as the user reads them: pct is None while the node has not
# started the transfer, and for a finished or failed row; `said` is a failed
# row's sentence.
DOCK_ROWS = ("return [...document.querySelectorAll('.dock-row')].map((r) => ({"
             " status: ['active', 'done', 'failed'].find((s) => r.classList.contains(s)),"
             " name: r.querySelector('.dock-name').textContent,"
             " numbers: r.querySelector('.dock-numbers').textContent,"
             " pct: r.querySelector('.dock-pct')?.textContent ?? null,"
             " error: r.querySelector('.dock-error')?.textContent ?? null,"
             " said: r.querySelector('.dock-error .failure-text')?.textContent ?? null}))")


def dock(window):
    return window.run(DOCK_ROWS)


def clear_dock(window):
    """The dock's close button: the finished rows go."""
    window.run("document.querySelector('.dock-head button[aria-label=\"Close\"]')?.click();")
    return window.wait_for("!document.querySelector('.dock-row:not(.active)')", 10)
