#!/usr/bin/python3
"""What the real window says of a transfer is what happens, with a paired
peer agent, in this order: a folder dropped on the window waits for the
peer's consent with no word of success, then goes; the window's consent
prompt for the peer's folder says what comes; both sides name a folder
transfer alike; a transfer whose peer stops moving waits for it without a
rate or time left, and goes on when it moves again. A send that fails (a
file gone, a grant the peer refused, the peer's disk full, the peer gone)
is told once, where the person looks: one sentence in its dock row naming
the file or the device and what to do, the back end's text behind
Details, no toast beside it and no desktop notification while the window
has the focus. The peer's download folder is a small file system of its
own, so that its disk fills.

  ui_window_transfers_test.py IPC_CLIENT_PY
"""
import json
import os
import shlex
import signal
import subprocess
import sys
import threading
import time

from transfer_window import clear_dock, dock, make_files, record
from window_harness import PROGRAM, Display, PairedWindow, check, finish, limit_udp, nav, run_cases, scratch, wait_for

IPC_CLIENT = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.dirname(IPC_CLIENT))
import ipc_client as ipc  # noqa: E402

# The UI's own texts (English).
DONE = "Done · integrity verified"
GONE = "%s is no longer there. It may have been moved or deleted."
NOT_ALLOWED = "%s has not allowed \u201cReceive files\u201d. On %s, allow it under Permissions."
ROOM = ("%s does not have room for ", "%s's disk is full. Free some space on it and try again.")
UNREACHABLE = "%s is not reachable. It may be off or on another network."
# The size of the peer's download folder: the stall's 40 MiB fit, the disk's 16 MiB then do not.
PEER_DISK_MIB = 48
WAITING_FOR = "Waiting for approval on %s…"
RECONNECTING = "Reconnecting"
CONNECTING = "Connecting"
SENDS = "Sending"
DROPPED = "Sending %d files to %s…"
FOLDER_FILES = [("doc1.pdf", 9000), ("doc2.pdf", 9000), ("photo.jpg", 20000), ("a/b.txt", 100), ("a/c.txt", 100),
                ("sub/deep/x.bin", 30000), ("sub/notes.txt", 500)]

# What the page showed and when: every toast and every state of every dock
# row the moment it first appeared, polled every 50 ms from inside the page.
RECORDER = """
if (window.__seen) { window.__seen.length = 0; return; }
window.__seen = [];
const known = new Set();
setInterval(() => {
  // One time for the whole look: what one look finds appeared together.
  const at = performance.now();
  const note = (key, entry) => {
    if (known.has(key)) return;
    known.add(key);
    window.__seen.push({ at, ...entry });
  };
  for (const t of document.querySelectorAll('.toast')) {
    note('toast ' + t.textContent, { kind: 'toast', error: t.classList.contains('error'), text: t.textContent });
  }
  for (const r of document.querySelectorAll('.dock-row')) {
    const started = r.querySelector('.dock-pct') !== null || r.classList.contains('done');
    const state = ['active', 'done', 'failed'].find((s) => r.classList.contains(s));
    note('row ' + r.querySelector('.dock-name').textContent + state + started,
      { kind: 'row', name: r.querySelector('.dock-name').textContent, state, started,
        numbers: r.querySelector('.dock-numbers').textContent });
  }
}, 50);
"""


def seen(window):
    return window.run("return window.__seen ?? []")


def error_toasts(window):
    return [e for e in seen(window) if e["kind"] == "toast" and e["error"]]


def notices(display):
    """How many desktop notifications the notification server has had: shown, waiting or gone to its history."""
    counts = [subprocess.run(["dunstctl", "count", which], env=display.env, capture_output=True, text=True).stdout
              for which in ("displayed", "waiting", "history")]
    return sum(int(c.strip() or "0") for c in counts)


# The failed dock rows as the user reads them: the sentence, the back end's
# text behind Details, and whether the row offers Retry.
FAILED_ROWS = ("return [...document.querySelectorAll('.dock-row.failed')].map((r) => ({"
               " name: r.querySelector('.dock-name').textContent,"
               " said: r.querySelector('.failure-text')?.textContent ?? null,"
               " detail: r.querySelector('.failure-detail code')?.textContent ?? null,"
               " bar: r.querySelector('.dock-bar > span').style.transform,"
               " retry: r.querySelector('.dock-retry') !== null}))")


