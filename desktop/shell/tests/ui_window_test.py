#!/usr/bin/python3
"""The web UI in the real window, driven through WebDriver, against the
program's own back end: a peer agent paired with it shows in the sidebar,
the add-device dialog warns of a firewall that keeps other devices out, the
back end changing under the window reaches the page, and the language a
user picks reaches the shell and stays after a restart.

  ui_window_test.py IPC_CLIENT_PY
"""
import json
import os
import signal
import subprocess
import sys
import time

from window_harness import (PROGRAM, SIDEBAR, Display, DrivenWindow, Program, agent_call, agent_token, button, check,
                            finish, fresh_env, nav, out_path, pair_agents, record_opener, recorded, wait_for)

IPC_CLIENT = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.dirname(IPC_CLIENT))
import ipc_client as ipc  # noqa: E402
FILE_MANAGER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "productivity", "tests",
                            "file_manager_standin.py")
token = agent_token


def call(env, method, params=None):
    return agent_call(IPC_CLIENT, env, method, params)


def device_states(window):
    return window.run("return [...document.querySelectorAll('.device-state')].map((e) => e.textContent)")


def case_peer(display):
    peer_env = fresh_env(display.env)
    opened = record_opener(peer_env)  # the peer's browser: the machine's may find none, and say so
    peer = Program(["--agent"], peer_env)
    check("peer agent ready", wait_for(lambda: os.path.exists(token(peer_env)), 60), peer.text())
    with DrivenWindow(display, name="ui_peer") as window:
        env = window.env
        check("sidebar painted", window.wait_for(SIDEBAR, 60), window.output())
        check("hosted token", wait_for(lambda: os.path.exists(token(env)), 60))
        window.screenshot("ui_window_first.png")
        pair(env, peer_env)
        check("the sidebar lists the paired peer", wait_for(lambda: len(device_states(window)) == 1, 30),
              device_states(window))
        peer_id = call(peer_env, "status")["ok"]["device_id"]
        # Sending a link brings a session up.
        sent = call(env, "send_url", {"device": peer_id, "url": "https://example.org/"})
        check("a link reaches the peer", "ok" in sent, sent)
        check("... and opens there", wait_for(lambda: recorded(opened) == ["https://example.org/"], 10),
              recorded(opened))
        connected = wait_for(lambda: any(s.startswith("Connected · ") for s in device_states(window)), 60)
        check("the sidebar shows the peer connected with its transport", connected, device_states(window))
        if connected:
            state = [s for s in device_states(window) if s.startswith("Connected · ")][0]
            check("the transport is named in capitals", state.split(" · ", 1)[1].isupper(), state)
        window.screenshot("ui_window_peer.png")
        peer.stop(signal.SIGINT)
        check("offline once the peer stopped",
              wait_for(lambda: device_states(window) == ["Offline"], 60), device_states(window))
        window.screenshot("ui_window_peer_gone.png")


def pair(env, peer_env):
    # The pairing itself is the peer client's; what matters here is what
    # the window makes of its outcome.
    pair_agents(IPC_CLIENT, env, peer_env)


def found(root, name):
    for folder, _, files in os.walk(root):
        if name in files:
            return os.path.join(folder, name)
    return None


SKIP_GUIDE = button("Skip setup")


def skip_guide(window):
    """A first start greets with the set-up guide; this user skips it."""
    shown = window.wait_for(SKIP_GUIDE, 20)
    window.run("%s.click();" % SKIP_GUIDE)
    return shown and window.wait_for("!%s" % SKIP_GUIDE, 10)


def program_pids(env):
    """The processes of the program that serve `env`'s data directory."""
    want = ("VHB_HOME=" + env["VHB_HOME"]).encode()
    program = os.path.realpath(PROGRAM)
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath("/proc/%s/exe" % entry) != program:
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if want in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            continue
    return pids


