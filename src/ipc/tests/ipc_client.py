#!/usr/bin/python3
"""An independent client of the agent socket, for the tests: it finds the
socket from the data directory, checks the agent's user with SO_PEERCRED,
computes every proof with b3sum, and drives the agent through the accepted
path and the refusals. Prints one line per case and exits 1 on the first
case that does not behave."""
import json
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time

CONTEXT = "vhb 2026-12-15 local agent ipc proof key, v2 api"
SERVER_LABEL = b"vhb-ipc-server"
CLIENT_LABEL = b"vhb-ipc-client"
LINE_LIMIT = 16 * 1024 * 1024


def b3(args, stdin, data=None):
    with tempfile.NamedTemporaryFile() as f:
        if data is not None:
            f.write(data)
            f.flush()
        cmd = ["b3sum", "--no-names"] + args + ([f.name] if data is not None else [])
        out = subprocess.run(cmd, input=stdin, capture_output=True, check=True).stdout
    return out.decode().strip()


def proof_key(token_text):
    return bytes.fromhex(b3(["--derive-key", CONTEXT], token_text.strip().encode()))


def proof(key, label, first, second):
    return b3(["--keyed"], key, label + first + second)


def socket_path(data_dir, runtime_dir):
    digest = b3([], None, data_dir.lower().encode())
    return os.path.join(runtime_dir, "vhb", "agent-" + digest[:16] + ".sock")


class Conn:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(20)
        self.sock.connect(path)
        self.buf = b""

    def peer_uid(self):
        creds = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        return struct.unpack("3i", creds)[1]

    def send(self, data):
        try:
            self.sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # closed by the agent: the next read sees the end



    def send_json(self, value, end=b"\n"):
        self.send(json.dumps(value, separators=(",", ":")).encode() + end)

    def line(self):
        """The next line, or None at the end of the stream."""
        while b"\n" not in self.buf:
            try:
                chunk = self.sock.recv(1 << 20)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def closes_silently(self):
        return self.line() is None


def handshake(path, token, version=2, end=b"\n", tamper_proof=False):
    conn = Conn(path)
    key = proof_key(token)
    nc = os.urandom(32)
    conn.send_json({"hello": {"v": version, "nonce": nc.hex()}}, end)
    challenge = conn.line()["challenge"]
    ns = bytes.fromhex(challenge["nonce"])
    if proof(key, SERVER_LABEL, nc, ns) != challenge["proof"].lower():
        raise SystemExit("the agent's proof does not check out")
    pc = proof(key, CLIENT_LABEL, ns, nc)
    if tamper_proof:
        pc = ("0" if pc[0] != "0" else "1") + pc[1:]
    conn.send_json({"proof": pc}, end)
    return conn


def expect(case, ok):
    print(("ok   " if ok else "FAIL ") + case, flush=True)
    if not ok:
        sys.exit(1)


def run_refusals(path, token):
    conn = handshake(path, token)
    expect("SO_PEERCRED is our uid", conn.peer_uid() == os.geteuid())
    expect("accepted with id 0", conn.line() == {"id": 0, "ok": None})
    conn.send_json({"id": 1, "req": {"method": "status"}})
    status = conn.line()
    expect("status answers with the agent's pid", status["id"] == 1 and isinstance(status["ok"]["pid"], int))
    conn.send_json({"id": 2, "req": {"method": "fail", "params": {"text": "bad request: unknown variant"}}})
    expect("an error comes back as its text", conn.line() == {"id": 2, "err": "bad request: unknown variant"})
    conn.send_json({"id": 3, "req": {"method": "subscribe"}})
    expect("subscribe answers null", conn.line() == {"id": 3, "ok": None})
    conn.send_json({"id": 4, "req": {"method": "publish", "params": {"type": "node-event", "payload": {"n": 1}}}})
    got = [conn.line(), conn.line()]
    expect("a push arrives after subscribing", {"push": {"type": "node-event", "payload": {"n": 1}}} in got)
    pad = "x" * 4900
    conn.send_json({"id": 5, "req": {"method": "echo", "params": {"pad": pad}}})
    expect("a 5000-byte request line is accepted", conn.line() == {"id": 5, "ok": {"pad": pad}})
    run_stream_refusals(path, token, conn, lambda pad: {"method": "echo", "params": {"pad": pad}})


