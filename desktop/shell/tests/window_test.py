#!/usr/bin/python3
"""The desktop window from outside, as a user and the window manager see it:
Xvfb, openbox and a session bus inside the namespaces this script is started
in, the program started the way a user starts it, its page's console on
standard output, wmctrl for the window list; and the same window driven
through WebDriver. Every case runs in this one process, one after the other;
screenshots go to the output folder (window_harness.py).

  window_test.py IPC_CLIENT_PY
"""
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time

from window_harness import PROGRAM, TITLE, Display, DrivenWindow, Program, check, finish, fresh_env, scratch, wait_for


def line_within(stream, timeout=30):
    """The next line a helper program writes, or "" when none comes in time:
    a helper that hangs fails its check instead of the whole test."""
    got = []
    reader = threading.Thread(target=lambda: got.append(stream.readline()), daemon=True)
    reader.start()
    reader.join(timeout)
    return got[0] if got else ""

IPC_CLIENT = os.path.abspath(sys.argv[1])
APP_ID = "com.marrowfieldlabs.vantler"
display = None


def token(env):
    return os.path.join(env["VHB_HOME"], "agent.token")


SEND_ENTRY = "vantlerhub-send.desktop"


def send_entry(env):
    return os.path.join(env["XDG_DATA_HOME"], "applications", SEND_ENTRY)


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def fixture_env(base):
    """The stand-in page that probes the page's limits from inside."""
    env = fresh_env(base)
    env["VHB_SHELL_FIXTURE_PAGE"] = "1"
    return env


def graphics_device():
    """Whether GL could run on a graphics device here."""
    names = os.listdir("/dev/dri") if os.path.isdir("/dev/dri") else []
    return os.path.exists("/dev/nvidiactl") or any(n.startswith(("renderD", "card")) for n in names)


def web_process_env(pid):
    """The environment of the web process that the program `pid` started."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            # The name is in parentheses and may hold blanks; the parent follows the state.
            name, rest = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()
            if int(rest[1]) != pid or not name.startswith("WebKitWebProces"):
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                items = f.read().decode(errors="replace").split("\0")
            return dict(item.split("=", 1) for item in items if "=" in item)
        except (OSError, ValueError, IndexError):
            continue
    return None


def tray_panel(env):
    """The panel's side of the tray (tray_watcher.py) on the display's bus,
    once it owns the watcher's name; stop it with stop_panel."""
    watcher = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                 "tray_watcher.py")],
                               env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    check("a panel is there", line_within(watcher.stdout).strip() == "ready")
    return watcher


def stop_panel(watcher):
    watcher.stdin.close()
    try:
        watcher.wait(10)
    except subprocess.TimeoutExpired:
        watcher.kill()
        watcher.wait()


