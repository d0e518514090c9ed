#!/usr/bin/python3
"""The settings page, the organisation card and the share-links page in the
real window, one window started twice on one data directory:

- a machine policy file shows its rules on the organisation card; the PC
  enrols in a team through the card's form, a team policy signed here with
  python3-cryptography applies through the card's file input, and the audit
  log verifies intact and agrees with its files on disk;
- a Wi-Fi join runs a recording nmcli stand-in and the card names the
  joined network; renaming this PC shows the restart note, and after a
  restart the new name is the PC's;
- a link made on the links page is downloaded by Debian's Chromium in a
  second network namespace (a veth pair from this one) and the page's row
  reads Delivered; the audit log, verified again, goes on across the
  restart with the link's entries.

  ui_window_settings_test.py IPC_CLIENT_PY SHARE_PAGE_DIR
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

from window_harness import (SIDEBAR, Display, DrivenWindow, agent_call, agent_token, button, check, finish,
                            fresh_env, nav, out_path, scratch, wait_for)

IPC_CLIENT = os.path.abspath(sys.argv[1])
SHARE_PAGE = os.path.abspath(sys.argv[2])
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
SIGNER = os.path.join(ROOT, "src", "policy", "tests", "team_policy_signer.py")
FAKE_NMCLI = os.path.join(ROOT, "src", "wifi", "tests", "fake_nmcli.py")
RENDEZVOUS = os.path.join(ROOT, "tests", "rendezvous", "server.js")
BROWSER_DRIVER = os.path.join(ROOT, "site", "share", "tests", "browser_driver.mjs")

# The label an administrator's signing tool puts in front of a team policy.
TEAM_POLICY_CONTEXT = "vhb-team-policy-v1"
ADMIN_SEED = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"
ORGANISATION = "Northwind Clinics"
NEW_NAME = "Reception desk"
ADDRESS_PC, ADDRESS_BROWSER = "10.47.0.1", "10.47.0.2"

MACHINE_POLICY = {"disabled_capabilities": ["camera"], "max_file_bytes": 25 * 1024 * 1024,
                  "blocked_extensions": ["EXE", ".bat"], "clipboard_block": ["Credit-Card", "iban"]}
# All nine members in their order: the signature covers them so.
TEAM_POLICY = {"organization": None, "disabled_capabilities": ["remote_input"], "max_file_bytes": None,
               "blocked_extensions": [], "allowed_extensions": [], "clipboard_block": [], "lan_only": False,
               "audit_required": True, "allowed_fingerprints": []}


def call(env, method, params=None):
    return agent_call(IPC_CLIENT, env, method, params)


def texts(window, css):
    return window.run("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())", css)


def toast_shown(window, text):
    return window.wait_for("[...document.querySelectorAll('.toast-text')].some((e) => e.textContent === %s)"
                           % json.dumps(text), 30)


def scroll_to(window, css):
    window.run("document.querySelector(arguments[0]).scrollIntoView({block: 'start'});", css)


def settings_tab(window, tab):
    window.run("%s.click();" % nav("Settings"))
    window.wait_for("document.querySelector('#settings-tab-%s') !== null" % tab, 20)
    window.click("#settings-tab-%s" % tab)
    return window.wait_for("document.querySelector('#settings-panel-%s') !== null" % tab, 10)


# The second host: a network namespace of its own, joined to this one by a
# veth pair, where the recipient's browser runs.

class BrowserHost:
    def __init__(self, work):
        self.work = work
        # unshare runs `sleep` in the new namespace itself: its pid names it.
        self.holder = subprocess.Popen(["unshare", "--net", "sleep", "600"])
        own = os.stat("/proc/self/ns/net").st_ino
        if not wait_for(lambda: os.stat("/proc/%d/ns/net" % self.holder.pid).st_ino != own, 10):
            raise RuntimeError("the browser's namespace was not made")
        pid = str(self.holder.pid)
        self.enter = ["nsenter", "-t", pid, "-n"]
        steps = [["ip", "link", "add", "lan0", "type", "veth", "peer", "name", "lan0", "netns", pid],
                 ["ip", "addr", "add", ADDRESS_PC + "/24", "dev", "lan0"], ["ip", "link", "set", "lan0", "up"]]
        steps += [self.enter + s for s in (["ip", "link", "set", "lo", "up"],
                                           ["ip", "addr", "add", ADDRESS_BROWSER + "/24", "dev", "lan0"],
                                           ["ip", "link", "set", "lan0", "up"],
                                           ["ip", "route", "add", "default", "dev", "lan0"])]
        for step in steps:
            subprocess.run(step, check=True, capture_output=True)
        self.driver = None

    def start_browser(self, spki):
        downloads = os.path.join(self.work, "downloads")
        os.makedirs(downloads, exist_ok=True)
        self.driver = subprocess.Popen(self.enter + ["node", BROWSER_DRIVER, downloads, spki], cwd=ROOT,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, message):
        """One request to the browser driver: its answer, or None once it has ended."""
        self.driver.stdin.write(json.dumps(message) + "\n")
        self.driver.stdin.flush()
        line = self.driver.stdout.readline()
        return json.loads(line) if line else None

    def close(self):
        if self.driver:
            self.driver.stdin.close()
            try:
                self.driver.wait(60)
            except subprocess.TimeoutExpired:
                self.driver.kill()
        self.holder.kill()
        self.holder.wait()


class Rendezvous:
    """tests/rendezvous/server.js on every address of this namespace, serving
    the share-link page, with a certificate of a CA made for this run."""

    def __init__(self, work):
        d = tempfile.mkdtemp(dir=work, prefix="tls-")
        self.ca, cert, key = os.path.join(d, "ca.pem"), os.path.join(d, "server.pem"), os.path.join(d, "server.key")
        with open(os.path.join(d, "server.ext"), "w") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:%s\n" % ADDRESS_PC)
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
        for step in (["openssl", "req", "-x509"] + ec + ["-keyout", os.path.join(d, "ca.key"), "-out", self.ca,
                      "-subj", "/CN=test server CA", "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign"],
                     ["openssl", "req"] + ec + ["-keyout", key, "-out", os.path.join(d, "server.csr"),
                                                "-subj", "/CN=localhost"],
                     ["openssl", "x509", "-req", "-in", os.path.join(d, "server.csr"), "-CA", self.ca,
                      "-CAkey", os.path.join(d, "ca.key"), "-CAcreateserial", "-out", cert, "-days", "2",
                      "-extfile", os.path.join(d, "server.ext")]):
            subprocess.run(step, check=True, capture_output=True)
        # Base64 of the SHA-256 of the certificate's public key, as Chromium pins it.
        self.spki = subprocess.run(
            ["sh", "-c", "openssl x509 -pubkey -noout -in \"$0\" | openssl pkey -pubin -outform der | "
             "openssl dgst -sha256 -binary | openssl base64 -A", cert],
            capture_output=True, text=True, check=True).stdout
        self.proc = subprocess.Popen(["node", RENDEZVOUS, "--cert", cert, "--key", key, "--host", "0.0.0.0",
                                      "--site", SHARE_PAGE], stdout=subprocess.PIPE, text=True)
        self.port = json.loads(self.proc.stdout.readline())["https"]

    def env(self):
        return {"VHB_RENDEZVOUS": "https://localhost:%d" % self.port,
                "VHB_SITE": "https://%s:%d/" % (ADDRESS_PC, self.port), "SSL_CERT_FILE": self.ca, "NO_PROXY": "*"}

    def close(self):
        self.proc.kill()
        self.proc.wait()


def window_env(display, rendezvous):
    env = fresh_env(display.env)
    policy = os.path.join(env["HOME"], "machine-policy.json")
    with open(policy, "w") as f:
        json.dump(MACHINE_POLICY, f)
    env["VHB_POLICY_FILE"] = policy
    # nmcli as the node finds it on PATH: a stand-in that writes down each run.
    tools = os.path.join(env["HOME"], "bin")
    os.makedirs(tools)
    shutil.copy(FAKE_NMCLI, os.path.join(tools, "nmcli"))
    os.chmod(os.path.join(tools, "nmcli"), 0o755)
    with open(os.path.join(tools, "config.json"), "w") as f:
        json.dump({}, f)
    env["PATH"] = tools + ":" + env["PATH"]
    env.update(rendezvous.env())
    return env


def sign_team_policy(issued_at):
    """The signed policy file an administrator hands out, signed outside the program."""
    request = {"seed": ADMIN_SEED, "context": TEAM_POLICY_CONTEXT, "organization": ORGANISATION,
               "policy": TEAM_POLICY, "issued_at": issued_at}
    out = json.loads(subprocess.run(["/usr/bin/python3", SIGNER], input=json.dumps(request), capture_output=True,
                                    text=True, check=True).stdout)
    return {"organization": ORGANISATION, "policy": TEAM_POLICY, "issued_at": issued_at,
            "admin_key": out["admin_key"], "signature": out["signature"]}


def audit_files(env):
    folder = os.path.join(env["VHB_HOME"], "audit")
    names = sorted(n for n in os.listdir(folder) if n.endswith(".jsonl")) if os.path.isdir(folder) else []
    entries = []
    for name in names:
        with open(os.path.join(folder, name)) as f:
            entries += [json.loads(line) for line in f if line.strip()]
    return names, entries


def verify_audit(window, env, label):
    """Verify integrity on the audit card: intact, with as many entries and
    files as the log folder holds, each entry chained to the one before; the
    entries' kinds."""
    check(label + ": the audit card", window.wait_for(button("Verify integrity"), 30))
    window.run("%s.click();" % button("Verify integrity"))
    check(label + ": verification done",
          window.wait_for("document.querySelector('.pill.ok, .pill.danger') !== null", 30))
    names, entries = audit_files(env)
    intact = "Intact · %d %s in %d %s" % (len(entries), "entry" if len(entries) == 1 else "entries", len(names),
                                         "file" if len(names) == 1 else "files")
    shown = texts(window, ".pill.ok, .pill.danger")
    check(label + ": the log reads intact, as many entries as its files hold", shown == [intact] and entries,
          (shown, intact))
    check(label + ": each entry chains to the one before",
          all(b["prev"] == a["hash"] for a, b in zip(entries, entries[1:]))
          and [e["seq"] for e in entries] == list(range(1, len(entries) + 1)), [e["seq"] for e in entries])
    return [e["kind"] for e in entries]


