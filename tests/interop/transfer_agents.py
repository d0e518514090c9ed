#!/usr/bin/python3
"""Two `vantlerhub --agent` processes on two hosts joined by one link (two
network namespaces and a veth pair), paired and driven through their local
API sockets alone; the sender sends a tree with send_files and the receiver
saves it into its download folder. Shared by the process tests and the
transfer benchmark; run inside a network namespace of its own (ctest and
scripts/bench do).

  transfer_agents.py PROGRAM basic tcp|quic [MIB TEXT_MIB FILES]   a mixed tree arrives equal
  transfer_agents.py PROGRAM kill [SEED]        kill -9 of either side, resumed
  transfer_agents.py PROGRAM dead-peer tcp|quic  the sender notices a killed or cut-off receiver in time
  transfer_agents.py PROGRAM changed            a file rewritten in place after a cancelled send
  transfer_agents.py PROGRAM full-disk          the receiver's folders on a small tmpfs, then a full one
  transfer_agents.py PROGRAM peer-states        a renamed, a gone and a removing receiver as the sender sees them
  transfer_agents.py PROGRAM bench [SIZE_MIB FILES]   figures beside scp and iperf3
  transfer_agents.py PROGRAM print              the other's list_printers sees a private cupsd's queue

Prints one line per check and exits 1 on the first one that fails."""
import errno
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "ipc", "tests"))
import ipc_client  # noqa: E402  (the independent client of the agent socket)

QUIC_PORT = 47821
TCP_PORT = 47822
ADDRESS_A = "10.47.0.1"
ADDRESS_B = "10.47.0.2"
MIB = 1 << 20
SKIPPED = 77  # the exit code ctest reads as a skipped test


def expect(case, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + case + ("" if ok or not detail else ": " + detail), flush=True)
    if not ok:
        raise SystemExit(1)


def run(argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw).stdout


class Link:
    """Namespaces a and b joined by a veth pair named lan0 on both ends."""

    def __init__(self, tag):
        stem = "vx%s%d" % (tag, os.getpid())
        self.a, self.b = stem + "a", stem + "b"
        try:
            run(["ip", "netns", "add", self.a])
        except (OSError, subprocess.CalledProcessError) as e:
            print("skipped: no network namespaces here (%s)" % (getattr(e, "stderr", None) or e), flush=True)
            raise SystemExit(SKIPPED)
        try:
            run(["ip", "netns", "add", self.b])
            for ns in (self.a, self.b):
                run(["ip", "-n", ns, "link", "set", "lo", "up"])
            run(["ip", "-n", self.a, "link", "add", "lan0", "type", "veth", "peer", "name", "lan0", "netns", self.b])
            run(["ip", "-n", self.a, "addr", "add", ADDRESS_A + "/24", "dev", "lan0"])
            run(["ip", "-n", self.b, "addr", "add", ADDRESS_B + "/24", "dev", "lan0"])
            for ns in (self.a, self.b):
                run(["ip", "-n", ns, "link", "set", "lan0", "up"])
                run(["ip", "-n", ns, "route", "add", "default", "dev", "lan0"])
        except BaseException:
            self.close()
            raise

    def only(self, transport):
        """Drops the other transport's port on both hosts, so that one carries the link."""
        rule = "udp dport %d drop" % QUIC_PORT if transport == "tcp" else "tcp dport %d drop" % TCP_PORT
        table = ("table inet vhb_test {\n chain input {\n  type filter hook input priority 0; policy accept;\n"
                 "  %s\n }\n}\n" % rule)
        for ns in (self.a, self.b):
            subprocess.run(["ip", "netns", "exec", ns, "nft", "-f", "-"], input=table, text=True, check=True)

    def close(self):
        for ns in (self.a, self.b):
            subprocess.run(["ip", "netns", "delete", ns], capture_output=True)