def case_first_start(base):
    env = fixture_env(base)
    panel = tray_panel(env)
    app = Program([], env)
    check("window listed", wait_for(lambda: display.listed()), app.text())
    check("bridge present", app.probe("bridge") == "present", app.text())
    check("get_state answers", app.probe("get_state") == "ok", app.text())
    painting = (web_process_env(app.proc.pid) or {}).get("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "unset")
    check("the web process paints on the processor when there is no graphics device",
          painting == ("unset" if graphics_device() else "1"), painting)
    check("rpc shutdown refused",
          app.probe("shutdown") == "refused bad request: shutdown is not available to the desktop window", app.text())
    check("unknown command refused", app.probe("unknown") == "refused unknown command `no_such_thing`")
    check("foreign fetch blocked", app.probe("fetch") == "blocked", app.text())
    check("foreign image blocked", app.probe("image") == "blocked", app.text())
    check("confirm answers false", app.probe("confirm") == "false")
    check("inline script blocked", app.probe("inline-script", timeout=1) is None)
    display.screenshot("window_first_start.png")
    check("token written", os.path.exists(token(env)))
    entry = send_entry(env)
    check("the start writes the file manager's send-with entry",
          wait_for(lambda: "Name=Send with Vantler\n" in read_text(entry)), read_text(entry) + app.text())
    check("the entry starts this program with --send",
          "\nExec=%s --send %%F\n" % PROGRAM in read_text(entry), read_text(entry))
    check("the entry is in Thunar's send-to menu too",
          read_text(os.path.join(env["XDG_DATA_HOME"], "Thunar", "sendto", SEND_ENTRY)) == read_text(entry))
    check("the marker records the registration",
          read_text(os.path.join(env["VHB_HOME"], "shell-integration.txt")) == "%s\nSend with Vantler\n1" % PROGRAM)
    wm_class = subprocess.run(["xprop", "-name", TITLE, "WM_CLASS"], env=env, capture_output=True, text=True).stdout
    check("the window's class is the application identifier", ('"%s"' % APP_ID) in wm_class, wm_class)

    subprocess.run(["wmctrl", "-c", TITLE], env=env)
    check("close hides", wait_for(lambda: not display.listed()))
    check("still running after close", app.proc.poll() is None)

    other = scratch("elsewhere-")
    os.makedirs(os.path.join(other, "sub"))
    for name in ("a.txt", "sub/b.txt"):
        open(os.path.join(other, name), "w").close()
    second = subprocess.run([PROGRAM, "--send", "a.txt", "missing.txt", "sub/b.txt", "gone/c.txt"], env=env,
                            cwd=other, capture_output=True, text=True, timeout=30)
    check("a second start naming missing files ends with 1", second.returncode == 1, second.stdout + second.stderr)
    check("its message names the missing ones",
          "vantlerhub: not sending what does not exist: %s, %s" % (os.path.join(other, "missing.txt"),
                                                                   os.path.join(other, "gone/c.txt"))
          in second.stderr, second.stderr)
    got = app.probe("send-request")
    want = {"paths": [os.path.join(other, "a.txt"), os.path.join(other, "sub/b.txt")], "clipboard": False}
    check("one send-request with absolute paths", got is not None and json.loads(got) == want, str(got))
    check("send brings the window back", wait_for(lambda: display.listed()))
    check("only one send-request", sum("probe send-request" in line for _, line in app.lines) == 1)

    subprocess.run(["wmctrl", "-c", TITLE], env=env)
    wait_for(lambda: not display.listed())
    subprocess.run([PROGRAM, "--minimized"], env=env, timeout=30)
    check("a later --minimized start shows the window", wait_for(lambda: display.listed()))

    code = app.stop(signal.SIGINT)
    check("SIGINT quits with 0", code == 0, str(code))
    check("token removed on quit", not os.path.exists(token(env)))
    stop_panel(panel)


def exit_code_within(app, timeout=60):
    try:
        return app.proc.wait(timeout)
    except subprocess.TimeoutExpired:
        return "still running"


def case_close_without_tray(base):
    """With nothing on the desktop to show the tray icon, a hidden window
    could not be reached again: closing it quits as the tray's Quit does."""
    env = fixture_env(base)
    app = Program([], env)
    check("no tray: the window is listed", wait_for(lambda: display.listed()), app.text())
    check("no tray: the page is up", app.probe("get_state") == "ok", app.text())
    subprocess.run(["wmctrl", "-c", TITLE], env=env)
    code = exit_code_within(app)
    check("no tray: closing the window quits with 0", code == 0, str(code) + app.text())
    check("no tray: the quit removed the token", not os.path.exists(token(env)))


def release_fifo(path, text):
    """Writes `text` into the FIFO at `path` once a reader has it open."""
    def opened():
        try:
            return os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            return None
    fd = wait_for(opened, 30)
    if fd:
        os.write(fd, text.encode())
        os.close(fd)


def case_keyring_prompt(base):
    """Saving an AI key while the keyring holds its unlock prompt open: the
    window goes on answering, and a close request still ends the program."""
    env = fresh_env(base)
    keyring = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                 "keyring_standin.py")],
                               env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    check("keyring: the stand-in owns the keyring's name", line_within(keyring.stdout).strip() == "ready")
    with DrivenWindow(display, env=env, name="window_keyring") as window:
        window.run("window.saved = null; window.vhbShell.invoke('ai_configure', {provider: 'openai', key: 'sk-1'})"
                   ".then((ok) => { window.saved = {ok}; }, (err) => { window.saved = {err}; }); return true")
        check("keyring: saving a key opens the keyring's prompt",
              line_within(keyring.stdout, 60).strip() == "prompt open", window.output())
        answered = {}
        asking = threading.Thread(target=lambda: answered.update(window.invoke("desktop_info")), daemon=True)
        asking.start()
        # A window whose main thread waited on the prompt would never answer.
        asking.join(5)
        check("keyring: with the prompt open a command is answered", "ok" in answered, answered)
        saved = window.run("return window.saved")
        check("keyring: the save waits for the prompt meanwhile", saved is None, saved)
        subprocess.run(["wmctrl", "-c", TITLE], env=env)
        code = window.exit_code(60)
        check("keyring: a close request quits with 0 while the prompt is open", code == 0,
              str(code) + window.output())
    check("keyring: the quit dismissed the prompt", line_within(keyring.stdout, 10).strip() == "prompt dismissed")
    keyring.stdin.close()
    keyring.wait(10)