def case_organisation(window, env):
    check("org: settings shown", settings_tab(window, "security"))
    check("org: the card is loaded", window.wait_for("document.querySelector('#org-title') !== null", 30))
    # Blocked types merge sorted, in lower case and without their dots.
    machine_rules = ["Turned off: Camera", "Incoming files up to 25.0 MB", "Blocked file types: .bat .exe",
                     "Clipboard blocks: card numbers, custom rule"]
    check("org: the machine policy's rules", window.wait_for("document.querySelectorAll('.rule-list li').length === 4",
                                                             20) and texts(window, ".rule-list li") == machine_rules,
          texts(window, ".rule-list li"))
    check("org: a personal device still", any(t.startswith("This is a personal device") for t in texts(window, "p")))

    signed = sign_team_policy(1_700_000_000)
    policy_file = os.path.join(env["HOME"], "northwind-policy.json")
    with open(policy_file, "w") as f:
        json.dump(signed, f, indent=2)

    window.type("input[placeholder='e.g. Marrowfield Labs']", ORGANISATION)
    window.type("input[placeholder='Key from your administrator']", signed["admin_key"])
    scroll_to(window, "#org-title")
    window.screenshot("settings_org_enrol_form.png")
    window.run("%s.click();" % button("Enroll"))
    check("org: enrolling asks first", window.wait_for("document.querySelector('.modal') !== null"
                                                       " && document.querySelector('.modal').textContent.includes(%s)"
                                                       % json.dumps("Enroll in “%s”?" % ORGANISATION), 10))
    window.run("[...document.querySelectorAll('.modal button')].find((b) => b.textContent.trim() === 'Enroll').click();")
    check("org: enrolled", toast_shown(window, "Enrolled in the organisation"))
    check("org: managed by the team", window.wait_for("document.querySelector('.org-managed') !== null"
                                                      " && document.querySelector('.org-managed').textContent === %s"
                                                      % json.dumps("Managed by " + ORGANISATION), 20))
    enrolment = os.path.join(env["VHB_HOME"], "team", "enrollment.json")
    check("org: enrollment.json holds the key", os.path.exists(enrolment)
          and json.load(open(enrolment)).get("admin_key") == signed["admin_key"])

    # The chooser as WebDriver fills it: the file goes to the card's own input.
    check("org: the policy file can be chosen",
          window.wait_for("document.querySelector('input[data-testid=policy-file]') !== null", 10))
    window.type("input[data-testid=policy-file]", policy_file)
    check("org: the team policy applied", toast_shown(window, "Organisation policy applied"), window.output()[-2000:])
    team_rules = ["Turned off: Camera, Remote input", "Incoming files up to 25.0 MB", "Blocked file types: .bat .exe",
                  "Clipboard blocks: card numbers, custom rule", "Audit log required"]
    check("org: the merged rules", window.wait_for("document.querySelectorAll('.rule-list li').length === 5", 20)
          and texts(window, ".rule-list li") == team_rules, texts(window, ".rule-list li"))
    # The same file chosen again is applied again.
    window.type("input[data-testid=policy-file]", policy_file)
    check("org: the same file again applies again", wait_for(
        lambda: [e["kind"] for e in audit_files(env)[1]].count("team_policy_applied") == 2, 30), audit_files(env)[1])
    # A file altered after signing is the node's to refuse, and the card says why.
    tampered = os.path.join(env["HOME"], "altered-policy.json")
    with open(tampered, "w") as f:
        json.dump(dict(signed, policy=dict(TEAM_POLICY, audit_required=False)), f)
    window.type("input[data-testid=policy-file]", tampered)
    check("org: an altered policy is refused, in words", toast_shown(
        window, "This policy file is not signed by your organisation, or it was changed after signing. It was not applied."),
        texts(window, ".toast-text"))
    check("org: and the rules stay", texts(window, ".rule-list li") == team_rules, texts(window, ".rule-list li"))
    stored = os.path.join(env["VHB_HOME"], "team", "policy.json")
    check("org: policy.json is the signed file", os.path.exists(stored)
          and json.load(open(stored)).get("signature") == signed["signature"])
    status = call(env, "policy").get("ok", {})
    check("org: the node's policy requires the audit log and turns remote input off",
          status.get("audit_enabled") is True and status.get("policy", {}).get("audit_required") is True
          and "remote_input" in status.get("policy", {}).get("disabled_capabilities", []), status)
    check("org: the audit switch is locked on",
          window.wait_for("document.querySelector('[role=switch][aria-label=\"Audit log\"]').disabled"
                          " && document.querySelector('[role=switch][aria-label=\"Audit log\"]')"
                          ".getAttribute('aria-checked') === 'true'", 20))
    verify_audit(window, env, "org")
    scroll_to(window, "#org-title")
    window.screenshot("settings_org_card.png")
    scroll_to(window, "#audit-title")
    window.screenshot("settings_audit_card.png")