class Agent:
    """One agent's home (data directory, runtime directory, download folder)
    and its process, restarted on the same folders after a kill."""

    def __init__(self, root, name, netns):
        self.home = os.path.join(root, name)
        self.netns = netns
        self.data_dir = os.path.join(self.home, "data")
        self.runtime_dir = os.path.join(self.home, "run")
        self.downloads = os.path.join(self.home, "Downloads")
        self.log_path = os.path.join(root, name + ".log")
        os.makedirs(self.runtime_dir, mode=0o700)
        os.makedirs(self.downloads)
        self.proc = None
        self.api = None
        self.device_id = None
        self.env = {}  # added to the agent's environment
        self.wrapper = []  # run before the program inside the namespace

    @property
    def download_dir(self):
        return os.path.join(self.downloads, "Vantler")

    @property
    def partial_dir(self):
        return os.path.join(self.downloads, ".Vantler.vhb-partial-state")

    def start(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
               "XDG_CONFIG_HOME": os.path.join(self.home, "config"), "XDG_RUNTIME_DIR": self.runtime_dir,
               "VHB_HOME": self.data_dir, "VHB_LOG": "info,vhb_transfer::send=debug", "VHB_USB": "off",
               "VHB_POLICY_FILE": os.path.join(self.home, "no-policy.json")}
        env.update(self.env)
        log = open(self.log_path, "a")
        start_at = log.tell()
        self.proc = subprocess.Popen(["ip", "netns", "exec", self.netns] + self.wrapper + [PROGRAM, "--agent"], env=env,
                                     stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            with open(self.log_path) as f:
                f.seek(start_at)
                if "agent ready" in f.read():
                    break
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        else:
            self.proc.kill()
        expect("%s is ready" % os.path.basename(self.home), self.proc.poll() is None, self.log_tail())
        self.api = self.connect()
        self.device_id = self.api.call("status")["ok"]["device_id"]
        return self

    def connect(self, timeout=600):
        conn = ipc_client.connect(ipc_client.socket_path(self.data_dir, self.runtime_dir),
                                  ipc_client.token_of(self.data_dir))
        conn.sock.settimeout(timeout)
        api = ipc_client.Requests(conn)
        expect("subscribed", api.call("subscribe")["ok"] is None)
        return api

    def log_tail(self, lines=30):
        with open(self.log_path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])

    def log_text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(30)
        self.api = None

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def rss_bytes(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        return 0

    def stop(self):
        if self.proc is None or self.proc.poll() is not None:
            return
        try:
            if self.api is None:
                self.api = self.connect(30)
            self.api.call("shutdown")
            self.proc.wait(60)
        except (Exception, SystemExit):
            self.proc.kill()
            self.proc.wait(30)


def pair(host, joiner):
    """The joiner pairs with the host's offer; both users accept one code."""
    offer = host.api.call("create_pairing_offer")["ok"]
    rid = joiner.api.next_id
    joiner.api.next_id += 1
    joiner.api.conn.send_json({"id": rid, "req": {"method": "pair_with", "params": {"uri": offer["uri"]}}})
    asks = [side.api.push(lambda p: p["type"] == "pairing-request") for side in (host, joiner)]
    expect("both are asked with one code", asks[0]["payload"]["sas"] == asks[1]["payload"]["sas"])
    for side, ask in zip((host, joiner), asks):
        expect("respond_pairing is true",
               side.api.call("respond_pairing", {"id": ask["payload"]["id"], "accept": True})["ok"] is True)
    while True:
        frame = joiner.api.conn.line()
        expect("the joiner stays connected while pairing", frame is not None)
        if "push" in frame:
            joiner.api.pushes.append(frame["push"])
        elif frame.get("id") == rid:
            break
    expect("pair_with answers the host as trusted", frame.get("ok", {}).get("info", {}).get("device_id")
           == host.device_id, json.dumps(frame)[:300])


# ---- trees -------------------------------------------------------------

def write_random(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 8 * MIB)
            f.write(os.urandom(n))
            left -= n


def write_text(path, size):
    """Log-like lines: compresses several times over, yet no two lines repeat."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    words = ["request", "served", "from", "cache", "in", "ms", "user", "session", "opened", "closed", "bytes"]
    rng = random.Random(7)
    with open(path, "w") as f:
        written = 0
        n = 0
        while written < size:
            block = "".join("%08d %s %s %s %d\n" % (n + i, rng.choice(words), rng.choice(words), rng.choice(words),
                                                   rng.randrange(100000)) for i in range(4096))
            n += 4096
            block = block[:size - written]
            f.write(block)
            written += len(block)


def write_small_files(root, count, size):
    per_folder = 500
    for i in range(count):
        folder = os.path.join(root, "d%03d" % (i // per_folder))
        if i % per_folder == 0:
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%05d.dat" % i), "wb") as f:
            f.write(os.urandom(size))


def mixed_tree(root, random_mib, text_mib, small_count):
    """Empty files, nested folders, a large random file, a large compressible
    text file and many small files."""
    tree = os.path.join(root, "tree")
    write_random(os.path.join(tree, "random.bin"), random_mib * MIB)
    write_text(os.path.join(tree, "text", "server.log"), text_mib * MIB)
    write_small_files(os.path.join(tree, "small"), small_count, 4096)
    for empty in ("empty.txt", "nested/a/b/c/empty.dat", "nested/a/blank"):
        os.makedirs(os.path.dirname(os.path.join(tree, empty)), exist_ok=True)
        open(os.path.join(tree, empty), "wb").close()
    with open(os.path.join(tree, "nested", "a", "b", "c", "note.md"), "w") as f:
        f.write("# deep\n")
    return tree


def tree_hashes(root):
    """Relative path -> BLAKE3 (b3sum) of every file below `root`."""
    paths = []
    for folder, _, files in os.walk(root):
        paths += [os.path.join(folder, name) for name in files]
    out = {}
    for i in range(0, len(paths), 2000):
        batch = paths[i:i + 2000]
        lines = run(["b3sum", "--"] + batch).splitlines()
        for line, path in zip(lines, batch):
            out[os.path.relpath(path, root)] = line.split(" ", 1)[0]
    return out


def base_name(relative):
    """The name a numbered copy "x (2).txt" was given in place of, else None."""
    folder, name = os.path.split(relative)
    stem, ext = os.path.splitext(name)
    m = re.match(r"^(.*) \((\d+)\)$", stem)
    return os.path.join(folder, m.group(1) + ext) if m else None


def check_arrived(source_hashes, received_root, case):
    """Every sent file is there byte-equal; anything else is a complete
    numbered copy of a sent file. Gives the number of such copies."""
    got = tree_hashes(received_root)
    missing = [p for p in source_hashes if got.get(p) != source_hashes[p]]
    expect(case + ": every file arrived b3sum-equal (%d files)" % len(source_hashes), not missing,
           "%d differ or are missing, e.g. %s" % (len(missing), missing[:3]))
    extra = [p for p in got if p not in source_hashes]
    bad = [p for p in extra if base_name(p) not in source_hashes or got[p] != source_hashes[base_name(p)]]
    expect(case + ": nothing else but complete numbered copies", not bad, str(bad[:5]))
    return len(extra)


def check_once(source_hashes, received_root, case):
    """Every sent file is there byte-equal, and none a second time: a file
    placed under its name before a kill counts as received when the
    transfer resumes, so no numbered copy of it is saved."""
    copies = check_arrived(source_hashes, received_root, case)
    expect(case + ": no file saved twice", copies == 0, "%d numbered copies" % copies)


def check_nothing_partial(source_hashes, download_dir, case):
    """Whatever is under a final name is complete; no part or temporary file."""
    if not os.path.isdir(download_dir):
        return
    names = []
    for folder, _, files in os.walk(download_dir):
        names += [os.path.relpath(os.path.join(folder, n), download_dir) for n in files]
    temporary = [n for n in names if n.endswith(".part") or n.endswith(".tmp") or ".vhb-" in n
                 or os.path.basename(n).startswith(".")]
    expect(case + ": no part or temporary file in the download folder", not temporary, str(temporary[:5]))
    got = tree_hashes(download_dir)
    wrong = []
    for rel, digest in got.items():
        sent = rel.split(os.sep, 1)[1] if os.sep in rel else rel  # below the sent folder's name
        want = source_hashes.get(sent) or source_hashes.get(base_name(sent) or "")
        if want != digest:
            wrong.append(rel)
    expect(case + ": every file under a final name is complete (%d)" % len(got), not wrong, str(wrong[:5]))


def committed_bytes(log_path):
    """Whether a commit or placing log names a file with bytes in it: an
    empty file committed first is progress without any byte a resume could
    skip, and a placing line counts once its file has reached its name."""
    try:
        with open(log_path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return False
    for line in lines:
        try:
            path = json.loads(line).get("p")
            if isinstance(path, str) and os.path.getsize(path) > 0:
                return True
        except (ValueError, AttributeError, OSError):
            continue
    return False


def journal_progress(partial_dir):
    """Whether any journal below `partial_dir` records durable chunks or committed bytes."""
    for folder, _, files in os.walk(partial_dir):
        for log in ("commits.log", "placing.log"):
            if log in files and committed_bytes(os.path.join(folder, log)):
                return True
        if "state.json" in files:
            try:
                with open(os.path.join(folder, "state.json")) as f:
                    partial = json.load(f).get("partial", {})
            except (OSError, ValueError, AttributeError):
                continue
            # A count whose part file is gone belongs to a file that had
            # reached its name when the kill came: its placing line, not
            # this count, is what the resume finds.
            for index, n in partial.items():
                part = os.path.join(folder, "%s.part" % index)
                if isinstance(n, int) and n > 0 and os.path.isfile(part) and os.path.getsize(part) > 0:
                    return True
    return False


def transfer_folders(partial_dir):
    """The journal folders (one per sending device and transfer) left below `partial_dir`."""
    if not os.path.isdir(partial_dir):
        return []
    out = []
    for device in os.listdir(partial_dir):
        path = os.path.join(partial_dir, device)
        if os.path.isdir(path):
            out += [os.path.join(device, t) for t in os.listdir(path)]
    return out


def transfer_folders_left(partial_dir, limit=15.0, ignore=()):
    """The journal folders, other than those in `ignore`, still there after
    at most `limit` seconds. The receiver answers the sender before it tears
    its side down and removes the journal, so on a loaded machine the
    sender's reply can come first."""
    deadline = time.monotonic() + limit
    left = [f for f in transfer_folders(partial_dir) if f not in ignore]
    while left and time.monotonic() < deadline:
        time.sleep(0.05)
        left = [f for f in transfer_folders(partial_dir) if f not in ignore]
    return left


def folder_listing(partial_dir, folders):
    """The folders with the first names in each, for a failure's detail."""
    out = []
    for rel in folders:
        try:
            names = sorted(os.listdir(os.path.join(partial_dir, rel)))
        except OSError as e:
            names = ["(%s)" % e]
        out.append("%s: %s" % (rel, names[:8] + (["..."] if len(names) > 8 else [])))
    return "; ".join(out)


# ---- sending -------------------------------------------------------------

def node_event(push, kind):
    """The payload of a node-event push of `kind` (e.g. "transfer_progress"), else None."""
    if push.get("type") != "node-event":
        return None
    payload = push.get("payload", {})
    if payload.get("event") == kind:
        return payload
    return None


class Send:
    """One send_files request, its reply awaited while the pushes are kept."""

    def __init__(self, sender, receiver, paths, transfer_id=None):
        self.sender = sender
        self.api = sender.api
        self.rid = self.api.next_id
        self.api.next_id += 1
        params = {"device": receiver.device_id, "paths": paths}
        if transfer_id:
            params["transfer_id"] = transfer_id
        self.started = time.monotonic()
        self.api.conn.send_json({"id": self.rid, "req": {"method": "send_files", "params": params}})
        self.reply = None
        self.progress = []

    def poll(self, timeout):
        """Reads what comes within `timeout`; the reply once it is there."""
        if self.reply is not None:
            return self.reply
        self.api.conn.sock.settimeout(timeout)
        try:
            frame = self.api.conn.line()
        except (TimeoutError, OSError):
            return None
        finally:
            self.api.conn.sock.settimeout(600)
        if frame is None:
            raise ConnectionError("the sender closed its socket")
        if "push" in frame:
            self.api.pushes.append(frame["push"])
            p = node_event(frame["push"], "transfer_progress")
            if p is not None:
                self.progress.append(p)
        elif frame.get("id") == self.rid:
            self.reply = frame
            self.elapsed = time.monotonic() - self.started
        return self.reply

    def wait(self, timeout=600):
        deadline = time.monotonic() + timeout
        while self.reply is None and time.monotonic() < deadline:
            self.poll(1.0)
        return self.reply

    def wait_until_done(self, bytes_done, step=0.05, timeout=60):
        """Reads until a progress report counts `bytes_done`, the reply comes or `timeout` passes."""
        deadline = time.monotonic() + timeout
        while self.reply is None and time.monotonic() < deadline and not [
                p for p in self.progress if p["bytes_done"] >= bytes_done]:
            self.poll(step)


def history(agent, transfer_id):
    got = agent.api.call("transfer_history", {})
    expect("transfer_history answers", "ok" in got, json.dumps(got)[:300])
    records = got["ok"]
    return [r for r in records if r.get("transfer_id") == transfer_id]


def event_since(agent, kinds, since, timeout):
    """The first node event of one of `kinds` among the agent's pushes from
    index `since` on (kept or new) within `timeout` seconds, else None."""
    deadline = time.monotonic() + timeout
    while True:
        for p in agent.api.pushes[since:]:
            for kind in kinds:
                e = node_event(p, kind)
                if e is not None:
                    return e
        since = max(since, len(agent.api.pushes))
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        agent.api.conn.sock.settimeout(left)
        try:
            frame = agent.api.conn.line()
        except (TimeoutError, OSError):
            frame = {}
        finally:
            agent.api.conn.sock.settimeout(600)
        if frame and "push" in frame:
            agent.api.pushes.append(frame["push"])


def wait_event(agent, kind, timeout):
    """The first node event of `kind` the agent pushed (kept or new) within
    `timeout` seconds, else None with the kinds seen printed."""
    e = event_since(agent, (kind,), 0, timeout)
    if e is None:
        print("     no %s; seen: %s" % (kind, sorted({json.dumps(p.get("payload", {}).get("event", p.get("type")))
                                                    for p in agent.api.pushes})), flush=True)
    return e


# ---- scenarios -------------------------------------------------------------

def start_pair(root, transport=None):
    link = Link(transport[0] if transport else "k")
    if transport:
        link.only(transport)
    receiver = Agent(root, "receiver", link.a)
    sender = Agent(root, "sender", link.b)
    receiver.start()
    sender.start()
    pair(receiver, sender)
    return link, receiver, sender


def basic(root, transport, random_mib=400, text_mib=64, small_count=10000):
    source = os.path.join(root, "source")
    tree = mixed_tree(source, random_mib, text_mib, small_count)
    sent = tree_hashes(tree)
    link, receiver, sender = start_pair(root, transport)
    try:
        send = Send(sender, receiver, [tree], "basic-" + transport)
        reply = send.wait()
        expect("send_files answers a summary", reply is not None and "ok" in reply, json.dumps(reply)[:400])
        summary = reply["ok"]
        print("     %s: %d files, %d bytes in %.1f s (%.0f MB/s)" % (transport, summary["files"], summary["bytes"],
              send.elapsed, summary["bytes"] / send.elapsed / 1e6), flush=True)
        expect("the summary counts every file", summary["files"] == len(sent), json.dumps(summary)[:300])
        check_arrived(sent, os.path.join(receiver.download_dir, "tree"), transport)
        expect("the nested folders arrived", os.path.isdir(os.path.join(receiver.download_dir, "tree", "nested", "a",
                                                                       "b", "c")))
        left = transfer_folders_left(receiver.partial_dir)
        expect("the journal folder is gone", left == [], folder_listing(receiver.partial_dir, left))
        devices = sender.api.call("get_state")["ok"]["devices"]
        carried = [d.get("transport") for d in devices if d["info"]["device_id"] == receiver.device_id]
        expect("the send went over %s" % transport, carried == [transport], str(carried))
        ours = [p for p in send.progress if p.get("transfer_id") == summary["transfer_id"]]
        done = [p["bytes_done"] for p in ours]
        # A send that resumes counts from what the receiver kept, which can be
        # less than what went out before the interruption (a loaded machine
        # can make the link look dead): only there may the figure go back.
        log = sender.log_text()
        resumes = log.count("transfer interrupted; will resume")
        drops = ["%d -> %d" % (a, b) for a, b in zip(done, done[1:]) if b < a]
        expect("progress reported (%d reports), going back only where the send resumed (%d resumes)"
               % (len(done), resumes),
               done and len(drops) <= resumes and done[-1] == summary["bytes"],
               "back: %s; last: %s" % (drops[:5], done[-5:]))
        # A second lane opens only while the files are read faster than the
        # network takes them, which a real pair of processes does not
        # promise (the lane tests drive that case); said, not checked.
        lanes = [w for w in ("kept", "retired") if "extra lane " + w in log]
        print("     %s: second lane %s" % (transport, " and ".join(lanes) if lanes else "not opened"), flush=True)
        for side, direction in ((sender, "send"), (receiver, "receive")):
            records = history(side, summary["transfer_id"])
            done_records = [r for r in records if r["status"] == "done"]
            # The receiver books each interrupted attempt as failed when it
            # ends; it cannot know yet that the sender will resume.
            interrupted = [r for r in records if r["status"] == "failed"] if direction == "receive" else []
            expect("the %s's history holds the send" % direction,
                   len(done_records) == 1 and done_records[0]["direction"] == direction
                   and done_records[0]["file_count"] == len(sent)
                   and len(records) == 1 + len(interrupted) and len(interrupted) <= resumes,
                   json.dumps([{k: v for k, v in r.items() if k != "files"} for r in records])[:600])
    finally:
        for side in (sender, receiver):
            side.stop()
        link.close()


def clear_download_dir(agent):
    if os.path.isdir(agent.download_dir):
        for name in os.listdir(agent.download_dir):
            path = os.path.join(agent.download_dir, name)
            shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)


