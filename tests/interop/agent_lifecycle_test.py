#!/usr/bin/python3
"""The headless node as a user starts it, in a network namespace of its own
(started so by CTest: its adb server listens on this namespace's loopback
only): the one line it prints when ready, the example client of
docs/local-api.md against it, and the adb server it starts: stopped with the
node when the node started it, left running when it was there before.

  agent_lifecycle_test.py PROGRAM LOCAL_API_MD
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PROGRAM, DOC = sys.argv[1:3]
ADB_PORT = 5037
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + str(detail)), flush=True)
    if not ok:
        failures.append(name)
    return ok


def wait_for(pred, timeout, step=0.1):
    end = time.monotonic() + timeout
    while True:
        value = pred()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


def adb_listening():
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", ADB_PORT)) == 0


def fresh_env(root):
    home = tempfile.mkdtemp(prefix="home-", dir=root)
    env = dict(os.environ, HOME=home, VHB_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
               VHB_LOG="warn")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    env.pop("VHB_USB", None)
    return env


class Agent:
    def __init__(self, env):
        self.proc = subprocess.Popen([PROGRAM, "--agent"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.stdout, self.stderr = [], []
        for stream, into in ((self.proc.stdout, self.stdout), (self.proc.stderr, self.stderr)):
            threading.Thread(target=lambda s=stream, i=into: [i.append(line) for line in s], daemon=True).start()

    def ready_line(self, timeout=120):
        return wait_for(lambda: next((l for l in self.stdout if "agent ready" in l), None)
                        or (self.proc.poll() is not None and "exited"), timeout)

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            return self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return "hung"


def example_client(root):
    with open(DOC) as f:
        text = f.read()
    code = re.search(r"## An example client.*?```python\n(.*?)```", text, re.S).group(1)
    path = os.path.join(root, "example_client.py")
    with open(path, "w") as f:
        f.write(code)
    return path


def case_started_server_goes(root):
    env = fresh_env(root)
    check("no adb server before the node", not adb_listening())
    agent = Agent(env)
    line = agent.ready_line()
    match = re.fullmatch(r"vantlerhub: agent ready, endpoint (\S+)\n", line or "")
    check("one line on standard output names the endpoint", match is not None and agent.stdout == [line],
          "".join(agent.stdout + agent.stderr))
    endpoint = match.group(1) if match else ""
    check("the endpoint is the agent's socket", endpoint.startswith(env["XDG_RUNTIME_DIR"] + "/vhb/agent-")
          and os.path.exists(endpoint), endpoint)
    if match:
        res = subprocess.run(["/usr/bin/python3", example_client(root), endpoint, env["VHB_HOME"], "2"], env=env,
                             capture_output=True, text=True, timeout=120)
        check("the documented example client is accepted", "accepted: {'id': 0, 'ok': None}" in res.stdout,
              res.stdout + res.stderr)
        check("it gets the status", re.search(r'answer 1: \{.*"pid": %d[,}]' % agent.proc.pid, res.stdout) is not None,
              res.stdout + res.stderr)
        check("it subscribes", "answer 2: null" in res.stdout, res.stdout)
    check("the node started an adb server", wait_for(adb_listening, 60), "".join(agent.stderr))
    code = agent.stop()
    check("SIGINT ends the node with 0", code == 0, str(code) + "".join(agent.stderr))
    check("the adb server it started is gone with it", wait_for(lambda: not adb_listening(), 20))


def case_running_server_stays(root):
    env = fresh_env(root)
    started = subprocess.run(["adb", "start-server"], env=env, capture_output=True, text=True, timeout=60)
    if not check("an adb server runs before the node", started.returncode == 0 and adb_listening(),
                 started.stdout + started.stderr):
        return
    try:
        agent = Agent(env)
        check("the node is ready", (agent.ready_line() or "").startswith("vantlerhub: agent ready"),
              "".join(agent.stderr))
        code = agent.stop()
        check("SIGINT ends the node with 0", code == 0, str(code))
        check("the server that was there before is left running", adb_listening())
    finally:
        subprocess.run(["adb", "kill-server"], env=env, capture_output=True, timeout=60)
        wait_for(lambda: not adb_listening(), 20)


def main():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=False)
    if shutil.which("adb") is None:
        check("adb is installed", False)
    root = tempfile.mkdtemp(prefix="vhb-agent-lifecycle-")
    try:
        case_started_server_goes(root)
        case_running_server_stays(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("%d failed" % len(failures), flush=True)
    sys.exit(1 if failures else 0)


main()