def run_stream_refusals(path, token, conn, padded):
    """The refusals of any agent: `conn` is accepted and idle, `padded(text)`
    a request that is answered whatever its padding."""
    conn.send_json({"id": 6, "req": padded("")}, b"\r\n")
    expect("CR LF reads as LF", "ok" in conn.line())

    for extra, answered in ((0, True), (1, False)):
        frame = {"id": 7, "req": padded("")}
        base = len(json.dumps(frame, separators=(",", ":")))
        frame["req"] = padded("y" * (LINE_LIMIT - base + extra))
        big = handshake(path, token) if extra else conn
        if extra:
            big.line()
        big.send_json(frame)
        reply = big.line()
        if answered:
            expect("a 16 MiB line passes", reply is not None and reply["id"] == 7)
        else:
            expect("one byte more closes the connection", reply is None)

    conn.send_json({"proof": "00"})
    expect("a line that is not a request closes without an answer", conn.closes_silently())
    conn = handshake(path, token)
    conn.line()
    conn.send(b"{not json\n")
    expect("invalid JSON closes without an answer", conn.closes_silently())

    conn = Conn(path)
    conn.send_json({"auth": token})
    expect("a v1 auth line is refused",
           conn.line() == {"id": 0, "err": "IPC protocol v1 is no longer supported; update the SDK (v0.5 or later)"}
           and conn.closes_silently())
    for version in (1, 3):
        conn = Conn(path)
        conn.send_json({"hello": {"v": version, "nonce": os.urandom(32).hex()}})
        text = ("IPC protocol mismatch: client speaks v%d, agent speaks v2; update and restart the app" % version)
        expect("hello v%d is refused" % version, conn.line() == {"id": 0, "err": text} and conn.closes_silently())
    conn = Conn(path)
    conn.send_json({"hello": {"v": 2, "nonce": "zz" * 32}})
    expect("a bad nonce closes without a word", conn.closes_silently())
    conn = Conn(path)
    conn.send_json({"hello": {"v": 2}})
    expect("a hello without a nonce closes without a word", conn.closes_silently())
    conn = handshake(path, token, tamper_proof=True)
    expect("a wrong proof closes without a word", conn.closes_silently())
    conn = Conn(path)
    head = b'{"hello":{"v":2,"nonce":"' + os.urandom(32).hex().encode() + b'","pad":"'
    conn.send(head + b"p" * (5000 - len(head) - 4) + b'"}}\n')
    expect("a 5000-byte first line is refused", conn.closes_silently())
    conn = handshake(path, token, end=b"\r\n")
    expect("a handshake in CR LF lines works", conn.line() == {"id": 0, "ok": None})
    conn = Conn(path)
    conn.send_json({"hello": {"v": 2, "nonce": os.urandom(32).hex(), "extra": 1}})
    expect("a hello with an extra key is answered", "challenge" in conn.line())


DEVICE_ID = re.compile(r"^[0-9A-Z]{5}(-[0-9A-Z]{5}){4}-[0-9A-Z]$")


def connect(path, token):
    conn = handshake(path, token)
    expect("accepted", conn.line() == {"id": 0, "ok": None})
    return conn


class Requests:
    """Requests by id on one connection; pushes that come between are kept."""

    def __init__(self, conn):
        self.conn = conn
        self.next_id = 1
        self.pushes = []

    def call(self, method, params=None):
        req = {"method": method}
        if params is not None:
            req["params"] = params
        return self.send(req)

    def send(self, req):
        return self.answer(self.send_only(req))

    def send_only(self, req):
        rid = self.next_id
        self.next_id += 1
        self.conn.send_json({"id": rid, "req": req})
        return rid

    def start(self, method, params=None):
        """Sends a request without waiting; its id, for answer()."""
        req = {"method": method}
        if params is not None:
            req["params"] = params
        return self.send_only(req)

    def answer(self, rid):
        """The answer to request `rid`; pushes that come first are kept."""
        while True:
            frame = self.conn.line()
            if frame is None:
                raise SystemExit("the agent closed the connection on request %d" % rid)
            if "push" in frame:
                self.pushes.append(frame["push"])
            elif frame.get("id") == rid:
                return frame

    def push(self, accept, timeout=None):
        """The first push (kept or new) that `accept` takes; with a timeout
        in seconds, None when none has come by then."""
        end = None if timeout is None else time.monotonic() + timeout
        before = self.conn.sock.gettimeout()
        while True:
            for i, p in enumerate(self.pushes):
                if accept(p):
                    return self.pushes.pop(i)
            if end is not None:
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.conn.sock.settimeout(left)
            try:
                frame = self.conn.line()
            except TimeoutError:
                if end is None:
                    raise
                return None
            finally:
                if end is not None:
                    self.conn.sock.settimeout(before)
            if frame is None:
                raise SystemExit("the agent closed the connection while a push was awaited")
            if "push" in frame:
                self.pushes.append(frame["push"])