def kill_runs(root, seed, receiver_kills=20, sender_kills=20, max_runs=90):
    rng = random.Random(seed)
    print("     seed %d (rerun with: kill %d)" % (seed, seed), flush=True)
    source = os.path.join(root, "source")
    tree = mixed_tree(source, 160, 8, 800)
    sent = tree_hashes(tree)
    link, receiver, sender = start_pair(root, "tcp")
    resumed_runs = 0
    stale = set()
    kills = {"receiver": 0, "sender": 0}
    try:
        # One run undisturbed, to learn how long a send takes here.
        send = Send(sender, receiver, [tree])
        reply = send.wait()
        expect("an undisturbed run completes", reply is not None and "ok" in reply, json.dumps(reply)[:300])
        upper = send.elapsed * 0.9
        print("     an undisturbed run takes %.2f s" % send.elapsed, flush=True)
        check_once(sent, os.path.join(receiver.download_dir, "tree"), "undisturbed")
        for run_no in range(max_runs):
            if kills["receiver"] >= receiver_kills and kills["sender"] >= sender_kills:
                break
            clear_download_dir(receiver)
            role = "sender" if kills["sender"] < sender_kills and (
                run_no % 2 == 1 or kills["receiver"] >= receiver_kills) else "receiver"
            victim = sender if role == "sender" else receiver
            delay = rng.uniform(0.05, upper)
            case = "run %d (kill -9 of the %s after %.2f s)" % (run_no, role, delay)
            receiver.api.call("status")  # what the receiver pushed so far is read
            receiver_pushes_at = len(receiver.api.pushes)
            send = Send(sender, receiver, [tree])
            reply = None
            deadline = time.monotonic() + delay
            while reply is None and time.monotonic() < deadline:
                reply = send.poll(max(0.01, deadline - time.monotonic()))
            if reply is not None:
                print("     %s: finished before the kill" % case, flush=True)
                check_once(sent, os.path.join(receiver.download_dir, "tree"), case)
                upper *= 0.8
                continue
            kills[role] += 1
            ended_before_kill = False
            sender_log_at = len(sender.log_text())
            victim.kill()
            durable = journal_progress(receiver.partial_dir)
            if victim is receiver:
                check_nothing_partial(sent, receiver.download_dir, case)
            victim.start()
            if victim is receiver:
                # The send-files job redials the restarted receiver itself;
                # when it has given up, a new send_files resumes.
                reply = send.wait(120)
                if "ok" not in reply:
                    print("     %s: the job ended (%s); sending again" % (case, reply.get("err")), flush=True)
                    send = Send(sender, receiver, [tree])
                    reply = send.wait(120)
                elif "transfer interrupted; will resume" not in sender.log_text()[sender_log_at:]:
                    # The receiver had answered the whole send before the
                    # kill took it down: nothing was left to resume, though
                    # its journal may not have been cleared yet.
                    print("     %s: the send had ended just before the kill" % case, flush=True)
                    durable = False
                    ended_before_kill = True
            else:
                ended = event_since(receiver, ("transfer_done", "transfer_failed"), receiver_pushes_at, 60)
                if ended is not None and ended.get("event") == "transfer_done":
                    # The receiver had the whole send before the sender died
                    # waiting for its answer: nothing is left to resume, and
                    # sending the tree again would be a new send of it. Not
                    # a kill point of its own; later kills come sooner.
                    print("     %s: the receiver had it all before the kill" % case, flush=True)
                    check_once(sent, os.path.join(receiver.download_dir, "tree"), case)
                    kills[role] -= 1
                    upper *= 0.9
                    continue
                send = Send(sender, receiver, [tree])
                reply = send.wait(120)
            expect(case + ": completes", reply is not None and "ok" in reply, json.dumps(reply)[:300])
            summary = reply["ok"]
            if durable:
                resumed_runs += 1
                expect(case + ": resumed (%d bytes) after a durable batch" % summary["resumed_bytes"],
                       summary["resumed_bytes"] > 0, json.dumps(summary)[:300])
            check_once(sent, os.path.join(receiver.download_dir, "tree"), case)
            if ended_before_kill:
                # Killed between its last answer and clearing the journal, the
                # receiver may leave that finished transfer's folder behind;
                # later runs do not count it.
                stale.update(transfer_folders(receiver.partial_dir))
                continue
            left = transfer_folders_left(receiver.partial_dir, ignore=stale)
            expect(case + ": the journal folder is gone", left == [], folder_listing(receiver.partial_dir, left))
        print("     %d kills of the receiver, %d of the sender; %d runs resumed from a journal; no file missing, "
              "none saved twice" % (kills["receiver"], kills["sender"], resumed_runs), flush=True)
        expect("every kill was made", kills == {"receiver": receiver_kills, "sender": sender_kills}, str(kills))
        expect("some runs resumed from a journal", resumed_runs > 0)
    finally:
        for side in (sender, receiver):
            side.stop()
        link.close()