def case_pair_by_qr(display):
    """The add-device QR, read from the window, pairs a peer: its code is
    the one the peer shows, and Allow leaves both trusting the other."""
    peer_env = fresh_env(display.env)
    opened = record_opener(peer_env)  # the peer's browser: the machine's may find none, and say so
    peer = Program(["--agent"], peer_env)
    check("qr: peer agent ready", wait_for(lambda: os.path.exists(token(peer_env)), 60), peer.text())
    with DrivenWindow(display, name="ui_pair") as window:
        env = window.env
        check("qr: sidebar painted", window.wait_for(SIDEBAR, 60), window.output())
        check("qr: the guide is skipped", skip_guide(window))
        window.run("document.querySelector('.nav-item.add').click();")
        qr = ".modal img[src^='data:image/svg+xml']"
        check("qr: the dialog shows the code as an image", window.wait_for("document.querySelector(%s)" % json.dumps(qr), 30))
        # The code as the window paints it: the page's picture, cut to the
        # image with a margin, once the image has loaded and the dialog has
        # come to rest (it moves in as it opens).
        from PIL import Image
        shot = out_path("ui_window_pair_qr.png")
        place = ("const i = document.querySelector(arguments[0]);"
                 "if (!i || !i.complete || i.naturalWidth === 0) return null;"
                 "const r = i.getBoundingClientRect(); const k = window.devicePixelRatio;"
                 "return [r.left, r.top, r.right, r.bottom].map((v) => Math.round(v * k));")
        read = None
        for _ in range(10):
            box = window.run(place, qr)
            time.sleep(0.3)
            if box is None or box != window.run(place, qr):
                continue
            window.screenshot("ui_window_pair_qr.png")
            if window.run(place, qr) != box:
                continue
            Image.open(shot).crop((box[0] - 16, box[1] - 16, box[2] + 16, box[3] + 16)).save(shot)
            read = subprocess.run(["zbarimg", "-q", "--raw", shot], capture_output=True, text=True)
            if read.returncode == 0:
                break
        uri = read.stdout.strip() if read else ""
        check("qr: zbarimg reads a pairing link", uri.startswith("vhb://pair?"), read.stdout + read.stderr if read else "no steady picture")
        window.run("%s.click();" % button("Copy link"))
        copied = wait_for(lambda: subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=display.env,
                                                 capture_output=True, text=True, timeout=10).stdout.strip() or None, 10)
        check("qr: Copy link copies the same link", copied == uri, (copied, uri))
        window.screenshot("ui_window_pair_dialog.png")

        b = ipc.Requests(ipc.connect(ipc.socket_path(peer_env["VHB_HOME"], peer_env["XDG_RUNTIME_DIR"]),
                                     ipc.token_of(peer_env["VHB_HOME"])))
        b.call("subscribe")
        pairing = b.next_id
        b.next_id += 1
        b.conn.send_json({"id": pairing, "req": {"method": "pair_with", "params": {"uri": uri}}})
        ask = b.push(lambda p: p["type"] == "pairing-request")
        sas = ask["payload"]["sas"]
        shown = window.wait_for("[...document.querySelectorAll('.sas-digits')].some((e) => "
                                "e.textContent.replace(/\\D/g, '') === %s)" % json.dumps(sas.replace(" ", "")), 30)
        check("qr: the window asks with the peer's code", shown, sas)
        window.screenshot("ui_window_pair_compare.png")
        b.call("respond_pairing", {"id": ask["payload"]["id"], "accept": True})
        window.run("%s.click();" % button("Allow"))
        while True:
            frame = b.conn.line()
            if frame is None or frame.get("id") == pairing:
                break
        window_id = call(env, "status").get("ok", {}).get("device_id")
        check("qr: the peer trusts the window", frame is not None and "ok" in frame
              and frame["ok"]["info"]["device_id"] == window_id, frame)
        peer_id = call(peer_env, "status").get("ok", {}).get("device_id")
        devices = call(env, "get_state").get("ok", {}).get("devices", [])
        check("qr: the window trusts the peer", any(d["info"]["device_id"] == peer_id for d in devices), devices)
        check("qr: the sidebar lists it", wait_for(lambda: len(device_states(window)) == 1, 30), device_states(window))
        window.screenshot("ui_window_pair_done.png")
        # What the user allowed is on disk before the page hears of it: a
        # window killed now finds the device when it starts again.
        for pid in program_pids(env):
            os.kill(pid, signal.SIGKILL)
        check("qr: the killed window has gone", wait_for(lambda: not program_pids(env), 30))
    with DrivenWindow(display, env=env, name="ui_pair_again") as window:
        check("qr: started again, the sidebar lists the peer",
              window.wait_for(SIDEBAR, 60) and wait_for(lambda: len(device_states(window)) == 1, 30),
              window.output())
    peer.stop(signal.SIGINT)