def told_once(pw, display, what, before, timeout=30):
    """The one failed row of a send, once it is there; checks that it is told
    once, where the person looks: a sentence (not the back end's chain) and
    Details, no error toast beside it, no desktop notification while the
    window has the focus. The row, or None."""
    w = pw.window
    failed = w.wait_for("document.querySelector('.dock-row.failed .failure-text')", timeout)
    rows = w.run(FAILED_ROWS)
    check(what + ": one failed row", failed and len(rows) == 1, rows)
    row = rows[0] if rows else None
    check(what + ": the row says it in words, the back end's text behind Details",
          row is not None and row["said"] and row["detail"] and row["said"] != row["detail"]
          and not any(mark in row["said"] for mark in ("peer error", "io: ", "session: ", "transport: ")), row)
    # The toast a failure used to raise came a render after the row.
    time.sleep(2)
    check(what + ": no error toast beside it", error_toasts(w) == [], seen(w))
    check(what + ": the window had the focus", display.active_title() == "Vantler Hub", display.active_title())
    check(what + ": no desktop notification while it has", notices(display) == before, notices(display))
    return row


def open_details(window):
    window.run("document.querySelector('.dock-row.failed .failure-detail')?.setAttribute('open', '');")


def success_toasts(window):
    """The toasts that say files go or went (a device coming online says something else)."""
    return [e for e in seen(window) if e["kind"] == "toast" and not e["error"] and SENDS in e["text"]]


def drop_on_window(display, window, paths):
    """Drops the paths anywhere on the window, as a file manager does: with
    one paired device, that device is where they go."""
    middle = window.run("const k = window.devicePixelRatio || 1; return [innerWidth * k / 2, innerHeight * k / 2];")
    display.drag_files(paths, [(int(middle[0]), int(middle[1]))])


def history_title(pw, direction):
    """The title the window's history page gives the last transfer of this
    direction that ended well, and all the page's rows."""
    came = record(pw.call, lambda r: r["direction"] == direction and r["status"] == "done")
    w = pw.window
    w.run("%s.click();" % nav("History"))
    w.wait_for("document.querySelectorAll('.hist-row').length > 0", 30)
    time.sleep(1)  # the page reloads 400 ms after the last transfer event
    rows = w.run("return [...document.querySelectorAll('.hist-row')].map((r) => ({id: r.dataset.histRow,"
                 " title: r.querySelector('.hist-title').textContent}))")
    return next((r["title"] for r in rows if came and r["id"] == came["id"]), None), rows


class PeerUser:
    """The peer's user, answering its agent's prompts through the local API."""

    def __init__(self, pw):
        self.requests = ipc.Requests(ipc.connect(ipc.socket_path(pw.peer_env["VHB_HOME"], pw.peer_env["XDG_RUNTIME_DIR"]),
                                                 ipc.token_of(pw.peer_env["VHB_HOME"])))
        self.requests.call("subscribe")

    def asked(self, timeout=30):
        return self.requests.push(lambda p: p["type"] == "consent-request", timeout)

    def answer(self, ask, accept):
        return self.requests.call("respond_consent", {"id": ask["payload"]["id"], "accept": accept})

    def close(self):
        self.requests.conn.sock.close()


