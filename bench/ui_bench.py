#!/usr/bin/python3
"""The window's start as a user waits for it, in the optimised program,
inside the network namespace scripts/bench makes, two ways, each beside its
anchor in the same run:

- read from the screen: the program started by hand, its window's pixels
  read from the X server from the start until the sidebar and the first
  page are painted and the picture settles (bench/first_paint.py), beside
  the bare WebKitGTK window (shell_echo_window) and the shell's bare
  stand-in page started the same way; with the blank frames the UI showed
  between its first painted frame and the complete page (none is the goal);
  and the bare window once more painting on the processor, as the program
  has WebKit paint where there is no graphics device;
- through WebDriver (bench builds take --automation): the start of the
  program to the web UI's sidebar with a paired peer, beside the shell's
  bare stand-in page from its start to its first reply from the back end.
  The driver's session start is in both.

The window starts with a paired peer in its sidebar on a data directory an
earlier start made, its first-start guide skipped; the peer is stopped for
the screen's figures, so that nothing on the page changes while it settles.
Prints the figures and their ratios; never asserts. The frames of the last
start read from the screen go to ui_first_paint.png in the output folder.

Then the transfer dock and the history page at the node's limits in
Chromium, each beside plain markup in the same run (bench/ui_page_bench.mjs,
the page served by the UI's test server).

  ui_bench.py --program PROGRAM --source SOURCE_DIR --ui-page-server SERVER
              --shell-echo-window ECHO_WINDOW
              [--rounds N] [--dock-seconds S] [--only window,dock,history]

--only defaults to VHB_BENCH_UI (names split at commas or blanks), else all.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--program", required=True)
parser.add_argument("--source", required=True)
parser.add_argument("--ui-page-server", required=True)
parser.add_argument("--shell-echo-window", required=True, help="the bare WebKitGTK window")
parser.add_argument("--rounds", type=int, default=5)
parser.add_argument("--dock-seconds", type=int, default=30)
parser.add_argument("--only", default=os.environ.get("VHB_BENCH_UI", "") or "window,dock,history")
args = parser.parse_args()
only = set(args.only.replace(",", " ").split())
pages = [name for name in ("dock", "history") if name in only]
if pages:
    # The pages' figures first: they need no window.
    subprocess.run([shutil.which("node") or "node", os.path.join(args.source, "bench", "ui_page_bench.mjs"),
                    args.ui_page_server, "--seconds", str(args.dock_seconds), *pages], check=False)
if "window" not in only:
    sys.exit(0)
os.environ["VHB_WINDOW_PROGRAM"] = args.program
os.environ.setdefault("VHB_WINDOW_OUT", os.path.join(os.path.dirname(args.program), "ui-bench-out"))
sys.path.insert(0, os.path.join(args.source, "desktop/shell/tests"))
sys.path.insert(0, os.path.join(args.source, "bench"))
from first_paint import watch_start  # noqa: E402
from window_harness import (SIDEBAR, DrivenWindow, Display, button, fresh_env, out_path, pair_agents,  # noqa: E402
                            start_agent)

IPC_CLIENT = os.path.join(args.source, "src/ipc/tests/ipc_client.py")
PEER_SHOWN = "document.querySelectorAll('.nav-item.device').length === 1"
BARE_REPLIED = "document.getElementById('state').textContent.startsWith('{')"


def timed(display, env, ready, name):
    start = time.monotonic()
    with DrivenWindow(display, env=env, name=name) as window:
        if not window.wait_for(ready, 120):
            raise SystemExit("%s: the page never got ready" % name)
        took = time.monotonic() - start
        window.close()
    return took


def painted(display, argv, env, name):
    start = watch_start(display, argv, env)
    if start.complete is None:
        start.strip(out_path("%s_first_paint.png" % name))
        raise SystemExit("%s: the window never showed a settled page" % name)
    return start


def paired_window(display):
    """A window's data directory with a paired peer and the first-start
    guide skipped, and the peer agent, running."""
    peer_env = fresh_env(display.env)
    peer = start_agent(peer_env)
    if peer is None:
        raise SystemExit("the peer agent did not start")
    with DrivenWindow(display, name="ui_bench_pairing") as window:
        window.wait_for(SIDEBAR, 120)
        skip = button("Skip setup")
        if window.wait_for(skip, 20):
            window.run("%s.click();" % skip)
            window.wait_for("!%s" % skip, 10)
        pair_agents(IPC_CLIENT, window.env, peer_env)
        if not window.wait_for(PEER_SHOWN, 60):
            raise SystemExit("the peer was not paired")
        window.close()
    return window.env, peer


with Display() as display:
    ui_env, peer = paired_window(display)
    bare_env = fresh_env(display.env)
    bare_env["VHB_SHELL_FIXTURE_PAGE"] = "1"
    echo, ui = [], []
    for _ in range(args.rounds):
        echo.append(timed(display, bare_env, BARE_REPLIED, "echo"))
        ui.append(timed(display, ui_env, PEER_SHOWN, "ui"))
    peer.stop()

    echo_window_env = fresh_env(display.env)
    processor_env = dict(echo_window_env, WEBKIT_SKIA_ENABLE_CPU_RENDERING="1")
    starts = {"webkit": ([args.shell_echo_window], echo_window_env), "bare": ([args.program], bare_env),
              "ui": ([args.program], ui_env), "webkit_processor": ([args.shell_echo_window], processor_env)}
    painted(display, *starts["webkit"], "webkit")  # its first start makes its data directory
    seen = {name: [] for name in starts}
    for _ in range(args.rounds):
        for name, (argv, env) in starts.items():
            seen[name].append(painted(display, argv, env, name))
    seen["ui"][-1].strip(out_path("ui_first_paint.png"))


def median(starts):
    return statistics.median(s.complete for s in starts)


webkit, bare, shown = median(seen["webkit"]), median(seen["bare"]), median(seen["ui"])
rounds = len(seen["ui"])
def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


print("start to the first painted page, read from the screen (median of %d; load average %s):"
      % (rounds, load_average()))
print("  bare WebKitGTK window: %.2f s" % webkit)
print("  the shell's bare page: %.2f s" % bare)
print("  the UI, sidebar and first page: %.2f s" % shown)
processor = median(seen["webkit_processor"])
print("  bare WebKitGTK window painting on the processor: %.2f s" % processor)
print("ui / bare WebKitGTK window: %.2fx (goal 1.5x or less); ui / the shell's bare page: %.2fx; "
      "ui / bare window painting on the processor: %.2fx" % (shown / webkit, shown / bare, shown / processor))
blank = sum(s.blank_between for s in seen["ui"])
print("ui: blank frames between the first painted frame and the complete page: %d in %d starts (goal none); "
      "painted frames on the way: %s" % (blank, rounds, ", ".join(str(s.on_the_way) for s in seen["ui"])))
print("ui: first painted frame %.2f s (median)" % statistics.median(s.first_content for s in seen["ui"]))
e, u = statistics.median(echo), statistics.median(ui)
print("through WebDriver (median of %d; load average %s):" % (len(ui), load_average()))
print("  window start to the bare page's first reply: %.2f s" % e)
print("  window start to the UI's sidebar with the peer: %.2f s" % u)
print("  ui / bare: %.2fx" % (u / e))
