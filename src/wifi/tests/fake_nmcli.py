#!/usr/bin/python3
# Stands in for nmcli (add, up, delete): logs each start (its arguments, and for "connection up"
# the passphrase file's content and mode) to log.jsonl beside itself, then
# answers as config.json beside itself says for that command.
import json
import os
import stat
import sys
import time

here = os.path.dirname(os.path.abspath(sys.argv[0]))
with open(os.path.join(here, "config.json")) as f:
    config = json.load(f)
args = sys.argv[1:]
command = next((c for c in ("up", "delete") if c in args), "add")
entry = {"argv": args, "command": command, "passwd": None, "mode": None}
if "passwd-file" in args:
    path = args[args.index("passwd-file") + 1]
    st = os.lstat(path)
    entry["mode"] = stat.S_IMODE(st.st_mode)
    entry["regular"] = stat.S_ISREG(st.st_mode)
    with open(path, "rb") as f:
        entry["passwd"] = f.read().decode("utf-8", "surrogateescape")
busy = os.path.join(here, "busy")
try:
    os.mkdir(busy)
    entry["overlap"] = False
except FileExistsError:
    entry["overlap"] = True
with open(os.path.join(here, "log.jsonl"), "a") as f:
    f.write(json.dumps(entry) + "\n")
answer = config.get(command, {})
time.sleep(config.get("delay", 0.0))
if answer.get("hang"):
    time.sleep(600)
try:
    os.rmdir(busy)
except OSError:
    pass
sys.stdout.write(answer.get("say", ""))
sys.exit(answer.get("exit", 0))