def case_folder_send(pw, display, folder):
    """A folder dropped on the window waits for the peer's consent: the dock
    says so and nothing says it went; then it goes, and the dock, this
    window's history and the peer's history name it alike."""
    w = pw.window
    project = os.path.join(folder, "out", "Project")
    make_files(project, FOLDER_FILES)
    granted = pw.peer_call("set_grant", {"device": pw.id, "cap": "file_transfer", "grant": "ask"})
    check("folder send: the peer asks before it takes files", "ok" in granted, granted)
    user = PeerUser(pw)
    try:
        w.run(RECORDER)
        drop_on_window(display, w, [project])
        ask = user.asked()
        check("folder send: the peer is asked", ask is not None and ask["payload"]["capability"] == "file_transfer", ask)
        waiting = WAITING_FOR % pw.peer_name
        shown = w.wait_for("[...document.querySelectorAll('.dock-row.active .dock-numbers')]"
                           ".some((e) => e.textContent === %s)" % json.dumps(waiting), 10)
        check("folder send: the dock waits for the peer's approval", shown, dock(w))
        rows = dock(w)
        check("folder send: the waiting row names the folder and shows no numbers",
              [(r["name"], r["pct"]) for r in rows] == [("↑ Project", None)], rows)
        time.sleep(3)
        w.screenshot("transfers_waiting_approval.png")
        check("folder send: no word of success while the peer has not taken it", success_toasts(w) == [], seen(w))
        if ask:
            user.answer(ask, True)
        done = w.wait_for("[...document.querySelectorAll('.dock-row.done .dock-numbers')]"
                          ".some((e) => e.textContent.endsWith(%s))" % json.dumps(DONE), 60)
        check("folder send: the dock says " + DONE, done, dock(w))
        rows = dock(w)
        check("folder send: the dock names the folder and its other files", rows and rows[0]["name"] == "↑ Project +6 more",
              rows)
        w.screenshot("transfers_folder_sent.png")
        log = seen(w)
        started = min((e["at"] for e in log if e["kind"] == "row" and e["started"]), default=None)
        said = success_toasts(w)
        check("folder send: the window says it sends only once the transfer has started",
              started is not None and said and all(e["at"] >= started for e in said), log)
        check("folder send: it counts the folder's files", [e["text"] for e in said] == [DROPPED % (7, pw.peer_name)],
              said)
    finally:
        user.close()
    theirs = record(pw.peer_call, lambda r: r["direction"] == "receive" and r["status"] == "done")
    check("folder send: the peer's history begins with the folder",
          theirs is not None and theirs["file_count"] == 7 and theirs["files"][0]["name"].split("/")[0] == "Project",
          theirs)
    title, rows = history_title(pw, "send")
    check("folder send: this window's history names it as the dock does", title == "Project+6 more", rows)
    w.screenshot("transfers_history_sent.png")
    pw.peer_call("set_grant", {"device": pw.id, "cap": "file_transfer", "grant": "allow"})


def case_folder_receive(pw, folder):
    """The window's consent prompt for the peer's folder says what comes: its
    name, its other files and its size; the dock and the history name it so."""
    w = pw.window
    clear_dock(w)
    w.run("%s.click();" % nav("History"))
    album = os.path.join(folder, "in", "Album")
    make_files(album, FOLDER_FILES)
    granted = pw.call("set_grant", {"device": pw.peer_id, "cap": "file_transfer", "grant": "ask"})
    check("folder receive: the window asks before it takes files", "ok" in granted, granted)
    outcome = {}
    sender = threading.Thread(target=lambda: outcome.update(pw.peer_call("send_files", {"device": pw.id,
                                                                                       "paths": [album]})))
    sender.start()
    try:
        title = "%s wants to use \u201cReceive files\u201d" % pw.peer_name
        shown = w.wait_for("document.querySelector('.modal h2')?.textContent === %s" % json.dumps(title), 30)
        check("folder receive: the window asks to receive files", shown,
              w.run("return document.querySelector('.modal')?.innerText ?? null"))
        detail = w.run("return document.querySelector('.consent-detail strong')?.textContent ?? null")
        total = sum(size for _, size in FOLDER_FILES)
        check("folder receive: the prompt names the folder, its other files and its size",
              detail == "Album +6 \u00b7 %.1f KB" % (total / 1024), detail)
        w.screenshot("transfers_consent_detail.png")
        allow = ("[...document.querySelectorAll('.modal button')].find((b) => b.textContent === 'Allow this time')")
        w.run("%s?.click();" % allow)
        done = w.wait_for("[...document.querySelectorAll('.dock-row.done .dock-name')]"
                          ".some((e) => e.textContent === '↓ Album +6 more')", 60)
        check("folder receive: the dock names the folder and its other files", done, dock(w))
        w.screenshot("transfers_folder_received.png")
    finally:
        sender.join(120)
    check("folder receive: the peer's send ended well", "ok" in outcome, outcome)
    title, rows = history_title(pw, "receive")
    check("folder receive: the history names it as the dock and the sender do", title == "Album+6 more", rows)
    w.screenshot("transfers_history_received.png")
    pw.call("set_grant", {"device": pw.peer_id, "cap": "file_transfer", "grant": "allow"})


