#!/usr/bin/python3
"""Folder sync of one tree between two local processes, ours against an
anchor program, on one disk, inside the network namespace scripts/bench
makes (loopback only). The tree: FILES files of 1-16 KiB in FOLDERS folders
plus BIG files of BIG_MIB MiB; the receiver starts empty.

Ours: two `vantlerhub --agent` processes paired through their sockets, each
allowing the other to sync the folder; t0 at sync_now, done when it returns
(the tree compare then has to pass).
Anchor: two syncthing homes made by `syncthing generate`, every announce,
relay, NAT, crash-report, usage-report and upgrade switch off, static
tcp://127.0.0.1 addresses, fsync on; t0 when the folder is unpaused on both,
done when /rest/db/completion of the receiver reports 100 and the tree
compare passes.
The tree compare is outside both clocks: ours runs it after sync_now has
returned, and the anchor's wait leaves out the time its compares took (a
compare that fails because the anchor is not done yet is waiting time the
anchor would have spent anyway, but not work of its own).
Then CHANGED files are rewritten and both re-converge. Prints both times and
ours/anchor with the load average; figures are printed, never asserted."""
import argparse
import filecmp
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request
import xml.etree.ElementTree as ET

parser = argparse.ArgumentParser()
parser.add_argument("--program", required=True, help="the vantlerhub binary")
parser.add_argument("--source", required=True, help="the source tree (for the local API client)")
# A sync folder holds at most 50,000 files: the small files make room for the big ones.
parser.add_argument("--files", type=int, default=49996)
parser.add_argument("--folders", type=int, default=500)
parser.add_argument("--big", type=int, default=4)
parser.add_argument("--big-mib", type=int, default=256)
parser.add_argument("--changed", type=int, default=500)
parser.add_argument("--work", default=None, help="where the trees go (one disk; default: a temporary folder)")
parser.add_argument("--skip-anchor", action="store_true")
args = parser.parse_args()

sys.path.insert(0, os.path.join(args.source, "src", "ipc", "tests"))
import ipc_client  # noqa: E402  (the tests' own client of the agent socket)

WORK = tempfile.mkdtemp(prefix="vhb-sync-bench-", dir=args.work)
SOURCE = os.path.join(WORK, "source")
TIMEOUT_S = 6 * 3600


def log(text):
    print(text, flush=True)


