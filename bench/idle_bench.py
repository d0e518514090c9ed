#!/usr/bin/python3
"""The program at rest, optimised, inside the network namespace scripts/bench
makes:

- the idle headless node (`--agent`): its RSS and PSS once it has been ready
  for a while, and its wake-ups per second over the next minute (the
  voluntary and involuntary context switches of all its threads), beside
  the same node started by idle_anchor, a program that links the node's half
  of the executable and nothing of the desktop. Both run at the same time,
  each in a network namespace of its own with loopback only, on a fresh
  home. The wake-ups apart from the beacon leave out one for each of the
  beacon's sends (every 5 s);
- refused lines: the agent's RSS idle, at its highest, and 5 s after sixteen
  clients at once each sent one 17 MiB local API line, which it refuses
  (the case of tests/interop/long_lines.py);
- the desktop: the window's own process (its web processes apart) once its
  page has settled, on a display of its own (the window tests' harness).

Prints each figure beside its goal; never asserts.

  idle_bench.py --program PROGRAM --source SOURCE_DIR --anchor IDLE_ANCHOR
                [--seconds S] [--settle S]
"""
import argparse
import contextlib
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("--program", required=True)
parser.add_argument("--source", required=True)
parser.add_argument("--anchor", required=True, help="the node's half alone (idle_anchor)")
parser.add_argument("--seconds", type=float, default=60.0, help="how long the wake-ups are counted")
parser.add_argument("--settle", type=float, default=10.0, help="seconds after ready before anything counts")
args = parser.parse_args()
sys.path.insert(0, os.path.join(args.source, "tests/interop"))
import long_lines  # noqa: E402  (the refused lines and the RSS reading)

MB = 1024.0  # kB
BEACON_PERIOD_S = 5.0
GOAL_RSS_MB = 25
GOAL_ANCHOR_RATIO = 1.1
GOAL_WAKE_UPS = 1.0
GOAL_LINES_KB = 4 * 1024