def case_wifi(window, env):
    check("wifi: general tab", settings_tab(window, "general"))
    check("wifi: the card", window.wait_for("document.querySelector('#hotspot-title') !== null", 10))
    ssid, password = "DIRECT-kq Galaxy", "tulip-1234"
    window.type("input[placeholder='DIRECT-…']", ssid)
    window.type("#main input[type=password]", password)
    # The first try fails as nmcli says; the card keeps what was typed for the next.
    config = os.path.join(env["HOME"], "bin", "config.json")
    refusal = "Error: Connection activation failed: Secrets were required, but not provided."
    with open(config, "w") as f:
        json.dump({"up": {"exit": 4, "say": refusal}}, f)
    window.run("%s.click();" % button("Connect"))
    check("wifi: a failed join says why, in words, nmcli's text behind Details", window.wait_for(
        "document.querySelector('.alert-line .failure-text')?.textContent === %s"
        " && document.querySelector('.alert-line .failure-detail code')?.textContent === %s"
        % (json.dumps("Check the network name and the password."), json.dumps(refusal)), 60), texts(window, ".alert-line"))
    window.screenshot("settings_wifi_failed.png")
    check("wifi: and keeps the fields", window.run(
        "return document.querySelector('#main input[type=password]').value") == password)
    with open(config, "w") as f:
        json.dump({}, f)
    window.run("%s.click();" % button("Connect"))
    done = "Connected to “%s”. Your devices reconnect automatically in a moment." % ssid
    shown = window.wait_for("document.querySelector('.ok-line') !== null"
                            " && document.querySelector('.ok-line').textContent === %s" % json.dumps(done), 60)
    check("wifi: the card names the joined network", shown, texts(window, ".alert-line"))
    check("wifi: and a toast", toast_shown(window, done))
    check("wifi: the password field is cleared", window.run("return document.querySelector('#main input[type=password]').value") == "")
    runs = []
    log = os.path.join(env["HOME"], "bin", "log.jsonl")
    if os.path.exists(log):
        runs = [json.loads(line) for line in open(log)]
    add = runs[0]["argv"] if runs else []
    check("wifi: nmcli added the network", [r["command"] for r in runs] == ["add", "up", "delete", "add", "up"]
          and add[add.index("ssid") + 1] == ssid and password not in json.dumps(add), runs)
    check("wifi: and brought it up with the passphrase from a private file",
          len(runs) == 5 and runs[4]["mode"] == 0o600 and password in (runs[4]["passwd"] or "")
          and not os.path.exists(runs[4]["argv"][runs[4]["argv"].index("passwd-file") + 1]), runs)
    check("wifi: the failed try's connection was deleted again",
          len(runs) == 5 and runs[2]["argv"][-1] == runs[0]["argv"][runs[0]["argv"].index("connection.uuid") + 1], runs)
    scroll_to(window, "#hotspot-title")
    window.screenshot("settings_wifi_card.png")


