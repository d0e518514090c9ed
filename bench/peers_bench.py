#!/usr/bin/python3
"""One node among many: a hub and N peers, each `vantlerhub --agent`
(optimised) in a network namespace of its own, all on one bridge, every peer
paired with the hub and its session up. For N = 0 (the anchor: the hub
alone on the bridge), 1, 5 and 20 in one run, the peers added to the same
hub round by round, it reads over SECONDS of rest:

- wake-ups per second of the hub and of one peer (the voluntary and
  involuntary context switches of all their threads), and for the hub which
  thread woke: the network thread, the mDNS responder's thread, the others;
- CPU in % of one core, and RSS at the end.

With --strace S it also counts the hub's system calls over S seconds at the
largest N (strace -f -c), to say what woke it. Then one paired peer's large
offers against a fresh agent (tests/interop/offer_memory.py bench): six
15 MB manifests at once, the agent's memory at most and 10 s after, the
slowest status call meanwhile, and one 15 MiB local API request's memory.
Prints each figure beside its goal and the load average; never asserts. Run
inside a network namespace of its own (scripts/bench makes one).

  peers_bench.py --program PROGRAM --source SOURCE_DIR [--counts 1,5,20]
                 [--seconds S] [--settle S] [--strace S]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("--program", required=True)
parser.add_argument("--source", required=True)
parser.add_argument("--counts", default="1,5,20", help="peer counts, ascending")
parser.add_argument("--seconds", type=float, default=60.0, help="how long each round counts")
# Peers that just joined are announced and resolved by every node for a while:
# a round counts once the LAN has settled.
parser.add_argument("--settle", type=float, default=30.0, help="seconds of rest before a round counts")
parser.add_argument("--strace", type=float, default=0.0, help="seconds of strace -f -c on the hub at the largest N")
parser.add_argument("--skip-offers", action="store_true", help="leave out the large offers")
args = parser.parse_args()
sys.path.insert(0, os.path.join(args.source, "tests/interop"))
import transfer_agents as ta  # noqa: E402  (the agents' homes, their sockets, pairing)

ta.PROGRAM = args.program
COUNTS = [int(n) for n in args.counts.split(",")]
SUBNET = "10.71.%d.%d"
GOAL_HUB_WAKE_UPS = 5.0  # at the largest N
GOAL_PEER_WAKE_UPS = 2.0
GOAL_CPU_PERCENT = 0.1
MB = 1024.0 * 1024.0


def run(argv):
    subprocess.run(argv, check=True, capture_output=True, text=True)


class Bridge:
    """A switch namespace holding bridge br0; each host a namespace joined to it by a veth pair."""

    def __init__(self):
        self.stem = "vp%d" % os.getpid()
        self.switch = self.stem + "sw"
        self.hosts = []
        try:
            run(["ip", "netns", "add", self.switch])
        except (OSError, subprocess.CalledProcessError) as e:
            print("skipped: no network namespaces here (%s)" % (getattr(e, "stderr", None) or e), flush=True)
            raise SystemExit(0)
        run(["ip", "-n", self.switch, "link", "add", "br0", "type", "bridge", "mcast_snooping", "0"])
        run(["ip", "-n", self.switch, "link", "set", "br0", "up"])

    def host(self):
        """A new host on the bridge: its namespace and its address."""
        i = len(self.hosts) + 1
        ns = "%sh%d" % (self.stem, i)
        address = SUBNET % (i // 250, i % 250 + 1)
        run(["ip", "netns", "add", ns])
        self.hosts.append(ns)
        run(["ip", "-n", ns, "link", "set", "lo", "up"])
        run(["ip", "-n", ns, "link", "add", "lan0", "type", "veth", "peer", "name", "p%d" % i, "netns", self.switch])
        run(["ip", "-n", self.switch, "link", "set", "p%d" % i, "master", "br0", "up"])
        run(["ip", "-n", ns, "addr", "add", address + "/16", "dev", "lan0"])
        run(["ip", "-n", ns, "link", "set", "lan0", "up"])
        run(["ip", "-n", ns, "route", "add", "default", "dev", "lan0"])
        return ns, address

    def close(self):
        for ns in self.hosts + [self.switch]:
            subprocess.run(["ip", "netns", "delete", ns], capture_output=True)


def threads(pid):
    """{tid: (name, context switches so far)} of every thread of the process."""
    out = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                name = f.read().strip()
            switches = 0
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        switches += int(line.split()[1])
            out[int(task)] = (name, switches)
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return out


def thread_group(pid, tid, name):
    if tid == pid:
        return "network"
    if name == "vhb-mdns":
        return "mdns"
    return "other"


class Reading:
    """Context switches per thread group and CPU seconds of one process, now."""

    def __init__(self, agent):
        self.pid = pid = agent.proc.pid
        self.at = time.monotonic()
        self.cpu = agent.cpu_seconds()
        self.groups = {}
        self.by_thread = threads(pid)
        for tid, (name, switches) in self.by_thread.items():
            group = thread_group(pid, tid, name)
            self.groups[group] = self.groups.get(group, 0) + switches

    def since(self, before):
        took = self.at - before.at
        woke = {}
        for tid, (name, switches) in self.by_thread.items():
            earlier = before.by_thread.get(tid, (name, 0))[1]
            group = thread_group(self.pid, tid, name)
            woke[group] = woke.get(group, 0.0) + (switches - earlier) / took
        return {"wake": sum(woke.values()), "groups": woke, "cpu": 100.0 * (self.cpu - before.cpu) / took}


def connected_devices(agent):
    state = agent.api.call("get_state")["ok"]
    return sum(1 for d in state["devices"] if d["state"] == "CONNECTED")


def wait_connected(agent, count, timeout=180):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if connected_devices(agent) >= count:
            return True
        time.sleep(0.5)
    return False


def strace_counts(pid, seconds):
    """The hub's system calls over `seconds`, as strace -f -c sums them."""
    if shutil.which("strace") is None:
        return "strace is not installed"
    proc = subprocess.Popen(["strace", "-f", "-c", "-q", "-p", str(pid)], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    time.sleep(seconds)
    proc.terminate()  # strace detaches and prints its table (SIGINT may be ignored in the background)
    out, _ = proc.communicate(timeout=30)
    return out


def row(name, value, goal_text="", met=None):
    verdict = "" if met is None else "met" if met else "NOT met"
    load = "load %.1f" % os.getloadavg()[0]
    print("%-40s %26s  %-16s %-8s %s" % (name, value, goal_text, verdict, load), flush=True)


def report(n, hub, peer, hub_rss, peer_rss):
    largest = n == COUNTS[-1]
    groups = hub["groups"]
    row("N=%d hub wake-ups" % n, "%.2f /s" % hub["wake"], "<= %g /s" % GOAL_HUB_WAKE_UPS if largest else "",
        hub["wake"] <= GOAL_HUB_WAKE_UPS if largest else None)
    row("N=%d   hub: network / mdns / other thread" % n,
        "%.2f / %.2f / %.2f" % (groups.get("network", 0), groups.get("mdns", 0), groups.get("other", 0)))
    row("N=%d hub CPU" % n, "%.3f %%" % hub["cpu"], "<= %g %%" % GOAL_CPU_PERCENT, hub["cpu"] <= GOAL_CPU_PERCENT)
    row("N=%d hub RSS" % n, "%.1f MB" % (hub_rss / MB))
    if peer is None:
        return
    row("N=%d peer wake-ups" % n, "%.2f /s" % peer["wake"], "<= %g /s" % GOAL_PEER_WAKE_UPS,
        peer["wake"] <= GOAL_PEER_WAKE_UPS)
    row("N=%d peer CPU" % n, "%.3f %%" % peer["cpu"], "<= %g %%" % GOAL_CPU_PERCENT, peer["cpu"] <= GOAL_CPU_PERCENT)
    row("N=%d peer RSS" % n, "%.1f MB" % (peer_rss / MB))


def main():
    root = tempfile.mkdtemp(prefix="vhb-peers-")
    bridge = Bridge()
    agents = []
    try:
        ns, _ = bridge.host()
        hub = ta.Agent(root, "hub", ns)
        hub.env = {"VHB_LOG": "info"}
        hub.start()
        agents.append(hub)
        peers = []
        print("%-40s %26s  %-16s %-8s %s" % ("", "figure", "goal", "", "load (1 min)"), flush=True)
        for n in [0] + COUNTS:
            while len(peers) < n:
                ns, _ = bridge.host()
                peer = ta.Agent(root, "peer%d" % (len(peers) + 1), ns)
                peer.env = {"VHB_LOG": "info"}
                peer.start()
                agents.append(peer)
                ta.pair(hub, peer)
                peers.append(peer)
            if n and not wait_connected(hub, n):
                print("the hub has %d of %d sessions up; measuring all the same" % (connected_devices(hub), n))
            time.sleep(args.settle)
            watched = peers[0] if peers else None
            before = (Reading(hub), Reading(watched) if watched else None)
            time.sleep(args.seconds)
            after = (Reading(hub), Reading(watched) if watched else None)
            report(n, after[0].since(before[0]), after[1].since(before[1]) if watched else None, hub.rss_bytes(),
                   watched.rss_bytes() if watched else 0)
        if args.strace > 0:
            print("hub's system calls over %.0f s at N=%d:" % (args.strace, COUNTS[-1]))
            print(strace_counts(hub.proc.pid, args.strace))
        print("each round counted %.0f s from %.0f s after its sessions were up; peers added to the same hub; "
              "N=0 is the hub alone on the bridge" % (args.seconds, args.settle), flush=True)
    finally:
        for agent in agents:
            agent.stop()
        bridge.close()
        shutil.rmtree(root, ignore_errors=True)


main()
if not args.skip_offers:
    subprocess.run(["/usr/bin/python3", os.path.join(args.source, "tests/interop/offer_memory.py"), args.program,
                    "bench"])
