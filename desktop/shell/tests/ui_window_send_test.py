#!/usr/bin/python3
"""Sending from the real window to a paired peer agent, the way a user
sends: files handed over by a later start of the program, two sends at
once and the cancel of one of them, files dragged from another program's
GTK window, Send again on the history page, and the global shortcut
recorded on the settings card. One window and one peer serve every case,
in this order; what arrived is checked with b3sum.

  ui_window_send_test.py IPC_CLIENT_PY
"""
import json
import os
import subprocess
import sys

from transfer_window import clear_dock, dock, history, make_files, record
from window_harness import TITLE, Display, PairedWindow, Program, check, finish, limit_udp, nav, scratch, wait_for

IPC_CLIENT = os.path.abspath(sys.argv[1])
SHELL_TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shell", "tests")
DRAG_SOURCE = os.path.join(SHELL_TESTS, "gtk_drag_source.py")
GRAB_HOLDER = os.path.join(SHELL_TESTS, "grab_holder.py")

# The UI's own texts (English).
DONE = "Done · integrity verified"
DONE_ROWS = ("[...document.querySelectorAll('.dock-row.done .dock-numbers')]"
             ".filter((e) => e.textContent.endsWith(%s)).length" % json.dumps(DONE))
DONE_ROWS_SINCE = DONE_ROWS + " > %d"
TAKEN = "Another app already uses this shortcut. Choose a different combination."
DIALOG = "document.querySelector('.modal')"
DIALOG_TITLE = "document.querySelector('.modal h2')?.textContent"


def b3(path):
    return subprocess.run(["b3sum", "--no-names", path], capture_output=True, text=True).stdout.strip()


def known_records(pw):
    """The ids of every history record of both nodes so far."""
    return {r["id"] for r in history(pw.call) + history(pw.peer_call)}


def sent(pw, sources, known=(), timeout=60):
    """The window's record of a send of exactly these files, once it has ended; none of the `known` records."""
    want = sorted(sources)
    return record(pw.call, lambda r: r["direction"] == "send" and r["id"] not in known
                  and sorted(f["path"] for f in r["files"]) == want, timeout)


def check_arrived(name, pw, sources, known=()):
    """The window sent these files in one transfer and the peer saved the same
    bytes under the same transfer id (the same files always make the same id)."""
    ours = sent(pw, sources, known)
    theirs = ours and record(pw.peer_call, lambda r: r["direction"] == "receive" and r["id"] not in known
                             and r["transfer_id"] == ours["transfer_id"])
    saved = sorted(b3(f["path"]) for f in theirs["files"]) if theirs else None
    return check(name, ours is not None and ours["status"] == "done" and theirs is not None
                 and theirs["status"] == "done" and saved == sorted(b3(p) for p in sources), (ours, theirs))


def second_start(pw, paths):
    """A later start of the program with --send: it hands the paths to the running one and ends."""
    later = Program(["--send"] + paths, pw.env)
    return later.proc.wait(60) == 0 or later.text()


def send_from_dialog(pw, display, count):
    """The quick-send dialog of `count` files is up, the window in front with
    the send button focused: Enter sends."""
    window = pw.window
    shown = window.wait_for("%s === 'Send %d %s'" % (DIALOG_TITLE, count, "file" if count == 1 else "files"), 30)
    front = wait_for(lambda: display.active_title() == TITLE, 10)
    focused = window.wait_for("document.activeElement?.textContent === 'Send to %s'" % pw.peer_name, 10)
    if shown and front and focused:
        display.press_keys(["Return"])
    return shown and front and focused and window.wait_for("!%s" % DIALOG, 10)


def case_second_start(pw, display, folder):
    """Files handed over by a second start go through the dialog and arrive."""
    paths = make_files(folder, [("first report.pdf", 300_000), ("b.bin", 200_000)])
    check("second start: it hands over and ends", second_start(pw, paths) is True)
    window = pw.window
    listed = window.wait_for("[...document.querySelectorAll('.qs-file-name')].map((e) => e.textContent).join('|') === %s"
                             % json.dumps("first report.pdf|b.bin"), 30)
    check("second start: the dialog lists both files", listed, window.run("return document.body.innerText"))
    window.screenshot("send_dialog.png")
    check("second start: Enter sends", send_from_dialog(pw, display, 2))
    done = window.wait_for("[...document.querySelectorAll('.dock-row.done .dock-numbers')]"
                           ".some((e) => e.textContent.endsWith(%s))" % json.dumps(DONE), 60)
    check("second start: the dock says " + DONE, done, dock(window))
    window.screenshot("send_dock_done.png")
    check_arrived("second start: both files arrive", pw, paths)
    return paths