def case_links(window, display, browser, rendezvous, env):
    window.run("%s.click();" % nav("Send by link"))
    check("links: the page", window.wait_for("[...document.querySelectorAll('h1')].some((e) => "
                                             "e.textContent.includes('Send by link'))", 20))
    payload = os.path.join(env["HOME"], "scan_0427.pdf")
    with open(payload, "wb") as f:
        f.write(os.urandom(300_000))
    digest = hashlib.sha256(open(payload, "rb").read()).hexdigest()
    picked = display.pick_in_file_dialog(lambda: window.run("%s.click();" % button("Choose file")), payload,
                                         "links_file_dialog.png")
    check("links: the file dialog took the file", picked)
    if not check("links: a link row", window.wait_for("document.querySelector('.pg-link input.pg-input') !== null", 60),
                 texts(window, ".toast-text")):
        window.screenshot("links_no_row.png")
        return
    url = window.run("return document.querySelector('.pg-link input.pg-input').value")
    check("links: the link is on this PC's address", url.startswith("https://%s:%d/" % (ADDRESS_PC, rendezvous.port)),
          url)
    check("links: copied, and said so", toast_shown(window, "Link copied to the clipboard"))
    copied = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=display.env, capture_output=True,
                            text=True, timeout=10).stdout
    check("links: the clipboard holds the link", copied == url, copied)
    check("links: waiting for the recipient", texts(window, ".pg-link .pg-pill") == ["Waiting for recipient"],
          texts(window, ".pg-link .pg-pill"))
    window.screenshot("links_waiting.png")

    browser.start_browser(rendezvous.spki)
    seen = browser.ask({"open": url, "shot": out_path("links_browser_offer.png")})
    check("links: the browser is offered the file", seen is not None and seen["state"] == "offered"
          and seen["name"] == "scan_0427.pdf", seen)
    end = browser.ask({"do": "download"}) if seen else None
    check("links: the browser saved it, sha256-equal", end is not None and end["state"] == "saved"
          and end.get("sha256") == digest and end.get("bytes") == 300_000, end)
    check("links: the row reads Delivered", window.wait_for(
        "[...document.querySelectorAll('.pg-link .pg-pill')].map((e) => e.textContent).join() === 'Delivered'", 60),
        texts(window, ".pg-link .pg-pill"))
    check("links: with a full bar and the figures",
          window.run("return document.querySelector('.pg-bar-fill.ok').style.width") == "100%"
          and texts(window, ".pg-link .pg-meta") == ["293 KB / 293 KB"], texts(window, ".pg-link .pg-meta"))
    window.screenshot("links_delivered.png")
    # The log goes on across the restart, with the link's two entries.
    check("links: audit tab", settings_tab(window, "security"))
    kinds = verify_audit(window, env, "links")
    check("links: the link is in the audit log", kinds[-2:] == ["share_link_created", "share_link_finished"], kinds)