def case_missing_file(pw, display, folder):
    """A dropped file that no longer exists: its row names the file and says
    what became of it, once; nothing says it went."""
    w = pw.window
    clear_dock(w)
    gone = os.path.join(folder, "gone", "report.pdf")
    display.activate()
    before = notices(display)
    w.run(RECORDER)
    drop_on_window(display, w, [gone])
    row = told_once(pw, display, "missing file", before)
    check("missing file: the row names the file and says what became of it",
          row and row["name"] == "↑ report.pdf" and row["said"] == GONE % "report.pdf"
          and "report.pdf" in row["detail"], row)
    check("missing file: the failed row shows no percentage and an empty bar",
          [(r["pct"], r["status"]) for r in dock(w)] == [(None, "failed")] and row and row["bar"] == "scaleX(0)", dock(w))
    check("missing file: the row offers Retry", row and row["retry"], row)
    open_details(w)
    w.screenshot("transfers_missing_file.png")
    check("missing file: nothing says it went", success_toasts(w) == [], seen(w))


def case_grant_refused(pw, display, folder):
    """The peer does not take files from this PC: the row says so and where
    to allow it, once."""
    w = pw.window
    clear_dock(w)
    refused = pw.peer_call("set_grant", {"device": pw.id, "cap": "file_transfer", "grant": "deny"})
    check("grant refused: the peer takes no files", "ok" in refused, refused)
    try:
        note = make_files(os.path.join(folder, "refused"), [("refused note.txt", 3000)])
        display.activate()
        before = notices(display)
        w.run(RECORDER)
        drop_on_window(display, w, note)
        row = told_once(pw, display, "grant refused", before)
        check("grant refused: the row names the device and where to allow it",
              row and row["said"] == NOT_ALLOWED % (pw.peer_name, pw.peer_name), row)
        open_details(w)
        w.screenshot("transfers_grant_refused.png")
        check("grant refused: nothing says it went", success_toasts(w) == [], seen(w))
    finally:
        pw.peer_call("set_grant", {"device": pw.id, "cap": "file_transfer", "grant": "allow"})


def case_disk_full(pw, display, folder):
    """More than the peer's disk holds: the row says the peer lacks room
    (the back end's text names it: a refusal with the room it needs, or a
    full disk), once."""
    w = pw.window
    clear_dock(w)
    big = make_files(os.path.join(folder, "full"), [("too big.bin", 16 << 20)])
    display.activate()
    before = notices(display)
    w.run(RECORDER)
    drop_on_window(display, w, big)
    row = told_once(pw, display, "disk full", before, timeout=150)
    about_room = row is not None and any(m in row["detail"] for m in ("No space left", "not enough space"))
    check("disk full: the back end's text names the peer's room", about_room, row)
    check("disk full: the row says the peer lacks room",
          row is not None and (row["said"].startswith(ROOM[0] % pw.peer_name) or row["said"] == ROOM[1] % pw.peer_name),
          row)
    check("disk full: the row offers Retry", row and row["retry"], row)
    open_details(w)
    w.screenshot("transfers_disk_full.png")
    check("disk full: nothing says it went", success_toasts(w) == [], seen(w))


def case_stall(pw, display, folder):
    """The peer stops moving mid-transfer: within seconds the row drops its
    rate and time left and waits for the device; once the peer moves again
    the transfer goes on and ends verified."""
    w = pw.window
    clear_dock(w)
    big = make_files(os.path.join(folder, "stall"), [("big.bin", 40 << 20)])
    check("stall: the peers' UDP is slowed", limit_udp("16mbit"), "tc failed")
    peer_pid = pw.peer.proc.pid
    stopped = False
    try:
        drop_on_window(display, w, big)
        moving = w.wait_for("[...document.querySelectorAll('.dock-row.active')].some((r) =>"
                            " parseInt(r.querySelector('.dock-pct')?.textContent ?? '0') >= 5"
                            " && r.querySelector('.dock-numbers').textContent.includes('/s'))", 60)
        check("stall: the transfer runs with a rate", moving, dock(w))
        w.screenshot("transfers_running.png")
        os.kill(peer_pid, signal.SIGSTOP)
        stopped = True
        halted = time.monotonic()
        waiting = w.wait_for("[...document.querySelectorAll('.dock-row.active .dock-numbers')].some((e) =>"
                             " e.textContent.endsWith(%s))" % json.dumps(RECONNECTING), 15)
        waited = time.monotonic() - halted
        rows = dock(w)
        check("stall: the still row waits for the device", waiting, rows)
        check("stall: it shows no rate and no time left",
              waiting and not any("/s" in r["numbers"] or r["numbers"].rstrip().endswith("s") and
                                  not r["numbers"].endswith(RECONNECTING) for r in rows), rows)
        check("stall: not before the bytes had stood still a while", waited >= 2.5, waited)
        w.screenshot("transfers_stalled.png")
        time.sleep(2)
        os.kill(peer_pid, signal.SIGCONT)
        stopped = False
        resumed = w.wait_for("[...document.querySelectorAll('.dock-row')].some((r) => r.classList.contains('done') ||"
                             " r.querySelector('.dock-numbers').textContent.includes('/s'))", 60)
        check("stall: once the peer moves, the rate comes back", resumed, dock(w))
        done = w.wait_for("[...document.querySelectorAll('.dock-row.done .dock-numbers')]"
                          ".some((e) => e.textContent.endsWith(%s))" % json.dumps(DONE), 120)
        check("stall: the transfer ends verified", done, dock(w))
        w.screenshot("transfers_resumed_done.png")
    finally:
        if stopped:
            os.kill(peer_pid, signal.SIGCONT)
        subprocess.run(["tc", "qdisc", "del", "dev", "lo", "root"], capture_output=True)