class Node:
    """One headless node on a fresh home, in a network namespace of its own."""

    def __init__(self, name, argv, root):
        self.name = name
        home = os.path.join(root, name)
        self.data_dir = os.path.join(home, "data")
        self.runtime_dir = os.path.join(home, "run")
        os.makedirs(self.runtime_dir, mode=0o700)
        self.log_path = os.path.join(root, name + ".log")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "VHB_HOME": self.data_dir,
               "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "share"),
               "XDG_RUNTIME_DIR": self.runtime_dir, "VHB_USB": "off", "VHB_LOG": "info",
               "VHB_POLICY_FILE": os.path.join(home, "no-policy.json")}
        with open(self.log_path, "w") as log:
            # unshare and sh exec the program: the process is the node's.
            self.proc = subprocess.Popen(
                ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$0" "$@"'] + argv, env=env,
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)

    def wait_ready(self, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with open(self.log_path) as f:
                if "agent ready" in f.read():
                    return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        with open(self.log_path) as f:
            raise SystemExit("%s never got ready:\n%s" % (self.name, f.read()[-3000:]))

    def pss_kb(self):
        with open("/proc/%d/smaps_rollup" % self.proc.pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
        return 0

    def switches(self):
        """Context switches of every thread so far."""
        total = 0
        for task in os.listdir("/proc/%d/task" % self.proc.pid):
            try:
                with open("/proc/%d/task/%s/status" % (self.proc.pid, task)) as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                            total += int(line.split()[1])
            except FileNotFoundError:
                pass  # a thread that ended meanwhile
        return total

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def idle_nodes(root):
    """Both nodes at once: RSS, PSS (kB) and wake-ups per second of each."""
    nodes = [Node("agent", [args.program, "--agent"], root), Node("anchor", [args.anchor], root)]
    try:
        for node in nodes:
            node.wait_ready()
        time.sleep(args.settle)
        first = [node.switches() for node in nodes]
        started = time.monotonic()
        time.sleep(args.seconds)
        took = time.monotonic() - started
        woke = [(node.switches() - before) / took for node, before in zip(nodes, first)]
        got = {node.name: {"rss": long_lines.rss_kb(node.proc.pid), "pss": node.pss_kb(), "wake": w}
               for node, w in zip(nodes, woke)}
        with contextlib.redirect_stdout(io.StringIO()):  # the client's line for each connection
            got["lines"] = long_lines.refuse_long_lines(nodes[0])
        return got
    finally:
        for node in nodes:
            node.stop()


def desktop_rss():
    """The window's process, in kB, once its page has settled: RSS read each
    second until it has moved less than 1 MB over 5 s (at most 90 s); and
    how many readings that took."""
    os.environ["VHB_WINDOW_PROGRAM"] = args.program
    os.environ.setdefault("VHB_WINDOW_OUT", os.path.join(os.path.dirname(args.program), "idle-bench-out"))
    sys.path.insert(0, os.path.join(args.source, "desktop/shell/tests"))
    import window_harness

    try:
        with window_harness.Display() as display:
            app = window_harness.Program([], window_harness.fresh_env(display.env))
            try:
                if not window_harness.wait_for(display.listed, 120):
                    raise SystemExit("the window never showed\n" + app.text()[-3000:])
                readings = []
                end = time.monotonic() + 90
                while time.monotonic() < end:
                    readings.append(long_lines.rss_kb(app.proc.pid))
                    if len(readings) > 5 and max(readings[-6:]) - min(readings[-6:]) < MB:
                        break
                    time.sleep(1)
                return readings[-1], len(readings)
            finally:
                app.stop()
    finally:
        for folder in window_harness._scratch:  # the homes fresh_env made
            shutil.rmtree(folder, ignore_errors=True)


def row(name, value, unit, anchor, goal_text="", met=None):
    verdict = "" if met is None else "met" if met else "NOT met"
    print("%-44s %12s %12s  %-28s %s" % (name, value + " " + unit, anchor, goal_text, verdict))


root = tempfile.mkdtemp(prefix="vhb-idle-")
try:
    nodes = idle_nodes(root)
finally:
    shutil.rmtree(root, ignore_errors=True)
window_kb, window_reads = desktop_rss()

agent, anchor, lines = nodes["agent"], nodes["anchor"], nodes["lines"]
beacon = 1.0 / BEACON_PERIOD_S
ratio = agent["rss"] / anchor["rss"]
print("%-44s %12s %12s  %s" % ("", "--agent", "anchor", "goal"))
row("idle RSS", "%.1f" % (agent["rss"] / MB), "MB", "%.1f MB" % (anchor["rss"] / MB), "<= %d MB" % GOAL_RSS_MB,
    agent["rss"] <= GOAL_RSS_MB * MB)
row("idle RSS beside the anchor", "%.2f" % ratio, "x", "", "<= %gx" % GOAL_ANCHOR_RATIO, ratio <= GOAL_ANCHOR_RATIO)
row("idle PSS", "%.1f" % (agent["pss"] / MB), "MB", "%.1f MB" % (anchor["pss"] / MB))
row("idle wake-ups, all", "%.2f" % agent["wake"], "/s", "%.2f /s" % anchor["wake"])
row("idle wake-ups apart from the beacon", "%.2f" % (agent["wake"] - beacon), "/s",
    "%.2f /s" % (anchor["wake"] - beacon), "<= %g /s" % GOAL_WAKE_UPS, agent["wake"] - beacon <= GOAL_WAKE_UPS)
row("RSS 5 s after 16 refused 17 MiB lines", "%.1f" % (lines["after_kb"] / MB), "MB",
    "idle %.1f MB" % (lines["idle_kb"] / MB), "<= idle + 4 MB (%+.1f MB)" % ((lines["after_kb"] - lines["idle_kb"]) / MB),
    lines["after_kb"] - lines["idle_kb"] <= GOAL_LINES_KB)
print("%-44s %12s" % ("  RSS at most while they came", "%.1f MB" % (lines["peak_kb"] / MB)))
print("%-44s %12s" % ("desktop window's own process RSS", "%.1f MB" % (window_kb / MB)))
print("idle: both nodes at once, each counted %.0f s from %.0f s after ready; the beacon is %.2f wake-ups/s; "
      "the window read once a second until steady (%d readings)" % (args.seconds, args.settle, beacon, window_reads))