def case_rename(window):
    check("rename: general tab", settings_tab(window, "general"))
    check("rename: the field is emptied", window.clear("#settings-name"))
    window.type("#settings-name", NEW_NAME)
    window.run("document.querySelector('#settings-name').form.requestSubmit();")
    running = call(window.env, "status").get("ok", {}).get("device_name")
    note = ("Saved: this PC will be called \u201c%s\u201d. Other devices see the new name once Vantler has restarted"
            " here; until then they see \u201c%s\u201d." % (NEW_NAME, running))
    pending = "document.querySelector('.settings-pending')?.textContent === %s" % json.dumps(note)
    check("rename: the card says when and where the name takes effect", window.wait_for(pending, 20),
          texts(window, ".settings-pending"))
    window.screenshot("settings_rename_note.png")
    check("rename: not before the restart", window.run("return document.querySelector('#settings-name').value")
          == NEW_NAME and running != NEW_NAME)
    # Another visit to the tab shows the stored name, not the running one, and says so again.
    check("rename: away and back", settings_tab(window, "files") and settings_tab(window, "general"))
    check("rename: the next visit shows the stored name", window.wait_for(
        "document.querySelector('#settings-name')?.value === %s && %s" % (json.dumps(NEW_NAME), pending), 20),
        window.run("return document.querySelector('#settings-name')?.value"))
    window.screenshot("settings_rename_revisit.png")


