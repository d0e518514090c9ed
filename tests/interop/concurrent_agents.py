#!/usr/bin/python3
"""Two `vantlerhub --agent` processes on two hosts joined by one link (the
namespaces and homes of transfer_agents.py), each doing many things at once,
and each stopped in order while they run. Run inside a network namespace of
its own (ctest does).

  concurrent_agents.py PROGRAM both-ways [MIB]   8 sends one way and 2 the other at once
  concurrent_agents.py PROGRAM stop-mid-send [MIB]  either side stopped (shutdown, SIGINT) during a large send

Prints one line per check and exits 1 on the first one that fails."""
import json
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import transfer_agents as ta  # noqa: E402  (the namespaces and the agents' homes)

MIB = 1 << 20
expect = ta.expect
# What an orderly stop may take, whatever the agent was doing.
STOP_BOUND_S = 5.0
# How soon the local API answers a status call while the agent is busy.
STATUS_BOUND_S = 2.0


def write_repeated(path, size):
    """`size` bytes of one random mebibyte over and over: every chunk is
    incompressible, yet a gibibyte is written in a moment."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    block = os.urandom(MIB)
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(block)
        f.write(block[:size % MIB])


def start_sends(sender, sends):
    """One send_files request per (receiver, path), all written before any answer is read; their ids."""
    return [sender.api.start("send_files", {"device": receiver.device_id, "paths": [path]}) for receiver, path in sends]


def collect(agent, ids, replies, deadline):
    """Reads the agent's connection until every one of `ids` is answered or
    `deadline` passes; what a reply is for goes into `replies`."""
    wanted = set(ids)
    while not wanted <= replies.keys() and time.monotonic() < deadline:
        agent.api.conn.sock.settimeout(max(0.05, min(1.0, deadline - time.monotonic())))
        try:
            frame = agent.api.conn.line()
        except (TimeoutError, OSError):
            continue
        finally:
            agent.api.conn.sock.settimeout(600)
        if frame is None:
            expect("%s stays connected" % os.path.basename(agent.home), False)
        if "push" in frame:
            continue  # progress of the sends: not kept, there are thousands
        if frame.get("id") in wanted:
            replies[frame["id"]] = frame


def status_within(agent, bound):
    """Whether a status call on a connection of its own is answered within `bound` seconds."""
    conn = ta.ipc_client.connect(ta.ipc_client.socket_path(agent.data_dir, agent.runtime_dir),
                                 ta.ipc_client.token_of(agent.data_dir))
    try:
        conn.sock.settimeout(bound)
        api = ta.ipc_client.Requests(conn)
        try:
            reply = api.call("status")
        except (TimeoutError, OSError):
            return False
        return "ok" in reply
    finally:
        conn.sock.close()


def stop_within(agent, bound, case, by_signal=False):
    """The local API's shutdown (or SIGINT, as Ctrl+C in a terminal) ends
    the process with exit code 0 within `bound` seconds."""
    if by_signal:
        agent.proc.send_signal(signal.SIGINT)
    else:
        agent.api.start("shutdown")
    started = time.monotonic()
    try:
        code = agent.proc.wait(bound)
    except Exception:  # noqa: BLE001  (subprocess.TimeoutExpired: still running)
        code = None
    took = time.monotonic() - started
    if code is None:
        agent.proc.kill()
        agent.proc.wait(30)
    expect(case + ": exit code 0 within %.0f s" % bound, code == 0,
           ("still running after %.1f s" % took if code is None else "exit code %s" % code) + "\n" +
           agent.log_tail(60))
    agent.api = None
    print("     %s stopped in %.2f s" % (os.path.basename(agent.home), took), flush=True)


def both_ways(root, mib):
    link = ta.Link("c")
    a = ta.Agent(root, "a", link.a)
    b = ta.Agent(root, "b", link.b)
    try:
        a.start()
        b.start()
        ta.pair(a, b)
        source = os.path.join(root, "source")
        a_files = [os.path.join(source, "a", "from-a-%d.bin" % i) for i in range(8)]
        b_files = [os.path.join(source, "b", "from-b-%d.bin" % i) for i in range(2)]
        for path in a_files + b_files:
            ta.write_random(path, mib * MIB)
        a_ids = start_sends(a, [(b, p) for p in a_files])
        b_ids = start_sends(b, [(a, p) for p in b_files])
        # Meanwhile both still answer their local clients at once.
        for side in (a, b):
            expect("%s answers status within %.0f s while sending and receiving" %
                   (os.path.basename(side.home), STATUS_BOUND_S), status_within(side, STATUS_BOUND_S))
        replies = {a: {}, b: {}}
        deadline = time.monotonic() + 300
        collect(a, a_ids, replies[a], deadline)
        collect(b, b_ids, replies[b], deadline)
        for side, ids in ((a, a_ids), (b, b_ids)):
            got = [replies[side].get(i) for i in ids]
            answered = [r for r in got if r is not None and "ok" in r]
            expect("every send of %s answers a summary (%d of %d)" % (os.path.basename(side.home), len(answered),
                                                                      len(ids)),
                   len(answered) == len(ids), json.dumps([r for r in got if r is None or "ok" not in r])[:400])
        for files, receiver in ((a_files, b), (b_files, a)):
            sent = {os.path.basename(p): ta.tree_hashes(os.path.dirname(p))[os.path.basename(p)] for p in files}
            ta.check_once(sent, receiver.download_dir, "to %s" % os.path.basename(receiver.home))
        for side in (a, b):
            stop_within(side, STOP_BOUND_S, "shutdown of %s after the sends" % os.path.basename(side.home))
    finally:
        for side in (a, b):
            side.stop()
        link.close()


def wait_durable(receiver, send, limit=120):
    """Waits until the receiver's journal records durable progress of the
    send (so that a resume has something to start from), or its reply."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if send.poll(0.1) is not None:
            return False
        if ta.journal_progress(receiver.partial_dir):
            return True
    return False