LOCALE_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")
DARK = "return matchMedia('(prefers-color-scheme: dark)').matches"


def case_language_and_theme(base):
    """The page's languages follow the environment by gettext's rule, as the
    shell's own texts do (de_DE is no generated locale here), and a page on
    the system's theme follows the settings portal's colour scheme, live."""
    rows = [
        ("LANG alone", {"LANG": "de_DE.UTF-8"}, ["de"]),
        ("LC_MESSAGES=C over LANG", {"LANG": "de_DE.UTF-8", "LC_MESSAGES": "C"}, ["en"]),
        ("LANGUAGE over LANG", {"LANG": "de_DE.UTF-8", "LANGUAGE": "ja"}, ["ja"]),
        ("LC_ALL over LC_MESSAGES", {"LANG": "de_DE.UTF-8", "LC_MESSAGES": "C", "LC_ALL": "fr_FR.UTF-8"}, ["fr"]),
    ]
    for name, variables, languages in rows:
        env = fixture_env(base)
        for variable in LOCALE_VARIABLES:
            env.pop(variable, None)
        env.update(variables)
        with DrivenWindow(display, env=env, name="window_language") as window:
            got = window.run("return navigator.languages")
            check("language: %s gives %s" % (name, languages), got == languages, got)
            if name == "LANG alone":
                check("theme: without a portal the page is light", window.run(DARK) is False)
    env = fixture_env(base)
    portal = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                "portal_standin.py"), "1"],
                              env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    check("theme: the portal stand-in is there", line_within(portal.stdout).strip() == "ready")
    with DrivenWindow(display, env=env, name="window_theme") as window:
        check("theme: the portal's dark preference darkens the page", window.wait_for(DARK[len("return "):]))
        portal.stdin.write("set 2\n")
        portal.stdin.flush()
        check("theme: the change is sent", line_within(portal.stdout).strip() == "set 2")
        check("theme: the portal's light preference follows live",
              window.wait_for("!" + DARK[len("return "):]))
    portal.stdin.close()
    portal.wait(10)


def case_backend_held(base):
    """The window and its page come up while the back end still starts;
    the page's first commands wait for it and are answered once it is there.
    The back end's first step reads the data directory's token: a FIFO there
    holds it until the test writes."""
    env = fixture_env(base)
    os.makedirs(env["VHB_HOME"])
    os.mkfifo(token(env))
    app = Program([], env)
    try:
        check("held back end: the window is listed", wait_for(lambda: display.listed()), app.text())
        check("held back end: its page runs", app.probe("bridge") == "present", app.text())
        check("held back end: the page's first command waits", app.probe("get_state", timeout=1) is None, app.text())
    finally:
        # No agent answers for this token: the program hosts the node.
        release_fifo(token(env), "stale")
    check("held back end: the command is answered once it is there", app.probe("get_state") == "ok", app.text())
    check("held back end: SIGINT quits with 0", app.stop(signal.SIGINT) == 0)