def run_replay(path, token, requests_file, agent_pid):
    """The readers' refusals, each back as a bad request, then the state methods."""
    r = Requests(connect(path, token))
    rows = [json.loads(line) for line in open(requests_file) if line.strip()]
    refused = [row for row in rows if "error" in row and row.get("entry", "ipc") == "ipc"]
    wrong = []
    for row in refused:
        got = r.send(row["req"])
        if got != {"id": got["id"], "err": "bad request: " + row["error"]}:
            wrong.append((row["req"], got))
    expect("every unreadable request is answered as a bad request (%d rows)" % len(refused),
           not wrong and len(refused) > 100)
    for req, got in wrong[:5]:
        print("     %s -> %s" % (json.dumps(req)[:200], json.dumps(got)[:300]))
    status = r.call("status")["ok"]
    expect("status names this agent",
           status["pid"] == agent_pid and status["host"] == "agent" and DEVICE_ID.match(status["device_id"])
           and isinstance(status["device_name"], str) and isinstance(status["version"], str))
    state = r.call("get_state")
    expect("get_state answers an object", isinstance(state.get("ok"), dict))
    expect("discovered is empty alone in a namespace", r.call("discovered") == {"id": r.next_id - 1, "ok": []})
    expect("subscribe answers null", r.call("subscribe") == {"id": r.next_id - 1, "ok": None})
    expect("respond_pairing of an unknown id is false",
           r.call("respond_pairing", {"id": 987654321, "accept": True}) == {"id": r.next_id - 1, "ok": False})
    expect("local_certs finds no certificate set in a fresh home",
           r.call("local_certs") == {"id": r.next_id - 1, "ok": []})
    expect("a share link of a relative path is refused",
           r.call("create_share_link", {"path": "a"})
           == {"id": r.next_id - 1, "err": "give an absolute path"})


def token_of(data_dir):
    with open(os.path.join(data_dir, "agent.token")) as f:
        return f.read()


def run_pair(a_dir, a_run, b_dir, b_run, a_address, keep=None, kind="tcp"):
    """Two agents paired through their sockets alone; A is dialled over
    `kind` (any kind when None). Both are shut down at the end unless `keep`
    is "keep"."""
    a = Requests(connect(socket_path(a_dir, a_run), token_of(a_dir)))
    b = Requests(connect(socket_path(b_dir, b_run), token_of(b_dir)))
    a_id = a.call("status")["ok"]["device_id"]
    b_id = b.call("status")["ok"]["device_id"]
    expect("both subscribe", a.call("subscribe")["ok"] is None and b.call("subscribe")["ok"] is None)
    offer = a.call("create_pairing_offer")["ok"]
    expect("A's offer is a link", isinstance(offer["uri"], str) and offer["uri"] != "")
    pairing_id = b.start("pair_with", {"uri": offer["uri"]})
    asks = [side.push(lambda p: p["type"] == "pairing-request") for side in (a, b)]
    expect("both are asked with one sas", asks[0]["payload"]["sas"] == asks[1]["payload"]["sas"]
           and asks[0]["payload"]["peer"]["device_id"] == b_id and asks[1]["payload"]["peer"]["device_id"] == a_id)
    for side, ask in zip((a, b), asks):
        got = side.call("respond_pairing", {"id": ask["payload"]["id"], "accept": True})
        expect("respond_pairing is true", got["ok"] is True)
    frame = b.answer(pairing_id)
    trusted = frame.get("ok")
    expect("pair_with answers A as trusted", trusted is not None and trusted["info"]["device_id"] == a_id)
    first = trusted["endpoints"][0] if trusted["endpoints"] else {}
    expect("its first endpoint is A's %saddress (%s)" % (kind.upper() + " " if kind else "", json.dumps(first)),
           first.get("kind") == (kind or first.get("kind"))
           and first.get("address", {}).get("addr", "").startswith(a_address + ":"))
    expect("get_state lists the other on both", b_id in json.dumps(a.call("get_state")["ok"])
           and a_id in json.dumps(b.call("get_state")["ok"]))
    seen = False
    for _ in range(120):  # A's beacon comes every few seconds
        seen = any(d["device_id"] == a_id and d["trusted"] for d in b.call("discovered")["ok"])
        if seen:
            break
        time.sleep(0.5)
    expect("B discovers A as trusted", seen)
    for side, other in ((a, b_id), (b, a_id)):
        event = side.push(lambda p: p["type"] == "node-event" and p["payload"].get("event") == "paired")
        expect("a paired node event names the other", other in json.dumps(event["payload"]))
    if keep == "keep":
        return a, b, a_id, b_id
    for side in (a, b):
        expect("shutdown answers null", side.call("shutdown")["ok"] is None)