def case_restarted(window):
    env = window.env
    check("restart: the node has the new name", call(env, "status").get("ok", {}).get("device_name") == NEW_NAME)
    check("restart: settings shows it", settings_tab(window, "general") and window.wait_for(
        "document.querySelector('#settings-name').value === %s" % json.dumps(NEW_NAME), 20))
    check("restart: no note of a name still to come",
          window.run("return document.querySelector('.settings-pending') === null"))
    window.screenshot("settings_renamed.png")
    check("restart: the team policy still applies", settings_tab(window, "security") and window.wait_for(
        "document.querySelector('.org-managed') !== null", 30))


def quit_cleanly(code, output):
    """Whether the program ended with 0, or (in the sanitizer build) with a
    leak report alone: after the file dialog and GStreamer have run, GTK's
    own leftovers and the blocks GLib's quark table drops by design are
    reported, and the quick stack walk cannot tell them from ours. A memory
    error or undefined behaviour still fails."""
    if code == 0:
        return True
    return code is not None and "ERROR: LeakSanitizer" in output and "ERROR: AddressSanitizer" not in output \
        and "runtime error:" not in output


def start_window(display, env, name):
    window = DrivenWindow(display, env=env, name=name)
    ready = check(name + ": the window comes up", window.wait_for(SIDEBAR, 60)
                  and wait_for(lambda: os.path.exists(agent_token(env)), 60), window.output()[-2000:])
    skip = button("Skip setup")
    if ready and window.wait_for(skip, 5):
        window.run("%s.click();" % skip)
        window.wait_for("!%s" % skip, 10)
    return window


def run_cases(cases):
    for case, args in cases:
        try:
            case(*args)
        except Exception as e:  # one case's failure leaves the others to run
            check(case.__name__ + " ran", False, repr(e))


def main():
    work = scratch("settings-")
    with Display() as display:
        browser = BrowserHost(work)
        rendezvous = Rendezvous(work)
        try:
            env = window_env(display, rendezvous)
            window = start_window(display, env, "settings")
            run_cases([(case_organisation, (window, env)), (case_wifi, (window, env)), (case_rename, (window,))])
            code = window.close()
            check("the window closes with 0", code == 0, window.output()[-3000:])
            # The same data directory again: what the first start changed stays.
            again = start_window(display, env, "settings_again")
            run_cases([(case_restarted, (again,)), (case_links, (again, display, browser, rendezvous, env))])
            code = again.close()
            check("again: the window quits without a memory error", quit_cleanly(code, again.output()),
                  again.output()[-3000:])
        finally:
            rendezvous.close()
            browser.close()
    finish()


if __name__ == "__main__":
    main()