def case_history_program(display):
    """A program received from the peer, opened from the history page, is
    shown in its folder by the file manager and never started."""
    peer_env = fresh_env(display.env)
    opened = record_opener(peer_env)  # the peer's browser: the machine's may find none, and say so
    peer = Program(["--agent"], peer_env)
    check("history: peer agent ready", wait_for(lambda: os.path.exists(token(peer_env)), 60), peer.text())
    env = fresh_env(display.env)
    # Anything the program hands to the desktop's opener is written down here.
    opened = record_opener(env)
    with DrivenWindow(display, env=env, name="ui_history") as window:
        check("history: sidebar painted", window.wait_for(SIDEBAR, 60), window.output())
        check("history: hosted token", wait_for(lambda: os.path.exists(token(env)), 60))
        pair(env, peer_env)
        window_id = call(env, "status").get("ok", {}).get("device_id")
        program = os.path.join(peer_env["HOME"], "setup.exe")
        with open(program, "w") as f:
            f.write("#!/bin/sh\ntouch %s\n" % os.path.join(env["HOME"], "it-ran"))
        os.chmod(program, 0o755)
        sent = call(peer_env, "send_files", {"device": window_id, "paths": [program]})
        check("history: the peer sends setup.exe", "ok" in sent, sent)
        received = wait_for(lambda: found(env["HOME"], "setup.exe"), 60)
        check("history: setup.exe arrived", received, sent)
        window.run("%s.click();" % nav("History"))
        listed = window.wait_for("[...document.querySelectorAll('.hist-row .hist-name')]"
                                 ".some((e) => e.textContent.includes('setup.exe'))", 30)
        check("history: the page lists the received program", listed)
        manager = subprocess.Popen(["/usr/bin/python3", FILE_MANAGER], env=display.env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        try:
            check("history: file manager stand-in on the bus", manager.stdout.readline().strip() == "ready")
            window.run("document.querySelector('.hist-row .hist-actions button[title=\"Open\"]').click();")
            line = manager.stdout.readline().strip()
            check("history: Open shows the program in its folder",
                  received is not None and line == "show file://" + received, (line, received))
        finally:
            manager.stdin.close()
            manager.wait(10)
        window.screenshot("ui_window_history.png")
        time.sleep(1)
        check("history: the program never ran", not os.path.exists(os.path.join(env["HOME"], "it-ran")))
        check("history: nothing went to the desktop's opener", not recorded(opened), recorded(opened))
    peer.stop(signal.SIGINT)


def case_network_hints(display):
    """A firewall that keeps the program's ports closed on a public zone: the
    add-device dialog warns of both, and each button opens, through the
    desktop's launcher, the settings that mend it. ip and firewall-cmd are
    stand-ins first on the window's PATH, as is the launcher (gio)."""
    env = fresh_env(display.env)
    launched = record_opener(env, "gio")
    tools = os.path.join(env["HOME"], "bin")
    stand_ins = {
        "ip": "echo '[{\"dst\":\"default\",\"gateway\":\"192.0.2.1\",\"dev\":\"eth0\",\"metric\":100}]'\n",
        "firewall-cmd": "case \"$1\" in\n"
                        "  --state) echo running;;\n"
                        "  --get-zone-of-interface=eth0) echo public;;\n"
                        "  --info-zone=public) printf 'public (active)\\n  target: default\\n  services: ssh\\n"
                        "  ports: \\n  protocols: \\n';;\n"
                        "  --info-service=ssh) printf 'ssh\\n  ports: 22/tcp\\n';;\n"
                        "  *) exit 64;;\n"
                        "esac\n",
    }
    for name, body in stand_ins.items():
        with open(os.path.join(tools, name), "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(os.path.join(tools, name), 0o755)
    entries = {}
    for app in ("firewall-config", "nm-connection-editor"):
        folder = os.path.join(env["XDG_DATA_HOME"], "applications")
        os.makedirs(folder, exist_ok=True)
        entries[app] = os.path.join(folder, app + ".desktop")
        with open(entries[app], "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=%s\nExec=%s\n" % (app, app))
    with DrivenWindow(display, env=env, name="ui_network") as window:
        check("network: sidebar painted", window.wait_for(SIDEBAR, 60), window.output())
        check("network: the guide is skipped", skip_guide(window))
        window.run("document.querySelector('.nav-item.add').click();")
        hints = "document.querySelectorAll('.modal .net-hint')"
        check("network: the dialog warns of the firewall and of the public network",
              window.wait_for("%s.length === 2" % hints, 30), window.run("return %s.length" % hints))
        texts = window.run("return [...%s].map((e) => e.textContent)" % hints) or []
        check("network: the firewall's note comes first, each with its button",
              len(texts) == 2 and "firewall" in texts[0] and texts[0].endswith("Open firewall settings")
              and texts[1].endswith("Open network settings"), texts)
        window.run("document.querySelector('.modal .net-hints').scrollIntoView({block: 'end'});")
        window.screenshot("ui_window_network_hints.png")
        window.run("%s[0].querySelector('button').click();" % hints)
        check("network: the firewall's settings open",
              wait_for(lambda: recorded(launched) == ["launch " + entries["firewall-config"]], 20), recorded(launched))
        window.run("%s[1].querySelector('button').click();" % hints)
        check("network: the connection editor opens for the zone",
              wait_for(lambda: recorded(launched)[1:] == ["launch " + entries["nm-connection-editor"]], 20),
              recorded(launched))


def case_backend_changed(display):
    env = fresh_env(display.env)
    agent = Program(["--agent"], env)
    check("agent ready", wait_for(lambda: os.path.exists(token(env)), 60), agent.text())
    with DrivenWindow(display, env=env, name="ui_attached") as window:
        check("attached sidebar painted", window.wait_for(SIDEBAR, 60), window.output())
        window.run("window.__changed = 0; window.vhbShell.listen('backend-changed', () => { window.__changed++; });")
        agent.proc.kill()
        agent.proc.wait()
        check("backend-changed reached the page", window.wait_for("window.__changed === 1", 60), window.output())
        check("the page read a fresh state and still shows it", window.wait_for(SIDEBAR, 10))


def case_language(display):
    with DrivenWindow(display, name="ui_lang") as window:
        env = window.env
        check("language: sidebar painted", window.wait_for(SIDEBAR, 60), window.output())
        check("the set-up guide greets a first start and is skipped", skip_guide(window))
        window.run("%s.click();" % nav("Settings"))
        check("settings shown", window.wait_for("document.querySelector('#main select') !== null", 10))
        window.run("const s = document.querySelector('#main select');"
                   "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'ja');"
                   "s.dispatchEvent(new Event('change', {bubbles: true}));")
        check("日本語 sets the document language", window.wait_for("document.documentElement.lang === 'ja'", 20))
        ui_lang = os.path.join(env["VHB_HOME"], "ui-lang")
        prefs = os.path.join(env["VHB_HOME"], "desktop-shell.json")

        def read(path):
            try:
                with open(path) as f:
                    return f.read()
            except OSError:
                return None
        check("ui-lang says ja", wait_for(lambda: (read(ui_lang) or "").strip() == "ja", 20), read(ui_lang))
        check("the shell preferences say ja",
              wait_for(lambda: json.loads(read(prefs) or "{}").get("lang") == "ja", 20), read(prefs))
        window.screenshot("ui_window_ja.png")
        code = window.close()
        check("closing quits with 0", code == 0, window.output())
    with DrivenWindow(display, env=env, name="ui_lang_again") as again:
        check("after a restart: still ja", again.wait_for("document.documentElement.lang === 'ja'", 60), again.output())
        check("after a restart: the sidebar in Japanese",
              again.wait_for("document.querySelector('.nav-section').textContent === 'マイデバイス'", 20))
        again.screenshot("ui_window_ja_restarted.png")


def main():
    with Display() as display:
        for case in (case_peer, case_pair_by_qr, case_history_program, case_network_hints, case_backend_changed,
                     case_language):
            try:
                case(display)
            except Exception as e:  # one case's failure leaves the others to run
                check(case.__name__ + " ran", False, repr(e))
    finish()


if __name__ == "__main__":
    main()