def run_ask(a_dir, a_run, b_dir, b_run, a_address):
    """B's grant for A's links is ask: A's link is refused at once while no
    client of B is subscribed to its pushes, and put to B's user once one is."""
    a, b, a_id, b_id = run_pair(a_dir, a_run, b_dir, b_run, a_address, "keep", None)
    granted = b.call("set_grant", {"device": a_id, "cap": "url", "grant": "ask"})
    expect("B's grant for A's links is ask", "ok" in granted)
    b.conn.sock.close()  # nobody is left to answer B's prompts
    time.sleep(0.5)
    started = time.monotonic()
    refused = a.call("send_url", {"device": b_id, "url": "https://example.org/unasked"})
    took = time.monotonic() - started
    print("refused after %.3f s: %s" % (took, json.dumps(refused)))
    expect("with nobody to ask, B refuses at once as needing confirmation",
           took < 1.0 and refused.get("err", "").endswith("url: requires confirmation"))
    b = Requests(connect(socket_path(b_dir, b_run), token_of(b_dir)))
    expect("a client subscribes to B", b.call("subscribe")["ok"] is None)
    sending = a.start("send_url", {"device": b_id, "url": "https://example.org/asked"})
    asked = b.push(lambda p: p["type"] == "consent-request", 20)
    expect("B's subscriber is asked about A's link", asked is not None
           and asked["payload"]["capability"] == "url" and asked["payload"]["peer"]["device_id"] == a_id)
    expect("respond_consent is true", b.call("respond_consent", {"id": asked["payload"]["id"], "accept": True})["ok"])
    sent = a.answer(sending)
    expect("A's link goes through once allowed (%s)" % json.dumps(sent), "ok" in sent)
    for side in (a, b):
        expect("shutdown answers null", side.call("shutdown")["ok"] is None)


def run_foreign(path, token_path):
    """Run as another user: report what got through."""
    try:
        with open(token_path) as f:
            token = f.read()
    except OSError as e:
        print("token unreadable: %s" % type(e).__name__)
        token = None
    try:
        conn = Conn(path)
    except OSError as e:
        print("connect refused: %s" % type(e).__name__)
        return
    if token is not None:
        print("token read")
    conn.send_json({"hello": {"v": 2, "nonce": os.urandom(32).hex()}})
    print("closed before the challenge" if conn.closes_silently() else "answered")


def run_impostor(path, ready_file):
    """Take the agent's place as another user: a socket file of ours (bound
    as root) whose listener runs as uid 54321. Report what the client sent."""
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    ready = open(ready_file, "w")
    os.setgid(54321)
    os.setuid(54321)
    listener.listen(1)  # the peer credentials are the listener's at this moment
    ready.write("ready")
    ready.close()
    listener.settimeout(20)
    conn, _ = listener.accept()
    conn.settimeout(20)
    received = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            break
        received += chunk
    print("received %d bytes" % len(received))


def main():
    if sys.argv[1] == "pair":
        run_pair(*sys.argv[2:8])
        return
    if sys.argv[1] == "ask":
        run_ask(*sys.argv[2:7])
        return
    if sys.argv[1] == "impostor":
        run_impostor(sys.argv[2], sys.argv[3])
        return
    mode, data_dir, runtime_dir = sys.argv[1:4]
    path = socket_path(data_dir, runtime_dir)
    token_path = os.path.join(data_dir, "agent.token")
    if mode == "refusals":
        with open(token_path) as f:
            run_refusals(path, f.read())
    elif mode == "foreign":
        run_foreign(path, token_path)
    elif mode == "agent-refusals":
        with open(token_path) as f:
            token = f.read()
        run_stream_refusals(path, token, connect(path, token), lambda pad: {"method": "status", "pad": pad})
    elif mode == "replay":
        with open(token_path) as f:
            run_replay(path, f.read(), sys.argv[4], int(sys.argv[5]))
    elif mode == "call":
        # One request (method, params as JSON text); the reply frame, or
        # {"closed": true} when the agent went before it answered.
        with open(token_path) as f:
            conn = connect(path, f.read())
        conn.sock.settimeout(float(sys.argv[6]) if len(sys.argv) > 6 else 20)
        params = json.loads(sys.argv[5]) if len(sys.argv) > 5 else None
        try:
            got = Requests(conn).call(sys.argv[4], params)
        except (SystemExit, OSError):
            got = {"closed": True}
        print(json.dumps(got))
    elif mode == "shutdown":
        with open(token_path) as f:
            r = Requests(connect(path, f.read()))
        expect("shutdown answers null", r.call("shutdown") == {"id": 1, "ok": None})


if __name__ == "__main__":
    main()