def case_painting_chosen(base):
    """The user's own choice of where the web process paints stays."""
    env = fixture_env(base)
    env["WEBKIT_SKIA_ENABLE_CPU_RENDERING"] = "0"
    app = Program([], env)
    check("painting chosen: get_state answers", app.probe("get_state") == "ok", app.text())
    painting = (web_process_env(app.proc.pid) or {}).get("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "unset")
    check("painting chosen: the web process keeps the user's value", painting == "0", painting)
    check("painting chosen: SIGINT quits with 0", app.stop(signal.SIGINT) == 0)


def case_minimized(base):
    env = fixture_env(base)
    app = Program(["--minimized"], env)
    check("minimized start loads its page", app.probe("get_state") == "ok", app.text())
    time.sleep(1)
    check("minimized start stays hidden", not display.listed())
    subprocess.run([PROGRAM], env=env, timeout=30)
    check("a second start shows it", wait_for(lambda: display.listed()))
    check("minimized quits with 0 on SIGTERM", app.stop(signal.SIGTERM) == 0)


def listening_pids():
    out = subprocess.run(["ss", "-Hltunp"], capture_output=True, text=True).stdout
    return {int(p) for p in re.findall(r"pid=(\d+)", out)}


def case_remote(base):
    env = fixture_env(base)
    agent = Program(["--agent"], env)
    check("agent token", wait_for(lambda: os.path.exists(token(env))), agent.text())
    app = Program([], env)
    check("attached window answers get_state", app.probe("get_state") == "ok", app.text())
    check("attached window has no listener of its own", app.proc.pid not in listening_pids())
    killed_at = time.monotonic()
    agent.proc.kill()
    agent.proc.wait()
    got = app.wait_line(r"probe backend-changed null", timeout=30)
    check("backend-changed after the agent went", got is not None, app.text())
    if got:
        check("backend-changed no earlier than 500 ms", got[0] - killed_at >= 0.5, str(got[0] - killed_at))
    check("now hosted: token of its own", wait_for(lambda: os.path.exists(token(env))))
    check("now hosted: a listener of its own", wait_for(lambda: app.proc.pid in listening_pids()))
    res = subprocess.run(["/usr/bin/python3", IPC_CLIENT, "shutdown", env["VHB_HOME"], env["XDG_RUNTIME_DIR"]],
                         env=env, capture_output=True, text=True, timeout=30)
    check("local API shutdown answered", res.returncode == 0, res.stdout + res.stderr)
    try:
        code = app.proc.wait(30)
    except subprocess.TimeoutExpired:
        code = app.stop(signal.SIGKILL)
    check("shutdown ends the window with 0", code == 0, str(code) + app.text())
    check("shutdown removed the token", not os.path.exists(token(env)))


def case_exit_codes(base):
    env = fixture_env(base)
    res = subprocess.run([PROGRAM, "--Minimized"], env=env, capture_output=True, text=True, timeout=30)
    check("unknown switch exits 2", res.returncode == 2, str(res.returncode))
    blocker = os.path.join(env["HOME"], "a-file")
    open(blocker, "w").close()
    env["VHB_HOME"] = os.path.join(blocker, "data")
    res = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=60)
    check("back end that cannot start exits 1", res.returncode == 1, str(res.returncode) + res.stdout + res.stderr)
    check("its error names the program", "vantlerhub: " in res.stderr, res.stderr)


def case_automation(base):
    with DrivenWindow(display, env=fixture_env(display.env), name="window_automation") as window:
        check("driven: the session has the main view", window.driver.call("GET", "/url") == "vhb://app/index.html")
        check("driven: its title", window.driver.call("GET", "/title") == TITLE)
        check("driven: bridge frozen", window.run("return Object.isFrozen(window.vhbShell)") is True)
        check("driven: a command answers", "ok" in window.invoke("desktop_info"), window.output())
        entry = send_entry(window.env)
        check("driven: the send-with entry is written at start",
              wait_for(lambda: "Name=Send with Vantler\n" in read_text(entry)), read_text(entry))
        check("driven: a language change answers", window.invoke("set_ui_lang", {"lang": "ko"}) == {"ok": None})
        check("driven: a language change rewrites the send-with entry in that language",
              wait_for(lambda: "Name=Vantler\ub85c \ubcf4\ub0b4\uae30\n" in read_text(entry)), read_text(entry))
        check("driven: an unknown command fails",
              window.invoke("no_such_thing") == {"err": "unknown command `no_such_thing`"})
        check("driven: the page shows the state", window.wait_for(
            "document.getElementById('state').textContent.startsWith('{')"), window.output())
        window.screenshot("window_automation_page.png")
        token = os.path.join(window.env["VHB_HOME"], "agent.token")
        check("driven: closing the window quits with 0", window.close() == 0, window.output())
        check("driven: token removed", not os.path.exists(token))


