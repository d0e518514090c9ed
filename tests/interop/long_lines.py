#!/usr/bin/python3
"""Local API lines over the 16 MiB limit against an agent process: one client
sends one 17 MiB line, then sixteen clients at once send one each; every
connection is refused (closed without an answer), and five seconds after the
last one the agent's resident memory is back within 4 MB of what it was idle
before.

    long_lines.py PROGRAM

Skipped (77) without network namespaces, and for a program built with the
sanitizers, whose allocator keeps freed memory on purpose."""
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import transfer_agents  # noqa: E402  (the agents' homes and processes)
from transfer_agents import MIB, SKIPPED, expect, ipc_client  # noqa: E402

CLIENTS = 16
LINE_BYTES = 17 * MIB
SETTLE_S = 5
GOAL_KB = 4 * 1024


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise SystemExit("no VmRSS for %d" % pid)


def sanitized(pid):
    """AddressSanitizer's shadow memory: terabytes of address space."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) > 1 << 30  # kB: over 1 TiB
    return False


def refuse_long_lines(agent, clients=CLIENTS, size=LINE_BYTES, settle_s=SETTLE_S):
    """`clients` connections at once each send one line of `size` bytes; the
    agent's RSS in kB idle before, at its highest meanwhile (sampled every
    20 ms) and `settle_s` seconds after the last connection was closed; and
    how many connections ended without an answer."""
    pid = agent.proc.pid
    path = ipc_client.socket_path(agent.data_dir, agent.runtime_dir)
    token = ipc_client.token_of(agent.data_dir)
    conns = [ipc_client.connect(path, token) for _ in range(clients)]
    head = b'{"id":1,"req":{"method":"status","pad":"'
    line = head + b"y" * (size - len(head) - 4) + b'"}}\n'
    idle = rss_kb(pid)
    peak = [idle]
    sampling = threading.Event()

    def sample():
        while not sampling.wait(0.02):
            peak[0] = max(peak[0], rss_kb(pid))

    refused = []

    def send(conn):
        conn.sock.settimeout(60)
        conn.send(line)
        refused.append(conn.closes_silently())

    sampler = threading.Thread(target=sample)
    sampler.start()
    senders = [threading.Thread(target=send, args=(conn,)) for conn in conns]
    for t in senders:
        t.start()
    for t in senders:
        t.join()
    time.sleep(settle_s)
    sampling.set()
    sampler.join()
    return {"idle_kb": idle, "peak_kb": peak[0], "after_kb": rss_kb(pid), "refused": sum(refused)}


def inside(root, netns):
    agent = transfer_agents.Agent(root, "node", netns)
    agent.start()
    try:
        if sanitized(agent.proc.pid):
            print("skipped: the program is built with the sanitizers", flush=True)
            raise SystemExit(SKIPPED)
        time.sleep(2)  # past the start's own allocations
        for clients in (1, CLIENTS):
            got = refuse_long_lines(agent, clients)
            print("%d at once: idle %.1f MB, at most %.1f MB, %d s after %.1f MB" % (
                clients, got["idle_kb"] / 1024, got["peak_kb"] / 1024, SETTLE_S, got["after_kb"] / 1024), flush=True)
            expect("every 17 MiB line closes its connection without an answer", got["refused"] == clients)
            expect("the memory of the refused lines is given back (%+d kB)" % (got["after_kb"] - got["idle_kb"]),
                   got["after_kb"] - got["idle_kb"] <= GOAL_KB)
            expect("the agent still answers", agent.api.call("status").get("ok") is not None)
    finally:
        agent.stop()


def main():
    transfer_agents.PROGRAM = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        print("skipped: a network namespace needs root (ip netns)", flush=True)
        raise SystemExit(SKIPPED)
    root = tempfile.mkdtemp(prefix="vhb-lines-")
    os.chmod(root, 0o755)
    link = transfer_agents.Link("ll")
    try:
        inside(root, link.a)
    finally:
        link.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
