#!/usr/bin/python3
"""Two `vantlerhub --agent` processes on two hosts joined by one link (two
network namespaces and a veth pair) that only WebRTC can cross: they pair
over the LAN, then nftables drops the LAN ports on both hosts and one
fetches a file from the other's shared folder through the rendezvous test
server (https, on the first host) and a WebRTC data channel. Run inside a
network namespace of its own (ctest and scripts/bench do).

  webrtc_agents.py PROGRAM check          a shared file arrives over web_rtc
  webrtc_agents.py PROGRAM stop           either agent stopped during a send over web_rtc, and resumed
  webrtc_agents.py PROGRAM bench --channel CHANNEL_PEER [MIB]
      fetch_shared of MIB MiB (256) over web_rtc beside the bare data channel of
      bench/webrtc_channel_peer.cpp between the same hosts, in the same run

Prints one line per check and exits 1 on the first one that fails."""
import base64
import hashlib
import hmac
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import transfer_agents as ta  # noqa: E402  (the namespaces and the agents' homes)
import concurrent_agents as ca  # noqa: E402  (stops in order, bounded)

SERVER_JS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rendezvous", "server.js")
MIB = 1 << 20
expect = ta.expect


class RendezvousServer:
    """The rendezvous test server on the first host, https with a test CA;
    given `site`, it serves the share-link page from that folder too."""

    def __init__(self, root, netns, address, site=None):
        self.dir = os.path.join(root, "rendezvous")
        os.makedirs(self.dir)
        self.ca = os.path.join(self.dir, "ca.pem")
        key, cert, csr = (os.path.join(self.dir, n) for n in ("server.key", "server.pem", "server.csr"))
        ext = os.path.join(self.dir, "server.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:%s\n" % address)
        ca_key = os.path.join(self.dir, "ca.key")
        curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
        ta.run(["openssl", "req", "-x509"] + curve + ["-keyout", ca_key, "-out", self.ca, "-subj",
                "/CN=rendezvous test CA", "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign"])
        ta.run(["openssl", "req"] + curve + ["-keyout", key, "-out", csr, "-subj", "/CN=" + address])
        ta.run(["openssl", "x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", ca_key, "-CAcreateserial",
                "-out", cert, "-days", "2", "-extfile", ext])
        self.proc = subprocess.Popen(["ip", "netns", "exec", netns, "node", SERVER_JS, "--cert", cert, "--key", key,
                                      "--host", address] + (["--site", site] if site else []),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        expect("the rendezvous server listens", line.startswith("{"), line)
        ports = json.loads(line)
        self.netns = netns
        self.cert = cert
        self.https_port = ports["https"]
        self.url = "https://%s:%d" % (address, self.https_port)
        self.control_url = "http://%s:%d/control" % (address, ports["http"])

    def control(self, message):
        ta.run(["ip", "netns", "exec", self.netns, "curl", "-sS", "--noproxy", "*", "--data-binary", "@-",
                self.control_url], input=json.dumps(message))

    def close(self):
        self.proc.kill()
        self.proc.wait(30)


def drop_lan_ports(link):
    """The QUIC and TCP listeners' ports dropped on both hosts: what is left
    between them is the rendezvous server and whatever ICE finds."""
    table = ("table inet vhb_webrtc_test {\n chain input {\n  type filter hook input priority 0; policy accept;\n"
             "  udp dport %d drop\n  tcp dport %d drop\n }\n}\n" % (ta.QUIC_PORT, ta.TCP_PORT))
    for ns in (link.a, link.b):
        subprocess.run(["ip", "netns", "exec", ns, "nft", "-f", "-"], input=table, text=True, check=True)


class TurnRelay:
    """coturn on the first host, with credentials of the REST form the
    rendezvous service hands out (user "<expiry>:vhb", HMAC of a shared secret)."""

    PORT = 3478

    def __init__(self, root, netns, address):
        self.secret = base64.b16encode(os.urandom(16)).decode()
        self.log_path = os.path.join(root, "turnserver.log")
        self.address = address
        log = open(self.log_path, "w")
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", netns, "turnserver", "-n", "--listening-ip=" + address, "--relay-ip=" + address,
             "--listening-port=%d" % self.PORT, "--min-port=49160", "--max-port=49400", "--use-auth-secret",
             "--static-auth-secret=" + self.secret, "--realm=vhb.test", "--no-tls", "--no-dtls", "--no-cli",
             "--allowed-peer-ip=" + address, "--db=" + os.path.join(root, "turndb"),
             "--pidfile=" + os.path.join(root, "turnserver.pid"), "--log-file=stdout", "--simple-log", "--verbose"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        log.close()

    def reply(self, lifetime=3600):
        user = "%d:vhb" % (int(time.time()) + lifetime)
        credential = base64.b64encode(hmac.new(self.secret.encode(), user.encode(), hashlib.sha1).digest()).decode()
        return {"ttl": lifetime, "iceServers": [{"urls": ["turn:%s:%d?transport=udp" % (self.address, self.PORT)],
                                                 "username": user, "credential": credential}]}

    def log_text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def close(self):
        self.proc.kill()
        self.proc.wait(30)


def only_turn_and_server(link, server):
    """On the first host, nothing from the second gets in but the rendezvous
    server's https port and the TURN port: ICE has to go through the relay."""
    table = ("table inet vhb_webrtc_relay {\n chain input {\n  type filter hook input priority 0; policy accept;\n"
             "  iifname \"lan0\" meta l4proto tcp tcp dport != %d drop\n"
             "  iifname \"lan0\" meta l4proto udp udp dport != %d drop\n }\n}\n" % (server.https_port, TurnRelay.PORT))
    subprocess.run(["ip", "netns", "exec", link.a, "nft", "-f", "-"], input=table, text=True, check=True)


def file_hash(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            h.update(block)
    return h.hexdigest()


def write_hosts(root, stun_address):
    """The hosts file the agents see: the built-in STUN hosts at `stun_address`
    (none: not named). Rewritten in place, so that the agents' bind mount
    sees the new text."""
    path = os.path.join(root, "hosts")
    with open(path, "w") as f:
        f.write("127.0.0.1 localhost\n")
        if stun_address:
            f.write("%s stun1.vhb.invalid stun2.vhb.invalid\n" % stun_address)
    return path


def sanitizer_environment():
    """What the sanitizer build's agents need to end with exit code 0: the
    leak suppressions the suite runs with, and stacks walked in full (GLib
    is built without frame pointers; walked quickly, the stack of its
    quark block, let go of once the WebRTC plugins have registered their
    names, stops in g_malloc and is not told from a leak of ours), ten
    frames deep: a deeper walk of every allocation costs much of the
    agents' processor time and reaches no suppressed call sooner."""
    env = {}
    if "LSAN_OPTIONS" in os.environ:
        env["LSAN_OPTIONS"] = os.environ["LSAN_OPTIONS"]
    env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":fast_unwind_on_malloc=0:malloc_context_size=10"
    if "ASAN_SYMBOLIZER_PATH" in os.environ:
        env["ASAN_SYMBOLIZER_PATH"] = os.environ["ASAN_SYMBOLIZER_PATH"]
    return env


def over_webrtc_only(root, size, exit_checked=False):
    """Pairs the two agents, cuts the LAN ports, restarts both; gives the
    link, the agents and the shared file (`size` random bytes). With
    `exit_checked` the agents run as their exit code can be checked under
    the sanitizers (sanitizer_environment; it slows every allocation)."""
    link = ta.Link("w")
    server = RendezvousServer(root, link.a, ta.ADDRESS_A)
    relay = TurnRelay(root, link.a, ta.ADDRESS_A)
    hosts = write_hosts(root, ta.ADDRESS_A)
    host = ta.Agent(root, "host", link.a)
    joiner = ta.Agent(root, "joiner", link.b)
    for side in (host, joiner):
        side.env = {"VHB_RENDEZVOUS": server.url, "SSL_CERT_FILE": server.ca,
                    "VHB_LOG": "info,vhb_transport_webrtc=debug"}
        if exit_checked:
            side.env.update(sanitizer_environment())
        # The built-in STUN hosts name the relay on the first host: without an
        # answer ICE gathering waits out its 10 s on each side. The agent's
        # own mount namespace (ip netns exec makes one) sees that hosts file.
        side.wrapper = ["sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', hosts]
    shared = os.path.join(root, "shared")
    ta.write_random(os.path.join(shared, "data.bin"), size)
    ta.write_random(os.path.join(shared, "small.bin"), 4096)
    host.start()
    joiner.start()
    ta.pair(host, joiner)
    expect("the host shares a folder", "ok" in host.api.call("set_shared_folders",
                                                              {"folders": [{"name": "Work", "path": shared}]}))
    expect("the joiner may browse it", "ok" in host.api.call(
        "set_grant", {"device": joiner.device_id, "cap": "file_browser", "grant": "allow"}))
    for side in (joiner, host):
        side.stop()
    drop_lan_ports(link)
    host.start()
    joiner.start()
    return link, server, relay, host, joiner, os.path.join(shared, "data.bin")


def end_all(link, server, relay, agents):
    for side in agents:
        side.stop()
    relay.close()
    server.close()
    link.close()


def fetch(host, joiner, name="data.bin"):
    started = time.monotonic()
    reply = joiner.api.call("fetch_shared", {"device": host.device_id, "path": ["Work", name]})
    return reply, time.monotonic() - started


def check(root):
    link, server, relay, host, joiner, source = over_webrtc_only(root, 4 * MIB)
    try:
        reply, _ = fetch(host, joiner)
        expect("fetch_shared saves the file", "ok" in reply, json.dumps(reply)[:400] + "\n" + joiner.log_tail())
        expect("the file arrived unchanged", file_hash(reply["ok"]) == file_hash(source))
        devices = joiner.api.call("get_state")["ok"]["devices"]
        carried = [d.get("transport") for d in devices if d["info"]["device_id"] == host.device_id]
        expect("it went over web_rtc", carried in (["web_rtc"], ["webrtc"]), str(carried))
        os.remove(reply["ok"])
        expect("no allocation without TURN credentials", "ALLOCATE processed, success" not in relay.log_text())

        # The service hands out TURN credentials and the second host reaches
        # the first only at the TURN and server ports.
        server.control({"turn": {"mode": "reply", "body": json.dumps(relay.reply())}})
        for side in (joiner, host):
            side.stop()
        # Unnamed again: while a STUN server answers, ICE on this link never
        # took the relay (both descriptions carry relay candidates, yet the
        # dialler asks the relay for no permission); unanswered, it does.
        write_hosts(root, None)
        only_turn_and_server(link, server)
        host.start()
        joiner.start()
        reply, _ = fetch(host, joiner)
        expect("through the relay fetch_shared still saves the file", "ok" in reply,
               json.dumps(reply)[:400] + "\n" + joiner.log_tail())
        expect("and the file arrived unchanged", file_hash(reply["ok"]) == file_hash(source))
        log = relay.log_text()
        expect("the relay made an allocation", "ALLOCATE processed, success" in log, log[-1500:])
    finally:
        end_all(link, server, relay, (joiner, host))


def stop_during_link(root, mib=96):
    """The sender stopped during a send over web_rtc ends in time and its
    next start resumes the send; then the other side, its link still up,
    ends in time too."""
    link, server, relay, host, joiner, _ = over_webrtc_only(root, 4096, exit_checked=True)
    try:
        big = os.path.join(root, "outgoing", "big.bin")
        ca.write_repeated(big, mib * MIB)
        want = ta.tree_hashes(os.path.dirname(big))
        send = ta.Send(joiner, host, [big], "over-webrtc")
        expect("the send over web_rtc has durable progress", ca.wait_durable(host, send, 240),
               json.dumps(send.reply)[:300] if send.reply else joiner.log_tail())
        devices = joiner.api.call("get_state")["ok"]["devices"]
        carried = [d.get("transport") for d in devices if d["info"]["device_id"] == host.device_id]
        expect("it goes over web_rtc", carried in (["web_rtc"], ["webrtc"]), str(carried))
        ca.stop_within(joiner, ca.STOP_BOUND_S, "shutdown of the sender during a send over web_rtc")
        joiner.start()
        reply = ta.Send(joiner, host, [big], "over-webrtc").wait(600)
        expect("the send completes after the restart", reply is not None and "ok" in reply,
               json.dumps(reply)[:300] + "\n" + joiner.log_tail())
        expect("it resumed (%d bytes)" % reply["ok"]["resumed_bytes"], reply["ok"]["resumed_bytes"] > 0)
        ta.check_once(want, host.download_dir, "over web_rtc")
        ca.stop_within(host, ca.STOP_BOUND_S, "shutdown of the receiver with its web_rtc link up")
        ca.stop_within(joiner, ca.STOP_BOUND_S, "shutdown of the sender once its link went")
    finally:
        end_all(link, server, relay, (joiner, host))


def x25519_pair():
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
    key = X25519PrivateKey.generate()
    raw = serialization.Encoding.Raw
    secret = key.private_bytes(raw, serialization.PrivateFormat.Raw, serialization.NoEncryption())
    return secret.hex(), key.public_key().public_bytes(raw, serialization.PublicFormat.Raw).hex()


def raw_channel_seconds(channel_program, link, server, mib):
    """One bare data channel from the second host to the first, carrying MIB MiB."""
    (secret_a, public_a), (secret_b, public_b) = x25519_pair(), x25519_pair()
    answering = subprocess.Popen(["ip", "netns", "exec", link.a, channel_program, "answer", server.url, secret_a,
                                  public_b, str(mib)], env=dict(os.environ, SSL_CERT_FILE=server.ca),
                                 stdout=subprocess.DEVNULL)
    out = subprocess.run(["ip", "netns", "exec", link.b, channel_program, "offer", server.url, secret_b, public_a,
                          str(mib)], env=dict(os.environ, SSL_CERT_FILE=server.ca), capture_output=True, text=True,
                         timeout=600)
    answering.wait(60)
    expect("the raw channel carried %d MiB" % mib, out.returncode == 0 and out.stdout.startswith("raw channel: "),
           out.stderr[-400:])
    return float(out.stdout.split()[2])


def channel_latency(channel_program, link, server, hosts):
    """One bare data channel set up from the second host to the first, both
    seeing `hosts` as /etc/hosts: the offer-to-answer and opened-to-first-byte seconds."""
    (secret_a, public_a), (secret_b, public_b) = x25519_pair(), x25519_pair()
    env = dict(os.environ, SSL_CERT_FILE=server.ca)
    mounted = ["sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', hosts]

    def peer(ns, role, secret, public):
        return ["ip", "netns", "exec", ns] + mounted + [channel_program, role, server.url, secret, public, "0"]

    answering = subprocess.Popen(peer(link.a, "answer", secret_a, public_b), env=env, stdout=subprocess.DEVNULL)
    out = subprocess.run(peer(link.b, "offer", secret_b, public_a), env=env, capture_output=True, text=True,
                         timeout=120)
    answering.wait(60)
    expect("the raw channel opened", out.returncode == 0 and "offer to answer: " in out.stdout, out.stderr[-400:])
    figures = dict(line.rsplit(": ", 1) for line in out.stdout.splitlines() if ": " in line)
    return float(figures["offer to answer"].split()[0]), float(figures["opened to first byte"].split()[0])


def latencies(root, channel_program, link, server, relay):
    """Offer to answer and link opened to first byte, median of 5, with the
    built-in STUN names resolving nowhere (as on every machine that keeps
    them) and with them naming the STUN server on the link (the relay on the
    first host)."""
    cases = [("STUN unreachable (names do not resolve)", None), ("STUN server on the link", relay.address)]
    for what, address in cases:
        hosts = write_hosts(root, address)
        runs = sorted(channel_latency(channel_program, link, server, hosts) for _ in range(5))
        answer = sorted(r[0] for r in runs)[2]
        first = sorted(r[1] for r in runs)[2]
        print("     %-52s offer to answer %.3f s, link opened to first byte %.3f s" % (what + ":", answer, first),
              flush=True)
    write_hosts(root, relay.address)


def bench(root, mib, channel_program):
    """fetch_shared over web_rtc beside the raw channel (the anchor), their
    runs interleaved so that both see the same load."""
    link, server, relay, host, joiner, _ = over_webrtc_only(root, mib * MIB)
    try:
        # The connection first, so that the timed runs move bytes alone.
        reply, seconds = fetch(host, joiner, "small.bin")
        expect("the first fetch connects", "ok" in reply, json.dumps(reply)[:400])
        print("     connect and fetch 4 KiB: %.1f s" % seconds, flush=True)
        latencies(root, channel_program, link, server, relay)
        raw = [raw_channel_seconds(channel_program, link, server, mib)]
        fetched = []
        for _ in range(2):
            reply, seconds = fetch(host, joiner)
            expect("fetch_shared saves the file", "ok" in reply, json.dumps(reply)[:400])
            os.remove(reply["ok"])
            print("     fetch_shared: %.2f s, raw channel before it: %.2f s" % (seconds, raw[-1]), flush=True)
            fetched.append(seconds)
            raw.append(raw_channel_seconds(channel_program, link, server, mib))
    finally:
        end_all(link, server, relay, (joiner, host))
    rate = mib * MIB / (sum(fetched) / len(fetched)) / 1e6
    anchor = mib * MIB / (sum(raw) / len(raw)) / 1e6
    print("     raw data channel, %d MiB (anchor):            %7.1f MB/s" % (mib, anchor), flush=True)
    print("     fetch_shared %d MiB over web_rtc:            %7.1f MB/s" % (mib, rate), flush=True)
    ta.ratio_line("fetch_shared over web_rtc / raw data channel", rate, anchor, 0.6)


def main():
    ta.PROGRAM = os.path.abspath(sys.argv[1])
    scenario = sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="vhb-webrtc-") as root:
        if scenario == "check":
            check(root)
        elif scenario == "stop":
            stop_during_link(root)
        elif scenario == "bench":
            # bench --channel PROGRAM [MIB]
            expect("the raw channel's program is named", sys.argv[3:4] == ["--channel"])
            bench(root, int(sys.argv[5]) if len(sys.argv) > 5 else 256, os.path.abspath(sys.argv[4]))
        else:
            raise SystemExit("unknown scenario " + scenario)


if __name__ == "__main__":
    main()