COLLECT_DROPS = ("const done = arguments[0]; window.drops = [];"
                 "window.vhbShell.listen('drag-drop', (p) => window.drops.push(p)).then(() => done(true));")


def case_drag_drop(base):
    folder = scratch("dragged-")
    paths = [os.path.join(folder, name) for name in ("a b.txt", "100%, \"done\".pdf", "ünï.png")]
    for path in paths:
        open(path, "w").close()
    for scale in (1, 2):
        env = fixture_env(base)
        env["GDK_SCALE"] = str(scale)
        with DrivenWindow(display, env=env, name="window_drag_scale%d" % scale) as window:
            window.run_async(COLLECT_DROPS)
            wait_for(lambda: display.window_origin() is not None)
            display.drag_files(paths, [(40, 30), (120, 90), (300, 200)])
            got = window.wait_for("window.drops.length >= 4") and window.run("return window.drops")
            want = [{"type": "enter", "paths": paths, "position": {"x": 40, "y": 30}},
                    {"type": "over", "paths": paths, "position": {"x": 120, "y": 90}},
                    {"type": "over", "paths": paths, "position": {"x": 300, "y": 200}},
                    {"type": "drop", "paths": paths, "position": {"x": 300, "y": 200}}]
            check("scale %d: a drop is enter, over, drop in device pixels" % scale, got == want, got)
            window.run("window.drops = []")
            display.drag_files(paths[:1], [(10, 20), (12, 24)], drop=False)
            got = window.wait_for("window.drops.length >= 3") and window.run("return window.drops")
            want = [{"type": "enter", "paths": paths[:1], "position": {"x": 10, "y": 20}},
                    {"type": "over", "paths": paths[:1], "position": {"x": 12, "y": 24}},
                    {"type": "leave", "paths": paths[:1], "position": {"x": 12, "y": 24}}]
            check("scale %d: a drag that goes away ends with leave" % scale, got == want, got)
            check("scale %d: the page saw no drop of its own" % scale,
                  window.run("return document.body.textContent.includes('file://')") is False)
            if scale == 1:
                # Longer than the web engine keeps its script context for
                # messages without use: what comes after still reaches the page.
                window.run("window.drops = []")
                time.sleep(12)
                display.drag_files(paths[:1], [(50, 60)])
                got = window.wait_for("window.drops.length >= 2") and window.run("return window.drops")
                check("after a quiet gap: a drop still reaches the page",
                      bool(got) and got[-1]["type"] == "drop", got)
                check("after a quiet gap: a command still answers", "ok" in window.invoke("desktop_info"),
                      window.output())


def case_shortcut(base):
    env = fixture_env(base)
    app = Program([], env)
    check("shortcut: the page is up", app.probe("get_state") == "ok", app.text())
    display.press_keys(["Control_L", "Shift_L", "b"])
    got = app.probe("send-request")
    check("shortcut: a press asks for a device for the clipboard",
          got is not None and json.loads(got) == {"paths": [], "clipboard": True}, app.text())
    check("shortcut: no warning at start", "global shortcut" not in app.text(), app.text())
    app.stop()

    env = fixture_env(base)
    holder = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                "grab_holder.py"), env["DISPLAY"], "b", "5"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    check("shortcut: another program holds it", line_within(holder.stdout).strip() == "ready")
    app = Program([], env)
    got = app.wait_line(r"global shortcut not registered")
    check("shortcut: taken, the start says so and goes on",
          got is not None and 'error="this shortcut is already used by another app"' in got[1], app.text())
    check("shortcut: taken, the window still works", app.probe("get_state") == "ok", app.text())
    app.stop()
    holder.stdin.close()
    holder.wait()


