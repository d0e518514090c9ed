#!/usr/bin/python3
"""The window's bridge as the page feels it, in the optimised program, inside
the network namespace scripts/bench makes, beside a bare WebKitGTK window
(shell_echo_window) whose page calls a script message handler that answers
at once, in the same run and on the same display:

- rpc round trips per second from the page, one call after the other, each
  awaited: `get_state` (answered by the in-process node) and `status` (which
  the window refuses before the back end, so the bridge and the command
  table alone), beside the bare window's echo round trips;
- exec to first reply: from starting the program to its page's console line
  that the first answer came back (the stand-in page's get_state), beside
  the bare window's first echo. Both start on a data directory that one
  earlier, uncounted start has made.

Both windows run through the same window harness; the round trips are timed
inside the page, driven through WebDriver (bench builds take --automation),
and the two windows' rounds alternate. Prints each figure beside its anchor
with their ratio and the goal; never asserts.

  shell_bench.py --program PROGRAM --source SOURCE_DIR --anchor ECHO_WINDOW
                 [--seconds S] [--rounds N] [--starts N]
"""
import argparse
import os
import signal
import statistics
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--program", required=True)
parser.add_argument("--source", required=True)
parser.add_argument("--anchor", required=True, help="the bare echo window")
parser.add_argument("--seconds", type=float, default=2.0, help="length of one round of round trips")
parser.add_argument("--rounds", type=int, default=5, help="rounds of round trips per window")
parser.add_argument("--starts", type=int, default=5, help="counted starts per program")
args = parser.parse_args()
os.environ["VHB_WINDOW_PROGRAM"] = args.program
os.environ.setdefault("VHB_WINDOW_OUT", os.path.join(os.path.dirname(args.program), "shell-bench-out"))
sys.path.insert(0, os.path.join(args.source, "desktop/shell/tests"))
from window_harness import Display, DrivenWindow, Program, fresh_env  # noqa: E402

REFUSED = "bad request: status is not available to the desktop window"

# One round in the page: calls one after the other for `seconds`, each
# awaited; the count, the time taken and the first failure's text.
ROUND = """
const [seconds, kind, done] = arguments;
const calls = {
  echo: () => window.webkit.messageHandlers.echo.postMessage(
    {kind: "invoke", name: "rpc", args: JSON.stringify({req: {method: "get_state"}})}).then((text) => JSON.parse(text)),
  get_state: () => window.vhbShell.invoke("rpc", {req: {method: "get_state"}}),
  status: () => window.vhbShell.invoke("rpc", {req: {method: "status"}}),
};
const call = calls[kind];
(async () => {
  let n = 0;
  let failed = null;
  const start = performance.now();
  const end = start + seconds * 1000;
  while (performance.now() < end) {
    try { await call(); } catch (e) { if (failed === null) failed = String(e); }
    n++;
  }
  done({n, ms: performance.now() - start, failed});
})();
"""


def shell_env(display):
    env = fresh_env(display.env)
    env["VHB_SHELL_FIXTURE_PAGE"] = "1"
    return env


def round_trips(window, kind, seconds, want_failure=None):
    got = window.run_async(ROUND, seconds, kind)
    if got["failed"] != want_failure:
        raise SystemExit("%s: %s" % (kind, got["failed"] or "answered, where the window should refuse it"))
    return got["n"] * 1000.0 / got["ms"]


def first_reply(env, program, probe):
    """Seconds from starting `program` to its page's "probe <probe> ok" line."""
    start = time.monotonic()
    app = Program([], env, program=program)
    try:
        got = app.wait_line(r"probe %s " % probe, 120)
        if got is None or not got[1].endswith("probe %s ok" % probe):
            raise SystemExit("%s: no first reply\n%s" % (program, app.text()))
        return got[0] - start
    finally:
        # The shell quits on SIGINT; a second start must not find it still
        # holding the application's name on the bus.
        code = app.stop(signal.SIGINT)
        if code == "hung":
            raise SystemExit("%s did not end" % program)


rates = {"echo": [], "get_state": [], "status": []}
starts = {"echo": [], "shell": []}
with Display() as display:
    with DrivenWindow(display, name="shell_bench_echo", program=args.anchor) as echo, \
            DrivenWindow(display, env=shell_env(display), name="shell_bench_shell") as shell:
        if not echo.wait_for("document.getElementById('state').textContent === 'answered'", 120):
            raise SystemExit("the bare window's page never answered")
        if not shell.wait_for("document.getElementById('state').textContent.startsWith('{')", 120):
            raise SystemExit("the shell's page never got its state")
        # Warm both pages' code paths before anything counts.
        round_trips(echo, "echo", 0.5)
        round_trips(shell, "get_state", 0.5)
        round_trips(shell, "status", 0.5, REFUSED)
        for _ in range(args.rounds):
            rates["echo"].append(round_trips(echo, "echo", args.seconds))
            rates["get_state"].append(round_trips(shell, "get_state", args.seconds))
            rates["status"].append(round_trips(shell, "status", args.seconds, REFUSED))
        shell.close()
        echo.close()
    echo_start_env, shell_start_env = fresh_env(display.env), shell_env(display)
    first_reply(echo_start_env, args.anchor, "echo")
    first_reply(shell_start_env, args.program, "get_state")
    for _ in range(args.starts):
        starts["echo"].append(first_reply(echo_start_env, args.anchor, "echo"))
        starts["shell"].append(first_reply(shell_start_env, args.program, "get_state"))


def row(name, shell_value, bare_value, unit, goal, higher_is_better):
    ratio = shell_value / bare_value
    met = ratio >= goal if higher_is_better else ratio <= goal
    fmt = "%.0f %s" if unit == "/s" else "%.2f %s"
    print("%-40s %12s %12s %7.2fx %8s  %s" % (name, fmt % (shell_value, unit), fmt % (bare_value, unit), ratio,
                                              (">= " if higher_is_better else "<= ") + "%gx" % goal,
                                              "met" if met else "NOT met"))


median = statistics.median
print("%-40s %12s %12s %8s %8s" % ("", "shell", "bare echo", "ratio", "goal"))
row("rpc get_state round trips", median(rates["get_state"]), median(rates["echo"]), "/s", 0.5, True)
row("rpc status round trips (refused)", median(rates["status"]), median(rates["echo"]), "/s", 0.5, True)
row("exec to first reply", median(starts["shell"]), median(starts["echo"]), "s", 2.0, False)
print("round trips: median of %d rounds of %g s each, alternating; starts: median of %d each, after one uncounted"
      % (args.rounds, args.seconds, args.starts))
print("all rounds, /s: echo %s; get_state %s; status %s" % tuple(
    " ".join("%.0f" % r for r in rates[k]) for k in ("echo", "get_state", "status")))
print("all starts, s: echo %s; shell %s" % tuple(
    " ".join("%.2f" % s for s in starts[k]) for k in ("echo", "shell")))
