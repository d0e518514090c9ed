#!/usr/bin/python3
"""One file from a hub to many devices: a hub agent and N agents, each in a
network namespace of its own on one bridge, each paired with the hub. The
hub sends one FILE_MIB MiB file to N of them one at a time (the anchor),
then to the same N all at once, in the same run; for N in COUNTS (4 and 20).
Every copy is checked with b3sum. Prints both walls, the hub's CPU, its
resident set before, at its peak during and 10 s after the fan-out, and the
load average beside each figure (the machine may be shared). Figures are
printed, never asserted; the goals are printed beside them.

Runs inside the network namespace scripts/bench makes; it takes a mount
namespace of its own for the namespaces' names and the agents' tmpfs."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("--program", required=True, help="the vantlerhub binary")
parser.add_argument("--source", required=True, help="the source tree (for the agents' test helpers)")
parser.add_argument("--counts", default="4,20", help="the numbers of receivers, comma-separated")
parser.add_argument("--file-mib", type=int, default=64)
parser.add_argument("--transport", choices=("any", "tcp", "quic"), default="any",
                    help="the other transport's port dropped on every host")
args = parser.parse_args()

sys.path.insert(0, os.path.join(args.source, "tests", "interop"))
import transfer_agents as ta  # noqa: E402  (agents' homes, pairing, sends, b3sum checks)
import concurrent_agents as ca  # noqa: E402  (many sends at once on one connection)

MIB = 1 << 20
SUBNET = "10.48.0."
BRIDGE = "vhbfan0"
# Goals of the fan-out, beside the anchor of the same run.
WALL_RATIO_GOAL = 0.5
RSS_GROWTH_GOAL = 256e6
RSS_BACK_GOAL = 16e6


def log(text):
    print(text, flush=True)


def load():
    with open("/proc/loadavg") as f:
        return "load %s" % " ".join(f.read().split()[:3])


class Bridge:
    """A bridge in this namespace and one namespace per host on it, each
    with a veth named lan0 and an address of SUBNET."""

    def __init__(self, hosts):
        ta.run(["ip", "link", "add", BRIDGE, "type", "bridge"])
        ta.run(["ip", "link", "set", BRIDGE, "up"])
        self.names = []
        for i in range(hosts):
            ns = "vhbfan%d" % i
            ta.run(["ip", "netns", "add", ns])
            ta.run(["ip", "-n", ns, "link", "set", "lo", "up"])
            ta.run(["ip", "link", "add", "fan%d" % i, "type", "veth", "peer", "name", "lan0", "netns", ns])
            ta.run(["ip", "link", "set", "fan%d" % i, "master", BRIDGE, "up"])
            ta.run(["ip", "-n", ns, "addr", "add", "%s%d/24" % (SUBNET, i + 1), "dev", "lan0"])
            ta.run(["ip", "-n", ns, "link", "set", "lan0", "up"])
            ta.run(["ip", "-n", ns, "route", "add", "default", "dev", "lan0"])
            self.names.append(ns)

    def only(self, transport):
        """Drops the other transport's port on every host, so that one carries the links."""
        rule = "udp dport %d drop" % ta.QUIC_PORT if transport == "tcp" else "tcp dport %d drop" % ta.TCP_PORT
        table = ("table inet vhb_fanout {\n chain input {\n  type filter hook input priority 0; policy accept;\n"
                 "  %s\n }\n}\n" % rule)
        for ns in self.names:
            subprocess.run(["ip", "netns", "exec", ns, "nft", "-f", "-"], input=table, text=True, check=True)

    def close(self):
        for ns in self.names:
            subprocess.run(["ip", "netns", "delete", ns], capture_output=True)
        subprocess.run(["ip", "link", "delete", BRIDGE], capture_output=True)


def thread_cpu(agent):
    """CPU seconds of the agent's threads so far, summed by thread name."""
    out = {}
    task_dir = "/proc/%d/task" % agent.proc.pid
    for tid in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, tid, "stat")) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        out[name] = out.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return out


def cpu_by_thread(before, after, wall):
    """The busiest thread names between two thread_cpu readings, as cores over `wall` seconds."""
    used = {name: after[name] - before.get(name, 0.0) for name in after}
    top = sorted(used.items(), key=lambda kv: -kv[1])[:4]
    return ", ".join("%s %.2f" % (name, seconds / wall) for name, seconds in top if seconds > 0)


def send_all(hub, receivers, path):
    """send_files of `path` to every receiver at once; the seconds until the last reply, and the replies."""
    started = time.monotonic()
    ids = ca.start_sends(hub, [(r, path) for r in receivers])
    replies = {}
    ca.collect(hub, ids, replies, started + 3600)
    return time.monotonic() - started, list(replies.values())


def check_delivered(receivers, name, digest, label):
    """Every receiver holds the file once, b3sum-equal; then its copy goes."""
    bad = []
    for r in receivers:
        got = ta.tree_hashes(r.download_dir) if os.path.isdir(r.download_dir) else {}
        if got != {name: digest}:
            bad.append("%s: %s" % (os.path.basename(r.home), sorted(got)[:3]))
        ta.clear_download_dir(r)
    ta.expect("%s: every receiver has the file once, b3sum-equal (%d)" % (label, len(receivers)), not bad,
              "; ".join(bad[:5]))