# How soon a sender notices that its receiver is gone. A killed receiver's
# host answers a TCP connection with a reset at once; otherwise nothing comes
# back, and the end is QUIC's idle time-out (30 s after the last packet of the
# peer) or the session keepalive's fourth silent tick (at most 40 s after the
# peer's last message). A little slack covers the agents' own start.
NOTICE_BOUND = {("tcp", "kill"): 1.0, ("quic", "kill"): 30.0, ("tcp", "cut"): 40.0, ("quic", "cut"): 30.0}
NOTICE_SLACK = 3.0
# The next send to a receiver that has just started again: within a dial and
# the short probe of the session it had, well before any 15 s time-out.
RESTARTED_REACHED_WITHIN = 10.0


def cut_off(netns):
    """Drops everything but loopback on host `netns`: its link is down for its peer."""
    table = ("table inet vhb_cut {\n chain i {\n  type filter hook input priority -10; policy drop;\n"
             "  iifname \"lo\" accept\n }\n chain o {\n  type filter hook output priority -10; policy drop;\n"
             "  oifname \"lo\" accept\n }\n}\n")
    subprocess.run(["ip", "netns", "exec", netns, "nft", "-f", "-"], input=table, text=True, check=True)


def reconnect(netns):
    subprocess.run(["ip", "netns", "exec", netns, "nft", "delete", "table", "inet", "vhb_cut"], check=True)


def sender_notices(send, device, limit):
    """Seconds until the sender's state for `device` leaves CONNECTED (its
    session ended), reading the send's frames meanwhile; None within `limit`."""
    start = time.monotonic()
    seen = len(send.api.pushes)
    while time.monotonic() - start < limit:
        send.poll(0.1)
        for p in send.api.pushes[seen:]:
            e = node_event(p, "device_state")
            if e is not None and e.get("device") == device and e.get("state") != "CONNECTED":
                return time.monotonic() - start
        seen = len(send.api.pushes)
        if send.reply is not None:
            return None
    return None


