#!/usr/bin/python3
"""What large offers of a paired peer cost an agent process: the strict peer
(tests/interop/strict_peer.py) pairs with `PROGRAM --agent` and, in one
session, offers six transfers at once, each of 60,000 files with 230-byte
names (a manifest of about 15 MB), on six streams; then it ends them. Every
offer is answered, accepted or refused with a reason the peer reads, none
with a reset; the agent's resident memory stays within a bound of what it
was idle (sampled every 20 ms) and goes back near it once the streams have
ended; the local API answers throughout.

    offer_memory.py PROGRAM check        the bounds above, with headroom
    offer_memory.py PROGRAM bench        the figures beside their goals: peak
        and 10 s after, a status call's time while offers are read, and one
        15 MiB local API request's memory 10 s after

Run inside a network namespace of its own (ctest and scripts/bench do).
Skipped (77) for a program built with the sanitizers, whose allocator keeps
freed memory on purpose."""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import long_lines  # noqa: E402  (RSS, the sanitizer check)
import strict_peer as sp  # noqa: E402  (the independent device)
import transfer_agents as ta  # noqa: E402  (the agent's home, process and local API)
from transfer_agents import MIB, SKIPPED, expect, ipc_client  # noqa: E402

OFFERS = int(os.environ.get("VHB_OFFERS", "6"))
FILES = 60000
NAME_BYTES = 230
SAMPLE_S = 0.02
# The test's bounds: the goals (in the benchmark) with room for a loaded machine.
CHECK_PEAK_KB = 256 * 1024
CHECK_AFTER_KB = 48 * 1024
CHECK_AFTER_S = 30
# The goals.
GOAL_PEAK_KB = 128 * 1024
GOAL_AFTER_KB = 16 * 1024
GOAL_AFTER_S = 10
GOAL_STATUS_MS = 50
GOAL_REQUEST_KB = 8 * 1024
REQUEST_BYTES = 15 * MIB
FILE_CANCEL = 0x0208


def large_manifest(me, node_id, tag):
    names = ["%s-%06d-" % (tag, i) for i in range(FILES)]
    files = [{"path": ["offer-" + tag, n + "x" * (NAME_BYTES - len(n))], "size": 1, "modified": None} for n in names]
    return {"transfer_id": os.urandom(16).hex(), "source_device": me.device_id, "target_device": node_id,
            "files": files, "total_size": FILES, "chunk_size": sp.CHUNK_SIZE, "hash_algorithm": "blake3",
            "created_at": int(time.time())}


class Sampler:
    """The agent's RSS every 20 ms, at its highest since started."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = long_lines.rss_kb(pid)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.wait(SAMPLE_S):
            try:
                self.peak = max(self.peak, long_lines.rss_kb(self.pid))
            except (OSError, SystemExit):
                return

    def close(self):
        self.stop.set()
        self.thread.join()
        return self.peak


STATUS_LOOP = r"""
import sys, time
sys.path.insert(0, sys.argv[1])
import ipc_client
conn = ipc_client.connect(ipc_client.socket_path(sys.argv[2], sys.argv[3]), ipc_client.token_of(sys.argv[2]))
conn.sock.settimeout(60)
api = ipc_client.Requests(conn)
slowest, calls = 0.0, 0
sys.stdout.write("ready\n"); sys.stdout.flush()
import select
while not select.select([sys.stdin], [], [], 0)[0]:
    began = time.monotonic()
    if "ok" not in api.call("status"):
        break
    slowest = max(slowest, time.monotonic() - began)
    calls += 1
    time.sleep(0.01)