def case_cancel_older(pw, display, folder):
    """Two sends run at once; Cancel on the older row stops that one alone."""
    window = pw.window
    clear_dock(window)
    older, newer = make_files(folder, [("older.bin", 64 << 20), ("newer.bin", 8 << 20)])
    check("cancel: the peers' UDP is slowed", limit_udp("16mbit"), "tc failed")
    try:
        for path in (older, newer):
            name = os.path.basename(path)
            check("cancel: %s handed over" % name, second_start(pw, [path]) is True)
            check("cancel: %s sent from the dialog" % name, send_from_dialog(pw, display, 1))
            # Its row shows at once; it runs once it has a percentage.
            check("cancel: %s runs" % name, window.wait_for(
                "[...document.querySelectorAll('.dock-row.active')].some((r) => r.querySelector('.dock-pct')"
                " && r.querySelector('.dock-name').textContent === %s)" % json.dumps("↑ " + name), 30), dock(window))
        rows = dock(window)
        check("cancel: both rows are active, the newer on top",
              [(r["status"], r["name"]) for r in rows] == [("active", "↑ newer.bin"), ("active", "↑ older.bin")], rows)
        window.screenshot("send_dock_two.png")
        cancel = ("[...document.querySelectorAll('.dock-row')].find((r) => r.querySelector('.dock-name').textContent"
                  " === '↑ older.bin')?.querySelector('button[aria-label=\"Cancel transfer\"]')")
        at = window.on_screen(cancel)
        check("cancel: the older row has a cancel button", at is not None)
        if at:
            display.click(*at)
        ended = window.wait_for("document.querySelectorAll('.dock-row.active').length === 0", 120)
        rows = dock(window)
        check("cancel: the older row failed, the newer finished",
              ended and [r["status"] for r in rows] == ["done", "failed"] and rows[0]["numbers"].endswith(DONE), rows)
        check("cancel: the failed row says why, in words",
              rows[-1]["said"] == "The transfer with %s was cancelled." % pw.peer_name if rows else False, rows)
        window.screenshot("send_dock_cancelled.png")
    finally:
        subprocess.run(["tc", "qdisc", "del", "dev", "lo", "root"], capture_output=True)
    check_arrived("cancel: the newer file arrives", pw, [newer])
    ours = sent(pw, [older])
    # A send that ends unfinished keeps the caller's id; the peer knows only the transfer's own.
    theirs = record(pw.peer_call, lambda r: r["direction"] == "receive" and [f["name"] for f in r["files"]] == ["older.bin"])
    check("cancel: our history has the older one cancelled", ours is not None and ours["status"] == "cancelled", ours)
    check("cancel: the peer's history has it ended unfinished, nothing saved",
          theirs is not None and theirs["status"] == "failed" and all(f["path"] == "" for f in theirs["files"]), theirs)