def case_peer_gone(pw, display, folder):
    """A send to a peer that has gone: the dock says the window is trying,
    then the reason it failed; nothing says it went."""
    w = pw.window
    clear_dock(w)
    pw.peer.stop()
    offline = w.wait_for("[...document.querySelectorAll('.nav-item.device')].every((e) =>"
                         " !e.textContent.includes('Connected'))", 60)
    check("peer gone: the window sees the peer go", offline,
          w.run("return document.querySelector('.sidebar').innerText"))
    note = make_files(os.path.join(folder, "late"), [("late note.txt", 2000)])
    display.activate()
    before = notices(display)
    w.run(RECORDER)
    drop_on_window(display, w, note)
    trying = w.wait_for("document.querySelector('.dock-row.active.waiting .dock-name')?.textContent === '↑ late note.txt'",
                        10)
    rows = dock(w)
    check("peer gone: the dock shows the window connecting for the send, without numbers",
          trying and rows[0]["pct"] is None and rows[0]["numbers"] == CONNECTING, rows)
    w.screenshot("transfers_connecting.png")
    row = told_once(pw, display, "peer gone", before, timeout=150)
    check("peer gone: the row says the device is not reachable", row and row["said"] == UNREACHABLE % pw.peer_name, row)
    open_details(w)
    w.screenshot("transfers_failed_reason.png")
    check("peer gone: nothing says it went", success_toasts(w) == [], seen(w))


def small_disk_agent(folder):
    """A program that starts the peer agent with its download folder on a
    file system of PEER_DISK_MIB of its own (a mount namespace of its own
    inside the test's)."""
    path = os.path.join(folder, "small-disk-agent")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nmkdir -p \"$HOME/Downloads\"\n"
                "exec unshare --mount /bin/sh -c 'mount -t tmpfs -o size=%dm tmpfs \"$HOME/Downloads\""
                " && exec \"$0\" --agent' %s\n" % (PEER_DISK_MIB, shlex.quote(PROGRAM)))
    os.chmod(path, 0o755)
    return path


def main():
    folder = scratch("transfers-")
    with Display() as display:
        check("a desktop notification server runs", display.show_notifications())
        with PairedWindow(display, IPC_CLIENT, "ui_transfers", peer_program=small_disk_agent(folder)) as pw:
            devices = pw.call("get_state").get("ok", {}).get("devices", [])
            pw.peer_name = next((d["display_name"] for d in devices if d["info"]["device_id"] == pw.peer_id), "")
            run_cases(lambda: case_folder_send(pw, display, folder),
                      lambda: case_folder_receive(pw, folder),
                      lambda: case_missing_file(pw, display, folder),
                      lambda: case_stall(pw, display, folder),
                      lambda: case_grant_refused(pw, display, folder),
                      lambda: case_disk_full(pw, display, folder),
                      lambda: case_peer_gone(pw, display, folder))
            code = pw.close()
            check("closing quits with 0", code == 0, pw.window.output()[-2000:])
    finish()


if __name__ == "__main__":
    main()