def dead_peer(root, transport):
    """A receiver killed, then one cut off, during a send: the sender's
    session ends within the bound, and the send resumes by itself once the
    receiver is back. Then a receiver killed and started again at once is
    reached by the next send without waiting on the session it had."""
    source = os.path.join(root, "source")
    big = os.path.join(source, "big.bin")
    write_random(big, 256 * MIB)
    sent = tree_hashes(source)
    link, receiver, sender = start_pair(root, transport)
    try:
        for failure in ("kill", "cut"):
            clear_download_dir(receiver)
            case = "%s, receiver %s" % (transport, "killed" if failure == "kill" else "cut off")
            send = Send(sender, receiver, [big])
            send.wait_until_done(16 * MIB, 0.1)
            expect(case + ": the send is under way", send.reply is None and send.progress, json.dumps(send.reply))
            log_at = len(sender.log_text())
            if failure == "kill":
                receiver.kill()
            else:
                cut_off(link.a)
            bound = NOTICE_BOUND[transport, failure]
            took = sender_notices(send, receiver.device_id, bound + NOTICE_SLACK + 30)
            print("     %s: the sender noticed after %s s (bound %.0f s)"
                  % (case, "%.2f" % took if took is not None else "more than %.0f" % (bound + NOTICE_SLACK + 30), bound),
                  flush=True)
            expect(case + ": the sender's session ended within %.0f s" % bound,
                   took is not None and took <= bound + NOTICE_SLACK, str(took))
            resuming = time.monotonic() + 5
            while "transfer interrupted; will resume" not in sender.log_text()[log_at:] and time.monotonic() < resuming:
                send.poll(0.1)
            expect(case + ": its send is resuming", "transfer interrupted; will resume" in sender.log_text()[log_at:],
                   sender.log_tail())
            if failure == "kill":
                receiver.start()
            else:
                reconnect(link.a)
            reply = send.wait(240)
            expect(case + ": the send completes once the receiver is back", reply is not None and "ok" in reply,
                   json.dumps(reply)[:300])
            check_arrived(sent, receiver.download_dir, case)
        # No send under way: the sender's session stays as it was.
        clear_download_dir(receiver)
        receiver.kill()
        receiver.start()
        note = os.path.join(root, "note.txt")
        with open(note, "w") as f:
            f.write("hello\n")
        send = Send(sender, receiver, [note])
        reply = send.wait(120)
        print("     %s: a receiver started again was reached in %.2f s" % (transport, send.elapsed), flush=True)
        expect("%s: the next send reaches a receiver started again" % transport,
               reply is not None and "ok" in reply, json.dumps(reply)[:300])
        expect("%s: ... without waiting on the session it had" % transport,
               send.elapsed <= RESTARTED_REACHED_WITHIN, "%.2f s" % send.elapsed)
    finally:
        for side in (sender, receiver):
            side.stop()
        link.close()


def changed_in_place(root):
    """A send cancelled part-way, then the file rewritten in place with its
    size and modification time kept: the next send resumes it, the resumed
    file fails its whole-file check, and it goes again whole within that
    send, saved once under its own name."""
    source = os.path.join(root, "source")
    big = os.path.join(source, "report.bin")
    write_random(big, 512 * MIB)
    link, receiver, sender = start_pair(root)
    try:
        send = Send(sender, receiver, [big])
        send.wait_until_done(32 * MIB)
        expect("the first send is under way", send.reply is None and send.progress, json.dumps(send.reply))
        control = sender.connect(30)
        cancelled = control.call("cancel_transfer", {"transfer_id": send.progress[-1]["transfer_id"]})
        expect("cancel_transfer answers true", cancelled.get("ok") is True, json.dumps(cancelled))
        reply = send.wait(120)
        expect("the first send ends cancelled", reply is not None and "err" in reply, json.dumps(reply)[:300])
        left = transfer_folders_left(receiver.partial_dir, limit=0)
        expect("the receiver keeps its journal", left, "nothing left below %s" % receiver.partial_dir)

        stat = os.stat(big)
        with open(big, "r+b") as f:
            f.write(os.urandom(4 * MIB))  # the beginning, which the receiver holds already
        os.utime(big, ns=(stat.st_atime_ns, stat.st_mtime_ns))
        expect("the file keeps its size and time", os.stat(big).st_size == stat.st_size
               and os.stat(big).st_mtime_ns == stat.st_mtime_ns)
        log_at = len(sender.log_text())
        send = Send(sender, receiver, [big])
        reply = send.wait(300)
        expect("the next send completes", reply is not None and "ok" in reply, json.dumps(reply)[:300])
        expect("the resumed file went again whole within it",
               sender.log_text()[log_at:].count("a resumed file failed its whole-file check; sending it again whole")
               == 1, sender.log_tail())
        check_once(tree_hashes(source), receiver.download_dir, "changed in place")
    finally:
        for side in (sender, receiver):
            side.stop()
        link.close()


def partial_data(partial_dir):
    """The part files left below `partial_dir`, with their sizes."""
    out = []
    for folder, _, files in os.walk(partial_dir):
        out += ["%s (%d)" % (os.path.join(folder, n), os.path.getsize(os.path.join(folder, n)))
                for n in files if n.endswith(".part")]
    return out


def fill_up(path):
    """Takes every free byte of the file system of `path` with one file,
    written until the disk says it is full."""
    block = b"\0" * MIB
    with open(os.path.join(path, "filler"), "wb", buffering=0) as f:
        try:
            while True:
                f.write(block)
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise


def full_disk(root):
    """Runs in a private mount namespace: the receiver's download folder and
    its partial-transfer folder beside it are on a 64 MiB tmpfs. An offer
    larger than that is refused before its first byte with the room it
    needs; a disk filled by something else during a send ends that send at
    once with the disk's error and keeps no partial data; once there is room
    again the same send goes through."""
    source = os.path.join(root, "source")
    tree = os.path.join(source, "tree")
    for i in range(4):
        write_random(os.path.join(tree, "part%d.bin" % i), 25 * MIB)
    sent = tree_hashes(tree)
    big = os.path.join(source, "big.bin")
    write_random(big, 200 * MIB)
    link = Link("d")
    receiver = Agent(root, "receiver", link.a)
    sender = Agent(root, "sender", link.b)
    try:
        run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0755", "vhbfull", receiver.downloads])
        receiver.start()
        sender.start()
        pair(receiver, sender)
        send = Send(sender, receiver, [tree])
        reply = send.wait(300)
        print("     sender: %s" % (reply or {}).get("err"), flush=True)
        match = re.search(r"not enough space: (\d+) bytes needed, (\d+) bytes free", (reply or {}).get("err", ""))
        expect("the send fails with the receiver's refusal, naming the room it needs",
               reply is not None and "err" in reply and reply["err"].startswith("transfer: session: peer error TooLarge: ")
               and match is not None and int(match.group(1)) >= 100 * MIB > int(match.group(2)),
               json.dumps(reply)[:300])
        expect("... without a resumed attempt", "transfer interrupted; will resume" not in sender.log_text(),
               sender.log_tail())
        failed = wait_event(receiver, "transfer_failed", 30)
        expect("the receiver reports \"not enough space\"",
               failed is not None and failed.get("error", "").startswith("not enough space: "), json.dumps(failed))
        expect("nothing of it is on the receiver's disk",
               not os.path.isdir(receiver.download_dir) or not os.listdir(receiver.download_dir),
               str(os.listdir(receiver.download_dir)) if os.path.isdir(receiver.download_dir) else "")
        left = transfer_folders_left(receiver.partial_dir, limit=5)
        expect("... not even a journal folder", left == [], folder_listing(receiver.partial_dir, left))

        # A disk that fills while the send is under way.
        run(["mount", "-o", "remount,size=256m", receiver.downloads])
        log_at = len(sender.log_text())
        pushes_at = len(receiver.api.pushes)
        send = Send(sender, receiver, [big])
        send.wait_until_done(8 * MIB)
        expect("the second send is under way", send.reply is None and send.progress, json.dumps(send.reply))
        fill_up(receiver.downloads)
        reply = send.wait(300)
        print("     sender: %s" % (reply or {}).get("err"), flush=True)
        expect("it fails with the receiver's full disk", reply is not None and "err" in reply
               and "No space left on device" in reply["err"], json.dumps(reply)[:300])
        expect("... at once, without a resumed attempt",
               "transfer interrupted; will resume" not in sender.log_text()[log_at:], sender.log_tail())
        failed = event_since(receiver, ("transfer_failed",), pushes_at, 30)
        expect("the receiver reports \"io: No space left on device\"",
               failed is not None and "No space left on device" in failed.get("error", ""), json.dumps(failed))
        deadline = time.monotonic() + 15
        while partial_data(receiver.partial_dir) and time.monotonic() < deadline:
            time.sleep(0.05)
        expect("no partial data is kept", not partial_data(receiver.partial_dir),
               str(partial_data(receiver.partial_dir)[:5]))
        check_nothing_partial(tree_hashes(source), receiver.download_dir, "full disk")

        os.remove(os.path.join(receiver.downloads, "filler"))
        clear_download_dir(receiver)
        send = Send(sender, receiver, [tree])
        reply = send.wait(300)
        expect("once there is room the send completes", reply is not None and "ok" in reply,
               json.dumps(reply)[:300])
        check_arrived(sent, os.path.join(receiver.download_dir, "tree"), "once there is room")
    finally:
        for side in (sender, receiver):
            side.stop()
        subprocess.run(["umount", "-l", receiver.downloads], capture_output=True)
        link.close()