def case_drag(pw, display, folder):
    """Two files dragged from another program's GTK window onto the peer's tile arrive."""
    paths = make_files(folder, [("holiday photo.jpg", 400_000), ("notes.txt", 50_000)])
    window = pw.window
    source = Program([DRAG_SOURCE] + paths, display.env, program="/usr/bin/python3")
    try:
        ready = source.wait_line(r"^ready ")
        placed = ready and wait_for(lambda: display.window_origin("Drag source"), 10)
        check("drag: the source window is up", placed, source.text())
        if not placed:
            return
        (x, y), (w, h) = placed, (int(v) for v in ready[1].split()[1:])
        display.move_pointer(x + w // 2, y + h // 2)
        display.mouse_button(True)
        # GTK starts the drag once the held pointer has gone past its threshold.
        for step in range(1, 6):
            display.move_pointer(x + w // 2 + 6 * step, y + h // 2 + 4 * step)
        middle = window.on_screen("document.querySelector('#main')")
        tile = "document.querySelector('.drop-tiles [data-drop-device=%s]')" % json.dumps(pw.peer_id)
        # Each move over the window is one position for it; the overlay shows once the paths have come.
        shown = wait_for(lambda: display.move_pointer(middle[0] + 1, middle[1]) or
                         display.move_pointer(*middle) or window.wait_for(tile, 0.5), 20)
        check("drag: the overlay shows the peer's tile", shown, source.text())
        check("drag: it counts two files",
              window.wait_for("%s === 'Drop 2 files on a device to send'" % DIALOG_TITLE, 5),
              window.run("return %s" % DIALOG_TITLE))
        at = window.on_screen(tile) if shown else None
        if at:
            display.move_pointer(at[0] - 1, at[1])
            display.move_pointer(*at)
            window.screenshot("send_drop_overlay.png")
        # Rows of earlier sends leave by themselves a while after they end:
        # gone now, so that a row counted below is this send's.
        clear_dock(window)
        done_before = window.run("return %s" % DONE_ROWS)
        display.mouse_button(False)
        check("drag: the source saw the drag end", source.wait_line(r"^ended$", 20), source.text())
        check("drag: the overlay goes", window.wait_for("!%s" % tile, 10))
        # While the send runs the window says it sends; a send that was over
        # before the window heard it start says Done in its dock row instead.
        check("drag: the window says it sends, or that it is done",
              window.wait_for("document.body.innerText.includes(%s) || %s" % (json.dumps(
                  "Sending 2 files to %s…" % pw.peer_name), DONE_ROWS_SINCE % done_before), 10),
              dock(window))
        check_arrived("drag: both files arrive", pw, paths)
    finally:
        source.stop()
    check("drag: the window has the focus again", display.activate())


def case_history(pw, display, folder, first):
    """The history page lists what went and what came; Send again reaches the peer."""
    window = pw.window
    gift = make_files(folder, [("from the peer.txt", 10_000)])
    got = pw.peer_call("send_files", {"device": pw.id, "paths": gift})
    check("history: the peer sends a file", "ok" in got, got)
    came = record(pw.call, lambda r: r["direction"] == "receive" and r["status"] == "done"
                  and [f["name"] for f in r["files"]] == ["from the peer.txt"])
    check("history: it arrived", came is not None and b3(came["files"][0]["path"]) == b3(gift[0]), came)
    clear_dock(window)
    window.run("%s.click();" % nav("History"))
    went = sent(pw, first)
    rows = "[...document.querySelectorAll('.hist-row')]"
    listed = window.wait_for(
        "%s.some((r) => r.dataset.histRow === %s && r.querySelector('.hist-arrow.up'))"
        " && %s.some((r) => r.dataset.histRow === %s && r.querySelector('.hist-arrow.down'))"
        % (rows, json.dumps(went["id"] if went else ""), rows, json.dumps(came["id"] if came else "")), 30)
    check("history: the page lists the sent and the received transfer", listed,
          window.run("return document.querySelector('#main').innerText"))
    window.screenshot("send_history.png")
    known = known_records(pw)
    again = "document.querySelector('[data-hist-row=%s] button[title=\"Send again\"]')" % json.dumps(
        went["id"] if went else "")
    at = window.on_screen(again)
    check("history: the sent row offers Send again", at is not None, window.run("return %s?.outerHTML" % again))
    if at:
        display.click(*at)
    check_arrived("history: Send again reaches the peer", pw, first, known)


def card_keys(window):
    return window.run("return [...document.querySelectorAll('.recorder .keycap')].map((e) => e.textContent)")


def shell_prefs_file(pw):
    try:
        with open(os.path.join(pw.env["VHB_HOME"], "desktop-shell.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def start_recording(window):
    window.run("document.querySelector('.recorder').scrollIntoView({block: 'center'});")
    window.click(".recorder")
    return window.wait_for("document.querySelector('.recorder')?.textContent === 'Press the keys… (Esc to cancel)'", 10)


def case_shortcut(pw, display):
    """A shortcut recorded on the settings card is saved and works from
    anywhere; one that another program holds is refused on the card."""
    window = pw.window
    clear_dock(window)
    window.run("%s.click();" % nav("Settings"))
    check("shortcut: the card is shown", window.wait_for("document.querySelector('.recorder')", 20))
    check("shortcut: it records", start_recording(window))
    display.press_keys(["Control_L", "Alt_L", "k"])
    check("shortcut: the card shows Ctrl+Alt+K",
          window.wait_for("[...document.querySelectorAll('.recorder .keycap')].map((e) => e.textContent).join('+')"
                          " === 'Ctrl+Alt+K'", 10), card_keys(window))
    stored = wait_for(lambda: shell_prefs_file(pw).get("shortcut") == "Ctrl+Alt+K", 10)
    check("shortcut: desktop-shell.json has it", stored, shell_prefs_file(pw))
    prefs = window.invoke("shell_prefs").get("ok", {})
    check("shortcut: the shell has it registered", prefs.get("shortcut") == "Ctrl+Alt+K"
          and prefs.get("shortcut_active") is True, prefs)
    window.run("document.querySelector('.shell-card').scrollIntoView();")
    window.screenshot("send_shortcut_card.png")

    display.press_keys(["Control_L", "Alt_L", "k"])
    check("shortcut: a press opens the dialog for the clipboard",
          window.wait_for("%s === 'Send clipboard'" % DIALOG_TITLE, 20), window.run("return %s" % DIALOG_TITLE))
    check("shortcut: Enter would send it", window.wait_for(
        "document.activeElement?.textContent === 'Send to %s'" % pw.peer_name, 10),
          window.run("return document.activeElement?.outerHTML"))
    window.screenshot("send_shortcut_dialog.png")
    display.press_keys(["Escape"])
    check("shortcut: Escape closes it", window.wait_for("!%s" % DIALOG, 10))

    holder = subprocess.Popen(["/usr/bin/python3", GRAB_HOLDER, display.env["DISPLAY"], "j", "12"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        check("shortcut: another program holds Ctrl+Alt+J", holder.stdout.readline().strip() == "ready")
        check("shortcut: it records again", start_recording(window))
        # The held combination never reaches the window through the X server
        # (the holder's grab takes it), so the page is given the keys directly.
        window.driver.call("POST", "/actions", {"actions": [{"type": "key", "id": "keys", "actions": [
            {"type": "keyDown", "value": "\ue009"}, {"type": "keyDown", "value": "\ue00a"},
            {"type": "keyDown", "value": "j"}, {"type": "keyUp", "value": "j"},
            {"type": "keyUp", "value": "\ue00a"}, {"type": "keyUp", "value": "\ue009"}]}]})
        refused = window.wait_for("document.querySelector('.shell-card [role=alert]')?.textContent === %s"
                                  % json.dumps(TAKEN), 20)
        check("shortcut: the card says the combination is taken", refused,
              window.run("return document.querySelector('.shell-card').innerText"))
        window.screenshot("send_shortcut_taken.png")
        prefs = window.invoke("shell_prefs").get("ok", {})
        check("shortcut: Ctrl+Alt+K stays, registered", prefs.get("shortcut") == "Ctrl+Alt+K"
              and prefs.get("shortcut_active") is True and shell_prefs_file(pw).get("shortcut") == "Ctrl+Alt+K",
              prefs)
        check("shortcut: the card still shows Ctrl+Alt+K", card_keys(window) == ["Ctrl", "Alt", "K"],
              card_keys(window))
    finally:
        holder.stdin.close()
        holder.wait(10)


def main():
    folder = scratch("send-")
    with Display() as display:
        with PairedWindow(display, IPC_CLIENT, "ui_send") as pw:
            devices = pw.call("get_state").get("ok", {}).get("devices", [])
            pw.peer_name = next((d["display_name"] for d in devices if d["info"]["device_id"] == pw.peer_id), "")
            first = []
            for case in (lambda: first.extend(case_second_start(pw, display, folder)),
                         lambda: case_cancel_older(pw, display, folder),
                         lambda: case_drag(pw, display, folder),
                         lambda: case_history(pw, display, folder, first),
                         lambda: case_shortcut(pw, display)):
                try:
                    case()
                except Exception as e:  # one case's failure leaves the others to run
                    check("a case ran", False, repr(e))
            code = pw.close()
            check("closing quits with 0", code == 0, pw.window.output()[-2000:])
    finish()


if __name__ == "__main__":
    main()
