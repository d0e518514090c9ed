#!/usr/bin/python3
"""Files between the real window and a paired peer agent, driven through
WebDriver: the device page browses the peer's shared folder, downloads from
it and changes a grant; the peer's requests under grant "ask" wait for the
window's consent dialog, and remote input shows the live-use banner whose
Stop ends it; a folder chosen in the GTK file chooser is backed up to the
peer; the search page finds and downloads a file of the peer; snippets
travel both ways with "Sync now".

  ui_window_files_test.py IPC_CLIENT_PY
"""
import hashlib
import json
import os
import subprocess
import sys
import threading

from window_harness import Display, PairedWindow, button, check, finish, nav, wait_for

IPC_CLIENT = os.path.abspath(sys.argv[1])
# The page's own dialog has no title: the window manager names it after the program.


def b3sum(path):
    out = subprocess.run(["b3sum", "--no-names", path], capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else None


def write_files(root, files):
    """Writes {relative path: bytes} under `root`."""
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def noise(seed, size):
    """Bytes of `size` that differ per seed, so that no two files share a hash."""
    out = b""
    block = seed.encode()
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return out[:size]


class Background:
    """One local API call that waits (for a consent answer, say) on a thread of its own."""

    def __init__(self, call, method, params):
        self.reply = None
        self.thread = threading.Thread(target=lambda: setattr(self, "reply", call(method, params)), daemon=True)
        self.thread.start()

    def result(self, timeout=120):
        self.thread.join(timeout)
        return self.reply


class Page:
    """The window's page: clicks, texts and the toasts it shows."""

    def __init__(self, window):
        self.w = window

    def click(self, expression, timeout=30):
        """Clicks the element of `expression` once it is there and enabled."""
        ok = self.w.wait_for("(%s) && !(%s).disabled" % (expression, expression), timeout)
        if ok:
            self.w.run("(%s).scrollIntoView({block: 'center', behavior: 'instant'}); (%s).click();"
                       % (expression, expression))
        return ok

    def toasts(self):
        return self.w.run("return [...document.querySelectorAll('.toast .toast-text')].map((e) => e.textContent)")

    def toast(self, prefix, timeout=60):
        """The first toast that starts with `prefix`, once one shows."""
        return wait_for(lambda: next((t for t in self.toasts() if t.startswith(prefix)), None), timeout)

    def shot(self, expression, name):
        """Brings the element into view and takes a picture of the page."""
        self.w.run("const e = %s; if (e) e.scrollIntoView({block: 'center', behavior: 'instant'});" % expression)
        self.w.screenshot(name)


def within(css, text, tag="button"):
    """A page expression: the first `tag` inside `css` whose text is `text`."""
    return ("[...document.querySelectorAll(%s)].find((e) => e.textContent.trim() === %s)"
            % (json.dumps(css + " " + tag), json.dumps(text)))


def radio(group, label):
    """The option `label` of the radio group labelled `group`."""
    return ("[...document.querySelectorAll('[role=radiogroup][aria-label=%s] [role=radio]')]"
            ".find((e) => e.textContent.trim() === %s)" % (json.dumps(group), json.dumps(label)))


DIALOG = "document.querySelector('[role=alertdialog]')"
DIALOG_TITLE = "(document.querySelector('[role=alertdialog] h2') || {}).textContent"
BANNER = "[...document.querySelectorAll('.live-banner .live-line')]"


def grant_of(pw, device, cap):
    for d in pw.call("get_state").get("ok", {}).get("devices", []):
        if d["info"]["device_id"] == device:
            return d.get("grants", {}).get(cap)
    return None


def session_up(pw):
    """A session with the peer, as the pages that act only on connected devices
    need: the consent case ended the last one, and a look at the peer's folders
    brings one up again."""
    def connected():
        return any(d["info"]["device_id"] == pw.peer_id and d["state"] == "CONNECTED"
                   for d in pw.call("get_state").get("ok", {}).get("devices", []))
    return connected() or ("ok" in pw.call("browse", {"device": pw.peer_id}) and wait_for(connected, 30))


def open_device_page(pw, page):
    pw.window.run("document.querySelector('.nav-item.device').click();")
    return pw.window.wait_for("document.querySelector('.dev-page h1') !== null", 30)


def case_browse_and_grant(pw, page, peer_files):
    """The device page lists the peer's shared folder and downloads one of its
    files; a grant set in its permissions section is the one get_state reads."""
    w = pw.window
    check("device page shown", open_device_page(pw, page))
    check("browse: Open shared folders", page.click(button("Open shared folders")))
    docs = within(".files-browse", "Docs")
    check("browse: the peer's shared folder is listed", w.wait_for(docs, 60), page.toasts())
    page.click(docs)
    name = "quarterly-report.txt"
    download = "[...document.querySelectorAll('.files-browse .files-file')].find((e) => " \
               "e.querySelector('.files-name').textContent === %s)?.querySelector('button')" % json.dumps(name)
    check("browse: the folder's files are listed", w.wait_for(download, 30), page.toasts())
    page.shot(download, "files_browse.png")
    page.click(download)
    saved = page.toast("Saved: ")
    path = saved[len("Saved: "):] if saved else None
    check("browse: the download is saved", path and os.path.isfile(path), (saved, page.toasts()))
    check("browse: the saved file is the peer's (b3sum)", path and b3sum(path) == b3sum(peer_files[name]),
          (path, peer_files[name]))
    page.shot(download, "files_browse_saved.png")

    # The grants the consent case needs, set as a user does on this page.
    for cap, label in (("file_browser", "File browsing"), ("remote_input", "Remote input")):
        page.click(radio(label, "Ask"))
        check("grant: %s reads back as ask" % cap, wait_for(lambda: grant_of(pw, pw.peer_id, cap) == "ask", 30),
              grant_of(pw, pw.peer_id, cap))
        check("grant: the page marks %s as Ask" % cap,
              w.wait_for("(%s).getAttribute('aria-checked') === 'true'" % radio(label, "Ask"), 30))
    page.shot(radio("File browsing", "Ask"), "files_grants.png")


def answer_consent(pw, page, title, allow, shot):
    """Waits for the consent dialog with `title`, pictures it and answers it."""
    w = pw.window
    shown = w.wait_for("%s === %s" % (DIALOG_TITLE, json.dumps(title)), 60)
    check("consent: the dialog asks \u201c%s\u201d" % title, shown, w.run("return %s" % DIALOG_TITLE))
    if shown:
        w.screenshot(shot)
        page.click(within("[role=alertdialog]", "Allow this time" if allow else "Deny"))
        check("consent: the dialog closes", w.wait_for("!%s" % DIALOG, 10))
    return shown


def case_consent(pw, page):
    """The peer's requests under grant ask wait for this window's answer."""
    peer_name = pw.call("get_state")["ok"]["devices"][0]["display_name"]
    asking = pw.peer_call("status")["ok"]["device_name"]
    browse_title = "%s wants to use \u201cFile browsing\u201d" % asking
    first = Background(pw.peer_call, "browse", {"device": pw.id})
    answer_consent(pw, page, browse_title, False, "files_consent_browse.png")
    denied = first.result()
    check("consent: Deny gives the peer the refusal",
          denied is not None and denied.get("err") == "declined on the other device", denied)
    second = Background(pw.peer_call, "browse", {"device": pw.id})
    answer_consent(pw, page, browse_title, True, "files_consent_browse_again.png")
    listed = second.result()
    names = [e.get("name") for e in (listed or {}).get("ok", []) or []]
    check("consent: Allow gives the peer the listing", names == ["Ours"], listed)

    start = Background(pw.peer_call, "input_start", {"device": pw.id})
    answer_consent(pw, page, "%s wants to control this PC" % asking, True, "files_consent_input.png")
    started = start.result()
    session = (started or {}).get("ok")
    check("input: the peer's input session starts", isinstance(session, str) and session.startswith("in-"), started)
    line = "%s is controlling this PC" % peer_name
    w = pw.window
    shown = w.wait_for("%s.some((e) => e.querySelector('.live-text').textContent === %s)" % (BANNER, json.dumps(line)),
                       30)
    check("input: the live-use banner shows", shown, w.run("return %s.map((e) => e.textContent)" % BANNER))
    w.screenshot("files_live_banner.png")
    move = [{"t": "move", "dx": 1, "dy": 1}]
    check("input: events reach this PC while it runs",
          pw.peer_call("input_events", {"session": session, "events": move}).get("ok") is True)
    page.click(within(".live-banner", "Stop"))
    check("input: the banner goes", w.wait_for("%s.length === 0" % BANNER, 30))
    # The peer hears the end on its next batch.
    ended = wait_for(lambda: "err" in pw.peer_call("input_events", {"session": session, "events": move}), 30, 0.5)
    check("input: Stop ends the peer's input session", ended)
    gone = pw.peer_call("input_events", {"session": session, "events": move})
    check("input: the peer's session is gone", gone.get("err") == "unknown input session", gone)


def case_backup(pw, page, display, folder, files):
    """A folder chosen in the file chooser is backed up to the peer."""
    w = pw.window
    check("backup: device page shown", open_device_page(pw, page))
    check("backup: a session with the peer", session_up(pw))
    # With the closing "/" the location field has nothing left to complete, so Enter chooses the folder.
    check("backup: the file chooser takes the folder", display.pick_in_file_dialog(
        lambda: page.click(button("Choose a folder to back up"), 60), folder.rstrip("/") + "/", "files_chooser.png"))
    report = "document.querySelector('.backup-card .file-report')"
    done = w.wait_for(report, 120)
    text = w.run("return (%s || {}).textContent" % report)
    check("backup: the report counts the folder's files",
          done and text.startswith("Backed up %d new %s (" % (len(files), "file" if len(files) == 1 else "files")) and text.endswith(" · 0 already there"),
          (text, page.toasts()))
    page.shot(report, "files_backup.png")
    got = {}
    for root, _, names in os.walk(pw.peer_env["HOME"]):
        for n in names:
            if n in {os.path.basename(r) for r in files}:
                got.setdefault(n, b3sum(os.path.join(root, n)))
    check("backup: the peer holds each file (b3sum)",
          all(got.get(os.path.basename(r)) == b3sum(os.path.join(folder, r)) for r in files), got)


def case_search(pw, page, peer_files):
    """The search page finds a file of the peer by its text and downloads it."""
    w = pw.window
    check("search: a session with the peer", session_up(pw))
    w.run("%s.click();" % nav("Search"))
    check("search: page shown", w.wait_for("document.querySelector('.pg-search input') !== null", 30))
    w.type(".pg-search input", "zanzibar")
    page.click(button("Search"))
    name = "minutes.txt"
    group = "[...document.querySelectorAll('.pg-group')].find((g) => !g.querySelector('.pg-pill'))"
    hit = ("[...((%s)?.querySelectorAll('.pg-item') || [])].find((e) => e.querySelector('.pg-name').textContent"
           " === %s)?.querySelector('button')" % (group, json.dumps(name)))
    check("search: the peer's file is found", w.wait_for(hit, 60),
          (w.run("return [...document.querySelectorAll('.pg-group')].map((g) => g.textContent)"), page.toasts()))
    page.shot(hit, "files_search.png")
    page.click(hit)
    saved = page.toast("Saved: ")
    path = saved[len("Saved: "):] if saved else None
    check("search: the download is the peer's file (b3sum)",
          path is not None and os.path.isfile(path) and b3sum(path) == b3sum(peer_files[name]), (saved, page.toasts()))
    page.shot(hit, "files_search_saved.png")


def case_snippets(pw, page):
    """A snippet saved here reaches the peer by Sync now; one saved there comes back."""
    w = pw.window
    check("snippets: a session with the peer", session_up(pw))
    w.run("%s.click();" % nav("Snippets & clipboard"))
    check("snippets: page shown", page.click(button("New snippet")))
    check("snippets: the editor opens", w.wait_for("document.querySelector('.pg-editor textarea')", 10))
    w.type(".pg-editor input", "Office address")
    w.type(".pg-editor textarea", "12 Harbour Road, Suite 4")
    page.click(within(".pg-editor", "Save"))
    titles = "[...document.querySelectorAll('.pg-item .pg-name')].map((e) => e.textContent)"
    check("snippets: saved here", w.wait_for("%s.includes('Office address')" % titles, 30))
    sync = button("Sync now")
    page.click(sync)
    synced = page.toast("Synced with ")
    check("snippets: Sync now reports the exchange", synced, page.toasts())

    def peer_titles():
        return [s["title"] for s in pw.peer_call("snippets").get("ok", []) if not s.get("deleted")]
    check("snippets: the peer holds the snippet", "Office address" in peer_titles(), peer_titles())
    saved = pw.peer_call("save_snippet", {"id": None, "title": "Bank account", "text": "NL00 BANK 0123 4567 89"})
    check("snippets: the peer saves one of its own", "ok" in saved, saved)
    page.click(sync)
    check("snippets: the peer's snippet shows on the page", w.wait_for("%s.includes('Bank account')" % titles, 60),
          (w.run("return %s" % titles), page.toasts()))
    page.shot("document.querySelector('.pg-list')", "files_snippets.png")


def main():
    with Display() as display:
        pw = PairedWindow(display, IPC_CLIENT, "ui_files")
        try:
            page = Page(pw.window)
            peer_share = os.path.join(pw.peer_env["HOME"], "docs")
            write_files(peer_share, {"quarterly-report.txt": noise("report", 300_000),
                                     "2026/minutes.txt": b"The board met in zanzibar and agreed.\n" * 40})
            peer_files = {"quarterly-report.txt": os.path.join(peer_share, "quarterly-report.txt"),
                          "minutes.txt": os.path.join(peer_share, "2026", "minutes.txt")}
            ours = os.path.join(pw.env["HOME"], "ours")
            write_files(ours, {"ours.txt": b"this PC's own\n"})
            backup_src = os.path.join(pw.env["HOME"], "camera_roll")
            # No folder inside: the chooser's location field would complete its name.
            backup_files = {"img_0001.jpg": noise("a", 40_000), "img_0002.jpg": noise("b", 70_000),
                            "img_0003.jpg": noise("c", 5_000)}
            write_files(backup_src, backup_files)
            setup = [pw.peer_call("set_shared_folders", {"folders": [{"name": "Docs", "path": peer_share}]}),
                     pw.call("set_shared_folders", {"folders": [{"name": "Ours", "path": ours}]})]
            for cap in ("file_browser", "search", "snippets", "photo_backup"):
                setup.append(pw.peer_call("set_grant", {"device": pw.id, "cap": cap, "grant": "allow"}))
            check("set-up: shares and the peer's grants", all("ok" in r for r in setup), setup)
            for case, args in ((case_browse_and_grant, (pw, page, peer_files)), (case_consent, (pw, page)),
                               (case_backup, (pw, page, display, backup_src, backup_files)),
                               (case_search, (pw, page, peer_files)), (case_snippets, (pw, page))):
                try:
                    case(*args)
                except Exception as e:  # one case's failure leaves the others to run
                    check(case.__name__ + " ran", False, repr(e))
        finally:
            code = pw.close()
        # Whether it quits, not with what: GTK's file chooser may leave a
        # leak of its own for the sanitizer build to report at the end.
        check("closing the window quits it", code is not None, pw.window.output()[-3000:])
    finish()


if __name__ == "__main__":
    main()