def stop_mid_send(root, mib):
    link, receiver, sender = ta.start_pair(root, "tcp")
    try:
        big = os.path.join(root, "source", "big.bin")
        write_repeated(big, mib * MIB)
        want = ta.tree_hashes(os.path.dirname(big))
        for victim in (receiver, sender):
            role = "receiver" if victim is receiver else "sender"
            ta.clear_download_dir(receiver)
            send = ta.Send(sender, receiver, [big], "mid-send-" + role)
            expect("the send to the %s's side has durable progress" % role, wait_durable(receiver, send),
                   json.dumps(send.reply)[:300] if send.reply else "no journal progress")
            # The receiver is told through its local API, the sender by SIGINT.
            how = "SIGINT" if victim is sender else "shutdown"
            if victim is receiver:
                # The sender is held while the receiver goes and comes back,
                # so that it meets the receiver's goodbye and its resume dial
                # with the receiver up again, however long the restart takes
                # on a busy machine (how long it keeps dialling is the
                # connection tests' to check).
                sender.proc.send_signal(signal.SIGSTOP)
            try:
                stop_within(victim, STOP_BOUND_S, "%s of the %s during a %d MiB send" % (how, role, mib),
                            by_signal=victim is sender)
                victim.start()
            finally:
                if victim is receiver:
                    sender.proc.send_signal(signal.SIGCONT)
            if victim is sender:
                send = ta.Send(sender, receiver, [big], "mid-send-" + role)
            # A stopped receiver is dialled again by the sender's own job.
            reply = send.wait(300)
            expect("the send completes after the %s's restart" % role, reply is not None and "ok" in reply,
                   json.dumps(reply)[:300])
            expect("it resumed from the journal the stop kept (%d bytes)" % reply["ok"]["resumed_bytes"],
                   reply["ok"]["resumed_bytes"] > 0, json.dumps(reply["ok"])[:300])
            ta.check_once(want, receiver.download_dir, "after the %s's stop" % role)
    finally:
        for side in (sender, receiver):
            side.stop()
        link.close()


def main():
    ta.PROGRAM = os.path.abspath(sys.argv[1])
    scenario = sys.argv[2]
    if os.geteuid() != 0:
        print("skipped: two hosts in network namespaces need root (ip netns)", flush=True)
        raise SystemExit(ta.SKIPPED)
    root = tempfile.mkdtemp(prefix="vhb-conc-")
    os.chmod(root, 0o755)
    try:
        if scenario == "both-ways":
            both_ways(root, int(sys.argv[3]) if len(sys.argv) > 3 else 16)
        elif scenario == "stop-mid-send":
            stop_mid_send(root, int(sys.argv[3]) if len(sys.argv) > 3 else 1024)
        else:
            raise SystemExit("unknown scenario " + scenario)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
