#!/usr/bin/python3
"""The desktop window from outside, as a user and the window manager see it:
Xvfb, openbox and a session bus inside the network namespace this script is
started in, the program started the way a user starts it, its page's
console on standard output, wmctrl for the window list. Every case runs in
this one process, one after the other; screenshots go to the folder given.

  window_test.py PROGRAM IPC_CLIENT_PY OUTPUT_DIR
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

PROGRAM, IPC_CLIENT, OUT = (os.path.abspath(a) for a in sys.argv[1:4])
TITLE = "Vantler Hub"
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail), flush=True)
    if not ok:
        failures.append(name)


class Program:
    """One start of the program, its output collected line by line."""

    def __init__(self, args, env, cwd=None):
        self.lines = []
        self.proc = subprocess.Popen([PROGRAM] + args, env=env, cwd=cwd, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append((time.monotonic(), line.rstrip("\n")))

    def wait_line(self, pattern, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for at, line in list(self.lines):
                if re.search(pattern, line):
                    return at, line
            time.sleep(0.05)
        return None

    def probe(self, name, timeout=30):
        got = self.wait_line(r"probe %s " % re.escape(name), timeout)
        return got[1].split("probe %s " % name, 1)[1] if got else None

    def stop(self, sig=signal.SIGINT, timeout=30):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return "hung"

    def text(self):
        return "\n".join(line for _, line in self.lines)


def listed(env):
    out = subprocess.run(["wmctrl", "-l"], env=env, capture_output=True, text=True).stdout
    return any(line.split(None, 3)[3:] == [TITLE] for line in out.splitlines())


def wait_for(pred, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.1)
    return False


def screenshot(env, name):
    path = os.path.join(OUT, name)
    subprocess.run(["/usr/bin/python3", "-c",
                    "import sys; from PIL import ImageGrab; ImageGrab.grab(xdisplay=sys.argv[1]).save(sys.argv[2])",
                    env["DISPLAY"], path], env=env, check=False)
    return path


def fresh_env(base):
    home = tempfile.mkdtemp(prefix="vhb-window-")
    env = dict(base)
    env.update(HOME=home, VHB_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
               VHB_SHELL_CONSOLE="1", VHB_SHELL_FIXTURE_PAGE="1", XDG_CONFIG_HOME=os.path.join(home, "config"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    return env


def token(env):
    return os.path.join(env["VHB_HOME"], "agent.token")


def case_first_start(base):
    env = fresh_env(base)
    app = Program([], env)
    check("window listed", wait_for(lambda: listed(env)), app.text())
    check("bridge present", app.probe("bridge") == "present", app.text())
    check("get_state answers", app.probe("get_state") == "ok", app.text())
    check("rpc shutdown refused",
          app.probe("shutdown") == "refused bad request: shutdown is not available to the desktop window", app.text())
    check("unknown command refused", app.probe("unknown") == "refused unknown command `no_such_thing`")
    check("foreign fetch blocked", app.probe("fetch") == "blocked", app.text())
    check("foreign image blocked", app.probe("image") == "blocked", app.text())
    check("confirm answers false", app.probe("confirm") == "false")
    check("inline script blocked", app.probe("inline-script", timeout=1) is None)
    screenshot(env, "window_first_start.png")
    check("token written", os.path.exists(token(env)))

    subprocess.run(["wmctrl", "-c", TITLE], env=env)
    check("close hides", wait_for(lambda: not listed(env)))
    check("still running after close", app.proc.poll() is None)

    other = tempfile.mkdtemp(prefix="vhb-elsewhere-")
    second = subprocess.run([PROGRAM, "--send", "a.txt", "sub/b.txt"], env=env, cwd=other, capture_output=True,
                            text=True, timeout=30)
    check("second start ends", second.returncode == 0, second.stdout + second.stderr)
    got = app.probe("send-request")
    want = {"paths": [os.path.join(other, "a.txt"), os.path.join(other, "sub/b.txt")], "clipboard": False}
    check("one send-request with absolute paths", got is not None and json.loads(got) == want, str(got))
    check("send brings the window back", wait_for(lambda: listed(env)))
    check("only one send-request", sum("probe send-request" in line for _, line in app.lines) == 1)

    subprocess.run(["wmctrl", "-c", TITLE], env=env)
    wait_for(lambda: not listed(env))
    subprocess.run([PROGRAM, "--minimized"], env=env, timeout=30)
    check("a later --minimized start shows the window", wait_for(lambda: listed(env)))

    code = app.stop(signal.SIGINT)
    check("SIGINT quits with 0", code == 0, str(code))
    check("token removed on quit", not os.path.exists(token(env)))


def case_minimized(base):
    env = fresh_env(base)
    app = Program(["--minimized"], env)
    check("minimized start loads its page", app.probe("get_state") == "ok", app.text())
    time.sleep(1)
    check("minimized start stays hidden", not listed(env))
    subprocess.run([PROGRAM], env=env, timeout=30)
    check("a second start shows it", wait_for(lambda: listed(env)))
    check("minimized quits with 0 on SIGTERM", app.stop(signal.SIGTERM) == 0)


def listening_pids():
    out = subprocess.run(["ss", "-Hltunp"], capture_output=True, text=True).stdout
    return {int(p) for p in re.findall(r"pid=(\d+)", out)}


def case_remote(base):
    env = fresh_env(base)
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
    env = fresh_env(base)
    res = subprocess.run([PROGRAM, "--Minimized"], env=env, capture_output=True, text=True, timeout=30)
    check("unknown switch exits 2", res.returncode == 2, str(res.returncode))
    blocker = os.path.join(env["HOME"], "a-file")
    open(blocker, "w").close()
    env["VHB_HOME"] = os.path.join(blocker, "data")
    res = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=60)
    check("back end that cannot start exits 1", res.returncode == 1, str(res.returncode) + res.stdout + res.stderr)
    check("its error names the program", "vantlerhub: " in res.stderr, res.stderr)


def main():
    os.makedirs(OUT, exist_ok=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=False)
    display = ":%d" % (90 + os.getpid() % 500)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", GDK_BACKEND="x11")
    time.sleep(0.5)
    bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                         capture_output=True, text=True, check=True).stdout.split()
    base["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
    wm = subprocess.Popen(["openbox"], env=base, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for case in (case_first_start, case_minimized, case_remote, case_exit_codes):
            case(base)
    finally:
        wm.kill()
        os.kill(int(bus[1]), signal.SIGTERM)
        xvfb.kill()
    print("%d failed" % len(failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