def fan_out(hub, receivers, path, digest):
    n = len(receivers)
    name = os.path.basename(path)
    # One at a time: the anchor.
    cpu = hub.cpu_seconds()
    started = time.monotonic()
    for r in receivers:
        reply = ta.Send(hub, r, [path]).wait(1800)
        ta.expect("a send to %s completes" % os.path.basename(r.home), reply is not None and "ok" in reply,
                  json.dumps(reply)[:300])
    serial = time.monotonic() - started
    serial_cpu = hub.cpu_seconds() - cpu
    serial_load = load()
    check_delivered(receivers, name, digest, "one at a time to %d" % n)
    # All at once.
    time.sleep(2)
    idle = hub.rss_bytes()
    rss = ta.RssPeak([hub])
    cpu = hub.cpu_seconds()
    threads = thread_cpu(hub)
    wall, replies = send_all(hub, receivers, path)
    peak = rss.stop()[0]
    parallel_cpu = hub.cpu_seconds() - cpu
    by_thread = cpu_by_thread(threads, thread_cpu(hub), wall)
    parallel_load = load()
    failed = [r for r in replies if "ok" not in r]
    ta.expect("all %d sends at once answer a summary" % n, len(replies) == n and not failed,
              json.dumps(failed[:3])[:400])
    check_delivered(receivers, name, digest, "at once to %d" % n)
    time.sleep(10)
    after = hub.rss_bytes()
    total = n * os.path.getsize(path)
    log("     N=%-2d one at a time (anchor): %7.2f s  %7.1f MB/s  hub CPU %6.1f s  (%s)"
        % (n, serial, total / serial / 1e6, serial_cpu, serial_load))
    log("     N=%-2d all at once:            %7.2f s  %7.1f MB/s  hub CPU %6.1f s (%.1f cores)  (%s)"
        % (n, wall, total / wall / 1e6, parallel_cpu, parallel_cpu / wall, parallel_load))
    log("     N=%-2d hub cores by thread, at once: %s" % (n, by_thread))
    ratio = wall / serial
    log("     N=%-2d wall at once / one at a time: %.2f  (goal <= %.2f: %s)"
        % (n, ratio, WALL_RATIO_GOAL, "met" if ratio <= WALL_RATIO_GOAL else "NOT met"))
    log("     N=%-2d hub RSS: before %6.1f MB, peak %6.1f MB (+%.1f MB, goal <= +%.0f MB: %s), 10 s after %6.1f MB "
        "(%+.1f MB, goal <= +%.0f MB: %s)  (%s)"
        % (n, idle / 1e6, peak / 1e6, (peak - idle) / 1e6, RSS_GROWTH_GOAL / 1e6,
           "met" if peak - idle <= RSS_GROWTH_GOAL else "NOT met", after / 1e6, (after - idle) / 1e6,
           RSS_BACK_GOAL / 1e6, "met" if after - idle <= RSS_BACK_GOAL else "NOT met", load()))


def main():
    if os.geteuid() != 0:
        log("skipped: the hosts' namespaces need root")
        return
    if os.environ.get("VHB_PRIVATE_MOUNTS") != "1":
        # The namespaces' names (under /run) and the agents' tmpfs seen by this run alone.
        os.environ["VHB_PRIVATE_MOUNTS"] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv)
    ta.run(["mount", "-t", "tmpfs", "-o", "size=16m,mode=0755", "vhbrun", "/run"])
    ta.PROGRAM = os.path.abspath(args.program)
    counts = [int(c) for c in args.counts.split(",")]
    most = max(counts)
    root = tempfile.mkdtemp(prefix="vhb-fanout-")
    os.chmod(root, 0o755)
    # Every receiver's copy and the agents' state in memory: the disk is not what is measured.
    ta.run(["mount", "-t", "tmpfs", "-o", "size=%dm,mode=0755" % (most * args.file_mib + 1024), "vhbfan", root])
    bridge = Bridge(most + 1)
    if args.transport != "any":
        bridge.only(args.transport)
    agents = []
    try:
        hub = ta.Agent(root, "hub", bridge.names[0])
        agents.append(hub)
        hub.start()
        receivers = []
        for i in range(most):
            r = ta.Agent(root, "r%02d" % i, bridge.names[i + 1])
            agents.append(r)
            r.start()
            ta.pair(hub, r)
            receivers.append(r)
        source = os.path.join(root, "source", "fanout.bin")
        ta.write_random(source, args.file_mib * MIB)
        digest = ta.tree_hashes(os.path.dirname(source))["fanout.bin"]
        # A first small send opens every session, so that dialling stays out of the figures.
        warm = os.path.join(root, "source-warm", "warm.bin")
        ta.write_random(warm, 4096)
        _, replies = send_all(hub, receivers, warm)
        ta.expect("every session is up", len(replies) == most and all("ok" in r for r in replies))
        for r in receivers:
            ta.clear_download_dir(r)
        devices = hub.api.call("get_state")["ok"]["devices"]
        log("     transports: %s" % sorted({str(d.get("transport")) for d in devices}))
        log("     %d cores; hub idle RSS %.1f MB  (%s)" % (os.cpu_count(), hub.rss_bytes() / 1e6, load()))
        for n in counts:
            fan_out(hub, receivers[:n], source, digest)
    finally:
        for a in agents:
            a.stop()
        bridge.close()
        subprocess.run(["umount", "-l", root], capture_output=True)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