print(slowest, calls)
"""


class StatusTimer:
    """`status` again and again from a process of its own (the peer's threads
    would otherwise delay its calls): the slowest answer."""

    def __init__(self, agent):
        ipc_tests = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "ipc", "tests")
        self.proc = subprocess.Popen([sys.executable, "-c", STATUS_LOOP, ipc_tests, agent.data_dir, agent.runtime_dir],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        lines = []
        while not lines or lines[-1] not in ("ready", ""):
            lines.append(self.proc.stdout.readline().strip())  # the client's own lines first
        expect("the status loop is connected", lines[-1] == "ready", repr(lines))
        self.calls = 0

    def close(self):
        out, _ = self.proc.communicate("stop\n", timeout=120)
        slowest, calls = out.split()[-2:]
        self.calls = int(calls)
        return float(slowest)


def offer_at_once(session, me, node_id, manifests):
    """Each manifest offered on a stream of its own, all at once; what each
    stream read back: "accepted", or the refusal's code and text."""
    answers = [None] * len(manifests)

    def offer(i):
        stream = session.open_feature("file_transfer")
        try:
            stream.send(sp.FILE_OFFER, manifests[i])
            got = stream.recv()
            answers[i] = "accepted" if got and got[0] == sp.FILE_ACCEPT else "answered %r" % (got,)
            stream.send(FILE_CANCEL, None)
            stream.write_end()
        except sp.PeerError as e:
            answers[i] = "refused %s: %s" % (e.code, e.message)
        except (sp.StreamReset, sp.Failure) as e:
            answers[i] = "no answer: %s" % e

    threads = [threading.Thread(target=offer, args=(i,)) for i in range(len(manifests))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return answers


def settle_rss(pid, idle_kb, within_kb, seconds):
    """RSS once it is within `within_kb` of idle, or after `seconds`."""
    end = time.monotonic() + seconds
    now = long_lines.rss_kb(pid)
    while now - idle_kb > within_kb and time.monotonic() < end:
        time.sleep(0.5)
        now = long_lines.rss_kb(pid)
    return now


def large_request(agent):
    """One valid 15 MiB local API request (a status call with a long extra
    field); the agent's RSS idle before and 10 s after its answer."""
    conn = ipc_client.connect(ipc_client.socket_path(agent.data_dir, agent.runtime_dir),
                              ipc_client.token_of(agent.data_dir))
    conn.sock.settimeout(60)
    head = b'{"id":7,"req":{"method":"status","pad":"'
    line = head + b"y" * (REQUEST_BYTES - len(head) - 4) + b'"}}\n'
    idle = long_lines.rss_kb(agent.proc.pid)
    conn.send(line)
    answer = conn.line()
    time.sleep(GOAL_AFTER_S)
    return answer, idle, long_lines.rss_kb(agent.proc.pid)


def inside(root, netns, mode):
    ta.PROGRAM = PROGRAM
    agent = ta.Agent(root, "node", netns)
    agent.start()
    try:
        if long_lines.sanitized(agent.proc.pid):
            print("skipped: the program is built with the sanitizers", flush=True)
            raise SystemExit(SKIPPED)
        me = sp.Identity()
        node_key = sp.pair_as_initiator(agent, me)
        session = sp.Session(me, node_key)
        manifests = [large_manifest(me, agent.device_id, "o%d" % i) for i in range(OFFERS)]
        time.sleep(2)  # past the session's own allocations
        pid = agent.proc.pid
        idle = long_lines.rss_kb(pid)
        sampler = Sampler(pid)
        timer = StatusTimer(agent)
        answers = offer_at_once(session, me, agent.device_id, manifests)
        slowest = timer.close()
        peak = sampler.close()
        ended_at = time.monotonic()
        for i, a in enumerate(answers):
            print("offer %d: %s" % (i, a), flush=True)
        expect("every offer is answered, none with a reset",
               all(a == "accepted" or a.startswith("refused ") for a in answers), repr(answers))
        expect("at least one offer is taken", "accepted" in answers, repr(answers))
        if mode == "check":
            after = settle_rss(pid, idle, CHECK_AFTER_KB, CHECK_AFTER_S)
            print("idle %.1f MB, at most %.1f MB, then %.1f MB; status at most %.0f ms over %d calls" % (
                idle / 1024, peak / 1024, after / 1024, slowest * 1000, timer.calls), flush=True)
            expect("the offers' memory stays within %d MB of idle (%+.1f MB)" % (CHECK_PEAK_KB // 1024,
                                                                                  (peak - idle) / 1024),
                   peak - idle <= CHECK_PEAK_KB)
            expect("and goes back to within %d MB of it (%+.1f MB)" % (CHECK_AFTER_KB // 1024, (after - idle) / 1024),
                   after - idle <= CHECK_AFTER_KB)
            expect("the agent still answers", agent.api.call("status").get("ok") is not None)
            session.mux.close("done")
            return
        time.sleep(max(0.0, GOAL_AFTER_S - (time.monotonic() - ended_at)))
        after = long_lines.rss_kb(pid)
        session.mux.close("done")
        answer, request_idle, request_after = large_request(agent)
        expect("the 15 MiB request is answered", answer is not None and answer.get("id") == 7, repr(answer)[:200])
        row = "%-52s %14s %22s  %s"
        print(row % ("", "figure", "anchor", "goal"))
        print(row % ("six 15 MB offers at once: RSS at most", "%.1f MB" % (peak / 1024), "idle %.1f MB" % (idle / 1024),
                     "<= idle + 128 MB (%+.1f MB) %s" % ((peak - idle) / 1024,
                                                          "met" if peak - idle <= GOAL_PEAK_KB else "NOT met")))
        print(row % ("  10 s after they ended", "%.1f MB" % (after / 1024), "idle %.1f MB" % (idle / 1024),
                     "<= idle + 16 MB (%+.1f MB) %s" % ((after - idle) / 1024,
                                                         "met" if after - idle <= GOAL_AFTER_KB else "NOT met")))
        print(row % ("  status answered meanwhile, slowest", "%.1f ms" % (slowest * 1000),
                     "%d calls" % timer.calls,
                     "<= 50 ms %s" % ("met" if slowest * 1000 <= GOAL_STATUS_MS else "NOT met")))
        print(row % ("one 15 MiB local API request: RSS 10 s after", "%.1f MB" % (request_after / 1024),
                     "idle %.1f MB" % (request_idle / 1024),
                     "<= idle + 8 MB (%+.1f MB) %s" % ((request_after - request_idle) / 1024,
                                                       "met" if request_after - request_idle <= GOAL_REQUEST_KB
                                                       else "NOT met")))
        print("offers: %s; load %.1f" % (", ".join(answers), os.getloadavg()[0]), flush=True)
    except sp.Failure as e:
        expect("the exchange goes on", False, str(e))
    finally:
        agent.stop()


def main():
    global PROGRAM
    PROGRAM = os.path.abspath(sys.argv[1])
    mode = sys.argv[2] if len(sys.argv) > 2 else "check"
    if len(sys.argv) > 4 and sys.argv[3] == "--inside":
        root = tempfile.mkdtemp(prefix="vhb-offers-")
        os.chmod(root, 0o755)
        try:
            inside(root, sys.argv[4], mode)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        return
    if os.geteuid() != 0:
        print("skipped: a network namespace needs root (ip netns)", flush=True)
        raise SystemExit(SKIPPED)
    # The peer talks to the agent over loopback: both in one namespace.
    netns = "vxoffers%d" % os.getpid()
    try:
        subprocess.run(["ip", "netns", "add", netns], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError) as e:
        print("skipped: no network namespaces here (%s)" % (getattr(e, "stderr", None) or e), flush=True)
        raise SystemExit(SKIPPED)
    try:
        subprocess.run(["ip", "-n", netns, "link", "set", "lo", "up"], check=True)
        code = subprocess.run(["ip", "netns", "exec", netns, sys.executable, os.path.abspath(__file__), PROGRAM, mode,
                               "--inside", netns]).returncode
    finally:
        subprocess.run(["ip", "netns", "delete", netns], capture_output=True)
    raise SystemExit(code)


PROGRAM = None
if __name__ == "__main__":
    main()