def device_record(agent, device_id):
    """The agent's get_state entry of `device_id`, else None."""
    for d in agent.api.call("get_state")["ok"]["devices"]:
        if d["info"]["device_id"] == device_id:
            return d
    return None


def peer_states(root):
    """What the sender learns of its peer, through the local API alone: the
    name a renamed receiver gives itself after its restart; a file saved
    under another name; a receiver gone, named as not reachable with what
    was tried and then answered for at once; and a receiver that removed
    the sender, marked so."""
    note = os.path.join(root, "note.txt")
    with open(note, "w") as f:
        f.write("hello\n")
    link = Link("s")
    receiver = Agent(root, "receiver", link.a)
    sender = Agent(root, "sender", link.b)
    sender.env["VHB_LOG"] = "info,vhb_connection=debug"
    try:
        receiver.start()
        sender.start()
        pair(receiver, sender)
        reply = Send(sender, receiver, [note]).wait(120)
        expect("a first note arrives", reply is not None and "ok" in reply, json.dumps(reply)[:300])

        # A rename is stored for the next start; the peer follows it then.
        expect("rename_self answers", receiver.api.call("rename_self", {"name": "Desk Ben"}).get("ok", 1) is None)
        state = receiver.api.call("get_state")["ok"]
        expect("the stored name is told, the running one stays",
               state["stored_name"] == "Desk Ben" and state["me"]["device_name"] != "Desk Ben", json.dumps(state)[:300])
        receiver.stop()
        receiver.start()
        reply = Send(sender, receiver, [note]).wait(120)
        expect("a note reaches the receiver started again", reply is not None and "ok" in reply, json.dumps(reply)[:300])
        deadline = time.monotonic() + 15
        while (device_record(sender, receiver.device_id) or {}).get("display_name") != "Desk Ben" \
                and time.monotonic() < deadline:
            time.sleep(0.1)
        record = device_record(sender, receiver.device_id) or {}
        expect("the sender knows it by its new name",
               record.get("display_name") == "Desk Ben" and record["info"]["device_name"] == "Desk Ben",
               json.dumps(record)[:300])
        done = event_since(receiver, ("transfer_done",), 0, 10)
        expect("the second note was saved under another name, and says so",
               done is not None and done["report"].get("renamed") == [{"name": "note.txt", "saved_as": "note (1).txt"}],
               json.dumps(done)[:400])
        # The history is written once the node has told of the transfer's end, a moment after the event.
        want = {"name": "note (1).txt", "sent_as": "note.txt"}.items()
        deadline = time.monotonic() + 10
        while True:
            files = [f for r in receiver.api.call("transfer_history", {})["ok"] for f in r["files"]]
            saved = next((f for f in files if f.get("name") == "note (1).txt"), {})
            if want <= saved.items() or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        expect("... in the history too", want <= saved.items(), json.dumps(files)[:400])

        # Gone: the reason is the device, with what was tried behind it.
        receiver.kill()
        reply = Send(sender, receiver, [note]).wait(240)
        head = "connection: device %s is not reachable; tried " % receiver.device_id
        print("     sender: %s" % (reply or {}).get("err"), flush=True)
        expect("a send to the receiver gone says it is not reachable",
               reply is not None and reply.get("err", "").startswith(head), json.dumps(reply)[:400])
        expect("... with each endpoint tried", "tcp://%s:%d: " % (ADDRESS_A, TCP_PORT) in reply["err"]
               and "quic://%s:%d: " % (ADDRESS_A, QUIC_PORT) in reply["err"], reply["err"])
        log_at = len(sender.log_text())
        again = Send(sender, receiver, [note]).wait(240)
        expect("asked again at once, it is answered without a dial",
               again is not None and again.get("err") == reply["err"]
               and "not heard from since it did not answer; not dialled" in sender.log_text()[log_at:],
               json.dumps(again)[:300])

        # Removed: back again, but it no longer trusts the sender.
        receiver.start()
        pushes_at = len(sender.api.pushes)
        expect("the receiver removes the sender",
               receiver.api.call("revoke", {"device": sender.device_id}).get("ok", 1) is None)
        # The sender dials a trusted device it sees come back, so a session may
        # have come up before the revoke, which then ends it: a send made while
        # it ends would meet that end, not the refusal of a new dial.
        deadline = time.monotonic() + 30
        while (device_record(sender, receiver.device_id) or {}).get("state") == "CONNECTED" \
                and time.monotonic() < deadline:
            time.sleep(0.1)
        reply = Send(sender, receiver, [note]).wait(240)
        expect("a send to it is refused as untrusted",
               reply is not None and reply.get("err") == "connection: session: peer error Unauthorized: device is not trusted",
               json.dumps(reply)[:300])
        expect("the sender's state says the receiver removed it",
               (device_record(sender, receiver.device_id) or {}).get("removed_us") is True,
               json.dumps(device_record(sender, receiver.device_id))[:300])
        told = [node_event(p, "device_state") for p in sender.api.pushes[pushes_at:]]
        expect("... and its device_state said so", any(e and e.get("removed_us") is True for e in told),
               json.dumps([e for e in told if e])[:300])
    finally:
        for side in (sender, receiver):
            side.stop()
        link.close()


# ---- benchmark -------------------------------------------------------------