def load_average():
    """The machine's 1, 5 and 15 minute load averages, as the kernel gives them."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def make_tree(root):
    os.makedirs(root, exist_ok=True)
    rng = random.Random(1)
    for i in range(args.files):
        folder = os.path.join(root, "d%03d" % (i % args.folders))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
            f.write(rng.randbytes(rng.randint(1024, 16384)))
    for i in range(args.big):
        with open(os.path.join(root, "big%d.bin" % i), "wb") as f:
            for _ in range(args.big_mib):
                f.write(os.urandom(1 << 20))


def changed_paths():
    return [os.path.join("d%03d" % (i % args.folders), "f%05d.bin" % i)
            for i in range(0, args.files, max(1, args.files // max(1, args.changed)))][:args.changed]


def change_files(root, round_tag):
    rng = random.Random(round_tag)
    for rel in changed_paths():
        with open(os.path.join(root, rel), "wb") as f:
            f.write(rng.randbytes(rng.randint(1024, 16384)))


SKIPPED = {".vhb-versions", ".stfolder", ".stversions"}


def listing(root):
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if d not in SKIPPED]
        for name in filenames:
            path = os.path.join(dirpath, name)
            out[os.path.relpath(path, root)] = os.path.getsize(path)
    return out


def trees_equal(a, b, only=None):
    la, lb = listing(a), listing(b)
    if la != lb:
        return False
    names = only if only is not None else la.keys()
    return all(filecmp.cmp(os.path.join(a, n), os.path.join(b, n), shallow=False) for n in names)


# ---------------------------------------------------------------- ours

class Agent:
    def __init__(self, name):
        self.home = os.path.join(WORK, "vhb-" + name)
        self.data = os.path.join(self.home, "data")
        self.run = os.path.join(self.home, "run")
        os.makedirs(self.run, mode=0o700)
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_RUNTIME_DIR=self.run, VHB_HOME=self.data, VHB_LOG="info", VHB_USB="off",
                   VHB_POLICY_FILE=os.path.join(self.home, "no-policy.json"))
        self.proc = subprocess.Popen([args.program, "--agent"], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        for line in self.proc.stdout:
            if "agent ready" in line:
                break
        else:
            raise SystemExit("agent %s did not get ready" % name)
        path = ipc_client.socket_path(self.data, self.run)
        self.api = ipc_client.Requests(ipc_client.connect(path, ipc_client.token_of(self.data)))
        self.api.conn.sock.settimeout(TIMEOUT_S)
        self.id = self.call("status")["device_id"]

    def call(self, method, params=None):
        got = self.api.call(method, params)
        if "ok" not in got:
            raise SystemExit("%s failed: %s" % (method, json.dumps(got)[:500]))
        return got["ok"]

    def stop(self):
        try:
            self.api.call("shutdown")
        except (SystemExit, OSError):
            pass
        self.proc.wait(timeout=60)


def pair(a, b):
    for side in (a, b):
        side.call("subscribe")
    offer = a.call("create_pairing_offer")
    rid = b.api.next_id
    b.api.next_id += 1
    b.api.conn.send_json({"id": rid, "req": {"method": "pair_with", "params": {"uri": offer["uri"]}}})
    asks = [side.api.push(lambda p: p["type"] == "pairing-request") for side in (a, b)]
    for side, ask in zip((a, b), asks):
        side.call("respond_pairing", {"id": ask["payload"]["id"], "accept": True})
    while True:
        frame = b.api.conn.line()
        if frame is None:
            raise SystemExit("pairing: the agent went")
        if frame.get("id") == rid:
            if "ok" not in frame:
                raise SystemExit("pairing failed: %s" % json.dumps(frame))
            return


def run_ours(target):
    a, b = Agent("a"), Agent("b")
    try:
        pair(a, b)
        for side, peer, folder in ((a, b, SOURCE), (b, a, target)):
            side.call("set_grant", {"device": peer.id, "cap": "folder_sync", "grant": "allow"})
            side.call("set_sync_folders", {"folders": [{"name": "Bench", "path": folder}]})
        times = []
        for round_tag in ("full", "changed"):
            if round_tag == "changed":
                change_files(SOURCE, 2)
            t0 = time.monotonic()
            stats = a.call("sync_now", {"device": b.id, "folder": "Bench"})
            times.append(time.monotonic() - t0)
            only = changed_paths() if round_tag == "changed" else None
            if not trees_equal(SOURCE, target, only):
                raise SystemExit("ours: the trees differ after the %s sync" % round_tag)
            log("ours %s: %.2f s (sent %d, %.1f MiB; load average %s)"
                % (round_tag, times[-1], stats["sent"], stats["bytes"] / 2**20, load_average()))
        log("ours over: %s" % ", ".join(str(d.get("transport")) for d in a.call("get_state").get("devices", [])))
        return times
    finally:
        a.stop()
        b.stop()


# ---------------------------------------------------------------- anchor

class Anchor:
    def __init__(self, name, gui_port, listen_port):
        self.home = os.path.join(WORK, "st-" + name)
        self.gui = "127.0.0.1:%d" % gui_port
        self.listen = "tcp://127.0.0.1:%d" % listen_port
        subprocess.run(["syncthing", "generate", "--home=" + self.home, "--no-default-folder",
                        "--skip-port-probing"], check=True, capture_output=True)
        self.config_path = os.path.join(self.home, "config.xml")
        self.tree = ET.parse(self.config_path)
        root = self.tree.getroot()
        self.id = root.find("device").get("id")
        self.key = root.find("gui/apikey").text
        self.proc = None

    def configure(self, peer, folder):
        root = self.tree.getroot()
        gui = root.find("gui")
        gui.find("address").text = self.gui
        options = root.find("options")
        for el in options.findall("listenAddress"):
            options.remove(el)
        ET.SubElement(options, "listenAddress").text = self.listen
        for name, value in (("globalAnnounceEnabled", "false"), ("localAnnounceEnabled", "false"),
                            ("relaysEnabled", "false"), ("natEnabled", "false"),
                            ("crashReportingEnabled", "false"), ("urAccepted", "-1"),
                            ("autoUpgradeIntervalH", "0"), ("stunKeepaliveStartS", "0")):
            el = options.find(name)
            if el is None:
                el = ET.SubElement(options, name)
            el.text = value
        device = ET.SubElement(root, "device", id=peer.id, name="peer", compression="metadata",
                               introducer="false")
        ET.SubElement(device, "address").text = peer.listen
        f = ET.Element("folder", id="bench", label="bench", path=folder, type="sendreceive",
                       rescanIntervalS="0", fsWatcherEnabled="false", ignorePerms="false", autoNormalize="true")
        ET.SubElement(f, "filesystemType").text = "basic"
        ET.SubElement(f, "device", id=self.id)
        ET.SubElement(f, "device", id=peer.id)
        ET.SubElement(f, "paused").text = "true"
        ET.SubElement(f, "disableFsync").text = "false"
        root.insert(0, f)
        self.tree.write(self.config_path)

    def start(self):
        env = dict(os.environ, STNOUPGRADE="1", HOME=self.home)
        self.proc = subprocess.Popen(["syncthing", "serve", "--home=" + self.home, "--no-browser", "--no-restart",
                                      "--no-upgrade", "--logfile=" + os.path.join(self.home, "log.txt")],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                self.rest("GET", "/rest/system/ping")
                return
            except OSError:
                time.sleep(0.2)
        raise SystemExit("the anchor did not start")

    def rest(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request("http://" + self.gui + path, data=data, method=method,
                                     headers={"X-API-Key": self.key, "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as r:
            text = r.read()
        return json.loads(text) if text else None

    def stop(self):
        if self.proc:
            try:
                self.rest("POST", "/rest/system/shutdown")
            except OSError:
                pass
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def wait_converged(sender, receiver, target, expected_files, only=None):
    """The time at which the anchor had converged, on the monotonic clock,
    less what the tree compares took: the compare is ours, not the anchor's.
    A compare that found the trees still apart is left out too, though the
    anchor went on working meanwhile: that errs towards the anchor."""
    deadline = time.monotonic() + TIMEOUT_S
    comparing = 0.0
    while time.monotonic() < deadline:
        done = sender.rest("GET", "/rest/db/completion?folder=bench&device=" + receiver.id)
        status = receiver.rest("GET", "/rest/db/status?folder=bench")
        if (done.get("completion") == 100 and status.get("state") == "idle"
                and status.get("globalFiles") == expected_files and status.get("needTotalItems") == 0):
            reported = time.monotonic()
            if trees_equal(SOURCE, target, only):
                return reported - comparing
            comparing += time.monotonic() - reported
        time.sleep(0.05)
    raise SystemExit("the anchor did not converge")


def run_anchor(target):
    a, b = Anchor("a", 28384, 28385), Anchor("b", 28386, 28387)
    a.configure(b, SOURCE)
    b.configure(a, target)
    try:
        a.start()
        b.start()
        deadline = time.monotonic() + 120
        while not a.rest("GET", "/rest/system/connections")["connections"].get(b.id, {}).get("connected"):
            if time.monotonic() > deadline:
                raise SystemExit("the anchor's two homes did not connect")
            time.sleep(0.2)
        expected = args.files + args.big
        times = []
        t0 = time.monotonic()
        for side in (a, b):
            side.rest("PATCH", "/rest/config/folders/bench", {"paused": False})
        times.append(wait_converged(a, b, target, expected) - t0)
        log("anchor full: %.2f s (load average %s)" % (times[-1], load_average()))
        change_files(SOURCE, 3)
        t0 = time.monotonic()
        a.rest("POST", "/rest/db/scan?folder=bench")
        times.append(wait_converged(a, b, target, expected, changed_paths()) - t0)
        log("anchor changed: %.2f s (load average %s)" % (times[-1], load_average()))
        return times
    finally:
        a.stop()
        b.stop()


def main():
    log("tree: %d files of 1-16 KiB in %d folders, %d of %d MiB; %d changed; in %s"
        % (args.files, args.folders, args.big, args.big_mib, args.changed, WORK))
    try:
        t = time.monotonic()
        make_tree(SOURCE)
        log("tree made in %.1f s" % (time.monotonic() - t))
        ours_target = os.path.join(WORK, "ours-target")
        os.makedirs(ours_target)
        ours = run_ours(ours_target)
        shutil.rmtree(ours_target)
        if args.skip_anchor:
            return
        anchor_target = os.path.join(WORK, "anchor-target")
        os.makedirs(anchor_target)
        anchor = run_anchor(anchor_target)
        for i, (what, goal) in enumerate((("full", 0.1), ("changed", 0.2))):
            log("sync %s: ours %.2f s, anchor %.2f s, ours/anchor %.2f (goal <= %.1f; load average %s)"
                % (what, ours[i], anchor[i], ours[i] / anchor[i], goal, load_average()))
    finally:
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