def case_tray(base):
    env = fixture_env(base)
    watcher = tray_panel(env)
    app = Program(["--minimized"], env)
    line = line_within(watcher.stdout)
    item = json.loads(line) if line.startswith("{") else {}
    check("tray: the item's id is the application identifier", item.get("id") == APP_ID, line + app.text())
    check("tray: its tooltip is the product name", item.get("title") == TITLE, line)
    check("tray: its icon is the program's", item.get("icon", "").endswith("/tray/vantlerhub-tray.png")
          and os.path.exists(item.get("icon", "")), line)
    labels = [(entry["label"], entry["enabled"]) for entry in item.get("menu", [])]
    # The one open item at first; the rebuild 350 ms later puts the whole menu in its place.
    check("tray: open first", labels[:1] == [("Open Vantler", True)], line)
    whole = [("standard", "Open Vantler", True), ("separator", "", True), ("standard", "Recent devices", False),
             ("standard", "No devices yet", False), ("separator", "", True),
             ("standard", "Pair a new device\u2026", True), ("standard", "Transfer history", True),
             ("standard", "Search actions\u2026", True), ("separator", "", True),
             ("standard", "Start at sign-in", True), ("standard", "Quit", True)]
    seen = []
    for _ in range(100):
        watcher.stdin.write("layout\n")
        watcher.stdin.flush()
        # An item that registers anew is reported on its own line first.
        entries = json.loads(line_within(watcher.stdout))
        while isinstance(entries, dict):
            entries = json.loads(line_within(watcher.stdout))
        seen = [(e["type"], e["label"], e["enabled"]) for e in entries]
        if seen == whole:
            break
        time.sleep(0.1)
    check("tray: the rebuilt menu without devices", seen == whole, json.dumps(seen))
    check("tray: not started at sign-in", [e["toggle"] for e in entries if e["label"] == "Start at sign-in"] == [0],
          json.dumps(entries))
    check("tray: the window starts hidden", app.probe("get_state") == "ok" and not display.listed(), app.text())
    watcher.stdin.write("click Open Vantler\n")
    watcher.stdin.flush()
    answer = line_within(watcher.stdout).strip()
    while answer.startswith("{"):  # an item that registered anew
        answer = line_within(watcher.stdout).strip()
    check("tray: the click reached it", answer == "clicked")
    check("tray: open shows the window", wait_for(display.listed), app.text())
    check("tray: quits with 0", app.stop() == 0, app.text())
    watcher.stdin.close()
    watcher.wait()


def case_open_dialog(base):
    with DrivenWindow(display, name="window_open_dialog") as window:
        def pick(options, keys):
            before = display.window_count()
            result = {}
            def run():
                try:
                    result["value"] = window.run_async(
                        "const done = arguments[1];"
                        "window.vhbShell.open(arguments[0]).then(done, (e) => done('failed ' + e));", options)
                except Exception as e:  # the check below names it
                    result["value"] = "error %s" % e
            runner = threading.Thread(target=run)
            runner.start()
            # The dialog is the program's other window; the keys go to it once it has the focus.
            shown = display.focus_dialog(before)
            # A dialog still starting up may pass over the keys: again until it has gone.
            for _ in range(5 if shown else 0):
                keys()
                if wait_for(lambda: display.window_count() == before, timeout=5):
                    break
            runner.join(60)
            return shown, result.get("value", "no answer")

        filters = [{"name": "Printable documents", "extensions": ["pdf", "txt"]}, {"name": "*", "extensions": ["*"]}]
        def escape_after_screenshot():
            display.screenshot("window_open_dialog.png")
            display.press_keys(["Escape"])
        shown, got = pick({"multiple": False, "filters": filters}, escape_after_screenshot)
        check("open: the dialog shows", shown)
        check("open: a cancelled dialog gives null", got is None, got)
        shown, got = pick({"multiple": True, "directory": True}, lambda: display.press_keys(["Escape"]))
        check("open: a cancelled folder dialog gives null", shown and got is None, got)


def main():
    global display
    with Display() as shown:
        display = shown
        for case in (case_first_start, case_close_without_tray, case_keyring_prompt, case_language_and_theme,
                     case_backend_held, case_painting_chosen, case_minimized, case_remote,
                     case_exit_codes, case_automation, case_drag_drop, case_shortcut, case_tray, case_open_dialog):
            case(display.env)
    finish()


if __name__ == "__main__":
    main()