class Tools:
    """A private sshd and an iperf3 server on the receiver's host, for scp and
    iperf3 over the same link; nothing of the machine's own is used."""

    def __init__(self, root, link):
        self.link = link
        ssh = os.path.join(root, "ssh")
        os.makedirs(ssh, mode=0o700)
        self.client_key = os.path.join(ssh, "client")
        for key in ("host", "client"):
            run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(ssh, key)])
        shutil.copy(self.client_key + ".pub", os.path.join(ssh, "authorized_keys"))
        config = os.path.join(ssh, "sshd_config")
        with open(config, "w") as f:
            f.write("Port 2222\nListenAddress %s\nHostKey %s\nAuthorizedKeysFile %s\nPidFile %s\n"
                    "UsePAM no\nStrictModes no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                    "PermitRootLogin prohibit-password\nSubsystem sftp internal-sftp\n"
                    % (ADDRESS_A, os.path.join(ssh, "host"), os.path.join(ssh, "authorized_keys"),
                       os.path.join(ssh, "sshd.pid")))
        os.makedirs("/run/sshd", exist_ok=True)  # on this namespace's own /run
        self.sshd = subprocess.Popen(["ip", "netns", "exec", link.a, "/usr/sbin/sshd", "-D", "-e", "-f", config],
                                     stdout=subprocess.DEVNULL, stderr=open(os.path.join(root, "sshd.log"), "w"))
        self.iperf = subprocess.Popen(["ip", "netns", "exec", link.a, "iperf3", "-s", "-B", ADDRESS_A],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)

    def scp(self, paths, dest):
        argv = ["ip", "netns", "exec", self.link.b, "scp", "-q", "-r", "-i", self.client_key, "-P", "2222",
                "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes"]
        started = time.monotonic()
        subprocess.run(argv + paths + ["root@%s:%s" % (ADDRESS_A, dest)], check=True)
        return time.monotonic() - started

    def iperf3(self, size):
        out = run(["ip", "netns", "exec", self.link.b, "iperf3", "-c", ADDRESS_A, "-n", str(size), "-J"])
        end = json.loads(out)["end"]
        return end["sum_received"]["bytes"] / end["sum_received"]["seconds"]

    def close(self):
        for p in (self.sshd, self.iperf):
            p.terminate()
            p.wait(30)


def wire_bytes(netns):
    """Bytes sent so far on lan0 in `netns`."""
    for line in run(["ip", "netns", "exec", netns, "cat", "/proc/net/dev"]).splitlines():
        if line.strip().startswith("lan0:"):
            return int(line.split(":", 1)[1].split()[8])
    return 0


def lanes_seen(log):
    """The most lanes the sender's log shows for a send."""
    counts = [int(n) for n in re.findall(r"extra lane (?:kept|retired)\b.*?lanes[=:]\s*\"?(\d+)", log)]
    return max(counts) if counts else 1


class RssPeak:
    """The highest resident set of each agent while a send runs, sampled every 100 ms."""

    def __init__(self, agents):
        self.agents = agents
        self.peak = [a.rss_bytes() for a in agents]
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        while not self.done.wait(0.1):
            self.peak = [max(p, a.rss_bytes()) for p, a in zip(self.peak, self.agents)]

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.peak


def bench_send(link, receiver, sender, paths, label):
    log_start = len(sender.log_text())
    cpu = (sender.cpu_seconds(), receiver.cpu_seconds())
    wire = wire_bytes(link.b)
    rss = RssPeak((sender, receiver))
    send = Send(sender, receiver, paths)
    reply = send.wait(3600)
    peak = rss.stop()
    expect(label + " completes", reply is not None and "ok" in reply, json.dumps(reply)[:300])
    summary = reply["ok"]
    figures = {"seconds": send.elapsed, "rate": summary["bytes"] / send.elapsed, "files": summary["files"],
               "lanes": lanes_seen(sender.log_text()[log_start:]),
               "wire": (wire_bytes(link.b) - wire) / max(1, summary["bytes"]),
               "cpu_sender": sender.cpu_seconds() - cpu[0], "cpu_receiver": receiver.cpu_seconds() - cpu[1],
               "rss_peak": peak}
    print("     %-28s %8.2f s %9.1f MB/s %8.0f files/s  lanes %d  wire/bytes %.3f  cpu sender %.1f s "
          "receiver %.1f s" % (label, figures["seconds"], figures["rate"] / 1e6, figures["files"] / figures["seconds"],
                               figures["lanes"], figures["wire"], figures["cpu_sender"], figures["cpu_receiver"]),
          flush=True)
    clear_download_dir(receiver)
    return figures


