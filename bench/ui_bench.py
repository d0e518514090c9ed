#!/usr/bin/python3
"""The window's start as a user waits for it, in the optimised program,
inside the network namespace scripts/bench makes: from the start of the
program to the web UI's sidebar painted with a paired peer, beside the
shell's bare stand-in page from its start to its first reply from the back
end, in the same run. Both are driven through WebDriver (bench builds take
--automation). Prints both times and their ratio; never asserts.

Then the transfer dock and the history page at the node's limits in
Chromium, each beside plain markup in the same run (bench/ui_page_bench.mjs,
the page served by the UI's test server).

  ui_bench.py --program PROGRAM --source SOURCE_DIR --ui-page-server SERVER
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
from window_harness import Display, DrivenWindow, Program, fresh_env, wait_for  # noqa: E402

IPC_CLIENT = os.path.join(args.source, "src/ipc/tests/ipc_client.py")
PEER_SHOWN = "document.querySelectorAll('.nav-item.device').length === 1"


def timed(display, env, ready, name):
    start = time.monotonic()
    with DrivenWindow(display, env=env, name=name) as window:
        if not window.wait_for(ready, 120):
            raise SystemExit("%s: the page never got ready" % name)
        took = time.monotonic() - start
        window.close()
    return took


with Display() as display:
    peer_env = fresh_env(display.env)
    peer = Program(["--agent"], peer_env)
    wait_for(lambda: os.path.exists(os.path.join(peer_env["VHB_HOME"], "agent.token")), 60)
    ui_env = fresh_env(display.env)
    with DrivenWindow(display, env=ui_env, name="ui_bench_pairing") as window:
        window.wait_for("document.querySelectorAll('.nav-item').length > 0", 120)
        subprocess.run(["/usr/bin/python3", IPC_CLIENT, "pair", ui_env["VHB_HOME"], ui_env["XDG_RUNTIME_DIR"],
                        peer_env["VHB_HOME"], peer_env["XDG_RUNTIME_DIR"], "127.0.0.1", "keep"],
                       env=ui_env, capture_output=True, timeout=120)
        if not window.wait_for(PEER_SHOWN, 60):
            raise SystemExit("the peer was not paired")
        window.close()
    echo_env = fresh_env(display.env)
    echo_env["VHB_SHELL_FIXTURE_PAGE"] = "1"
    echo, ui = [], []
    for _ in range(args.rounds):
        echo.append(timed(display, echo_env, "document.getElementById('state').textContent.startsWith('{')", "echo"))
        ui.append(timed(display, ui_env, PEER_SHOWN, "ui"))
    peer.stop()
e, u = statistics.median(echo), statistics.median(ui)
print("window start to the bare page's first reply: %.2f s (median of %d)" % (e, len(echo)))
print("window start to the UI's sidebar with the peer: %.2f s (median of %d)" % (u, len(ui)))
print("ui / bare: %.2fx (goal 1.5x or less)" % (u / e))