def load_average():
    """The machine's 1, 5 and 15 minute load averages."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def ratio_line(name, value, anchor, goal):
    print("     %-44s %6.2f  (goal >= %.2f: %s; load average %s)"
          % (name, value / anchor, goal, "met" if value / anchor >= goal else "NOT met", load_average()), flush=True)


def bench(root, random_mib, small_count):
    source = os.path.join(root, "source")
    big = os.path.join(source, "big", "random.bin")
    write_random(big, random_mib * MIB)
    small = os.path.join(source, "small")
    write_small_files(small, small_count, 4096)
    run(["sh", "-c", "cat \"$0\" >/dev/null && find \"$1\" -type f -exec cat {} + >/dev/null", big, small])
    link = Link("p")
    receiver = Agent(root, "receiver", link.a)
    sender = Agent(root, "sender", link.b)
    tmpfs_mib = random_mib + small_count * 8 // 1024 + 512
    scp_dest = os.path.join(receiver.downloads, "scp")
    tools = None
    try:
        run(["mount", "-t", "tmpfs", "-o", "size=%dm,mode=0755" % tmpfs_mib, "vhbbench", receiver.downloads])
        tools = Tools(root, link)
        receiver.start()
        sender.start()
        pair(receiver, sender)
        figures = {}
        for transport in ("tcp", "quic"):
            for side in (sender, receiver):
                side.stop()
            subprocess.run(["ip", "netns", "exec", link.a, "nft", "delete", "table", "inet", "vhb_test"],
                           capture_output=True)
            subprocess.run(["ip", "netns", "exec", link.b, "nft", "delete", "table", "inet", "vhb_test"],
                           capture_output=True)
            link.only(transport)
            receiver.start()
            sender.start()
            # A first small send opens the session, so the figures leave out dialling.
            warm = Send(sender, receiver, [os.path.join(small, "d000", "f00000.dat")]).wait()
            expect("the session over %s is up" % transport, warm is not None and "ok" in warm)
            clear_download_dir(receiver)
            idle = (sender.rss_bytes(), receiver.rss_bytes())
            # iperf3 right before and right after the TCP send: on a shared
            # machine the anchor is worth as much as the load it saw.
            around = [tools.iperf3(random_mib * MIB)] if transport == "tcp" else []
            figures[transport, "big"] = bench_send(link, receiver, sender, [big], "%d MiB random, %s" %
                                                   (random_mib, transport))
            sent_at = time.monotonic()
            if around:
                around.append(tools.iperf3(random_mib * MIB))
                figures["iperf3 around"] = around
                print("     %-28s %9.1f MB/s before, %.1f MB/s after (load average %s)"
                      % ("iperf3 around the TCP send", around[0] / 1e6, around[1] / 1e6, load_average()), flush=True)
            # A program that runs all day gives the transfer's buffers back once it is over.
            time.sleep(max(0.0, 10 - (time.monotonic() - sent_at)))
            after = (sender.rss_bytes(), receiver.rss_bytes())
            for i, side in enumerate(("sender", "receiver")):
                grown = after[i] - idle[i]
                print("     RSS of the %-8s %s: idle %6.1f MB, during %6.1f MB, 10 s after %6.1f MB "
                      "(goal <= idle + 4 MB: %s; load average %s)"
                      % (side, transport, idle[i] / 1e6, figures[transport, "big"]["rss_peak"][i] / 1e6,
                         after[i] / 1e6, "met" if grown <= 4e6 else "NOT met", load_average()), flush=True)
            figures[transport, "small"] = bench_send(link, receiver, sender, [small], "%d x 4 KiB, %s" %
                                                     (small_count, transport))
            # Memory that grows with the number of files shows here, not in the one large file.
            for i, side in enumerate(("sender", "receiver")):
                grown = figures[transport, "small"]["rss_peak"][i] - idle[i]
                print("     RSS of the %-8s %s, small files: idle %6.1f MB, peak %6.1f MB, %.2f KB a file "
                      "(goal <= idle + 100 MB: %s; load average %s)"
                      % (side, transport, idle[i] / 1e6, figures[transport, "small"]["rss_peak"][i] / 1e6,
                         max(0, grown) / 1e3 / max(1, small_count), "met" if grown <= 100e6 else "NOT met",
                         load_average()), flush=True)
        subprocess.run(["ip", "netns", "exec", link.a, "nft", "delete", "table", "inet", "vhb_test"],
                       capture_output=True)
        subprocess.run(["ip", "netns", "exec", link.b, "nft", "delete", "table", "inet", "vhb_test"],
                       capture_output=True)
        os.makedirs(scp_dest)
        scp_big = random_mib * MIB / tools.scp([big], scp_dest)
        shutil.rmtree(scp_dest)
        os.makedirs(scp_dest)
        scp_small = small_count / tools.scp([small], scp_dest)
        shutil.rmtree(scp_dest)
        iperf = tools.iperf3(random_mib * MIB)
        print("     %-28s %9.1f MB/s" % ("scp of the random file", scp_big / 1e6))
        print("     %-28s %8.0f files/s" % ("scp -r of the small files", scp_small))
        print("     %-28s %9.1f MB/s" % ("iperf3, one stream", iperf / 1e6))
        tcp, quic = figures["tcp", "big"]["rate"], figures["quic", "big"]["rate"]
        ratio_line("TCP / scp", tcp, scp_big, 4.0)
        # Against the mean of the two runs around the TCP send, not the one after scp.
        ratio_line("TCP / iperf3", tcp, sum(figures["iperf3 around"]) / 2, 0.8)
        ratio_line("QUIC / TCP", quic, tcp, 0.5)
        for transport in ("tcp", "quic"):
            f = figures[transport, "small"]
            print("     small files committed over %-4s %8.0f files/s (goal >= 10000: %s; scp -r %.0f files/s)"
                  % (transport, f["files"] / f["seconds"], "met" if f["files"] / f["seconds"] >= 10000 else "NOT met",
                     scp_small), flush=True)
    finally:
        if tools:
            tools.close()
        for side in (sender, receiver):
            side.stop()
        subprocess.run(["umount", "-l", receiver.downloads], capture_output=True)
        link.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def private_cupsd(root, netns):
    """A cupsd of its own on host `netns`'s loopback with one raw queue;
    returns its process and the CUPS_SERVER text, or skips without cupsd."""
    if not os.access("/usr/sbin/cupsd", os.X_OK):
        print("skipped: cupsd is not installed", flush=True)
        raise SystemExit(SKIPPED)
    cups = os.path.join(root, "cups")
    # Filters run as lp: every folder on the way must be open to it.
    for sub in ("etc", "etc/ppd", "log", "out", "spool", "cache", "state", "tmp"):
        os.makedirs(os.path.join(cups, sub), mode=0o755)
        os.chmod(os.path.join(cups, sub), 0o755)
    os.chmod(cups, 0o755)
    os.chmod(os.path.join(cups, "tmp"), 0o1777)
    port = free_port()
    with open(os.path.join(cups, "etc", "cupsd.conf"), "w") as f:
        f.write("LogLevel warn\nListen 127.0.0.1:%d\nBrowsing No\nBrowseLocalProtocols none\nDefaultAuthType None\n"
                "WebInterface No\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n" % port)
    with open(os.path.join(cups, "etc", "cups-files.conf"), "w") as f:
        f.write("".join("%s %s/%s\n" % (key, cups, sub) for key, sub in (
            ("ServerRoot", "etc"), ("RequestRoot", "spool"), ("TempDir", "tmp"), ("CacheDir", "cache"),
            ("StateDir", "state"), ("AccessLog", "log/access_log"), ("ErrorLog", "log/error_log"),
            ("PageLog", "log/page_log"), ("Printcap", "printcap"))) +
            "FileDevice Yes\nUser lp\nGroup lp\nSystemGroup root\nDataDir /usr/share/cups\nServerBin /usr/lib/cups\n")
    server = "127.0.0.1:%d" % port
    proc = subprocess.Popen(["ip", "netns", "exec", netns, "/usr/sbin/cupsd", "-f", "-c",
                             os.path.join(cups, "etc", "cupsd.conf"), "-s", os.path.join(cups, "etc", "cups-files.conf")],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, CUPS_SERVER=server)
    added = None
    for _ in range(600):
        added = subprocess.run(["ip", "netns", "exec", netns, "lpadmin", "-p", "lab", "-E", "-v",
                                "file://%s/out/lab.out" % cups, "-m", "raw", "-D", "Lab printer"],
                               env=env, capture_output=True, text=True)
        if added.returncode == 0 or proc.poll() is not None:
            break
        time.sleep(0.1)
    expect("the private cupsd has a queue", added is not None and added.returncode == 0,
           added.stderr if added else "")
    return proc, server


def printers(root):
    """The receiver's host prints through a private cupsd; the sender asks
    for its printers over the link and sees that queue."""
    link = Link("p")
    cupsd = None
    receiver = sender = None
    try:
        cupsd, server = private_cupsd(root, link.a)
        receiver = Agent(root, "receiver", link.a)
        receiver.env["CUPS_SERVER"] = server
        sender = Agent(root, "sender", link.b)
        receiver.start()
        sender.start()
        pair(receiver, sender)
        got = sender.api.call("list_printers", {"device": receiver.device_id})
        reply = got.get("ok") or {}
        queues = [p.get("name") for p in reply.get("printers", [])]
        expect("the other device prints", reply.get("available") is True, json.dumps(got)[:600])
        expect("its printers are the cupsd's queue", queues == ["lab"], json.dumps(got)[:600])
    finally:
        for agent in (sender, receiver):
            if agent:
                agent.stop()
        if cupsd:
            cupsd.kill()
            cupsd.wait(30)
        link.close()


def main():
    global PROGRAM
    PROGRAM = os.path.abspath(sys.argv[1])
    scenario = sys.argv[2]
    if os.geteuid() != 0:
        print("skipped: two hosts in network namespaces need root (ip netns)", flush=True)
        raise SystemExit(SKIPPED)
    if scenario in ("full-disk", "bench") and os.environ.get("VHB_PRIVATE_MOUNTS") != "1":
        # tmpfs mounts (and the benchmark's own /run) seen by this run alone.
        os.environ["VHB_PRIVATE_MOUNTS"] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv)
    if scenario == "bench":
        run(["mount", "-t", "tmpfs", "-o", "size=16m,mode=0755", "vhbrun", "/run"])
    root = tempfile.mkdtemp(prefix="vhb-xfer-")
    os.chmod(root, 0o755)
    try:
        if scenario == "basic":
            basic(root, sys.argv[3], *[int(n) for n in sys.argv[4:7]])
        elif scenario == "kill":
            seed = int(sys.argv[3]) if len(sys.argv) > 3 else random.SystemRandom().randrange(1 << 31)
            kill_runs(root, seed)
        elif scenario == "changed":
            changed_in_place(root)
        elif scenario == "dead-peer":
            dead_peer(root, sys.argv[3])
        elif scenario == "print":
            printers(root)
        elif scenario == "full-disk":
            full_disk(root)
        elif scenario == "peer-states":
            peer_states(root)
        elif scenario == "bench":
            bench(root, int(sys.argv[3]) if len(sys.argv) > 3 else 4096,
                  int(sys.argv[4]) if len(sys.argv) > 4 else 100000)
        else:
            raise SystemExit("unknown scenario " + scenario)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
