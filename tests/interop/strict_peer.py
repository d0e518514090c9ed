#!/usr/bin/python3
"""An independent device against a real node over TCP, with a multiplexer
that keeps strictly to the stream rules.

    strict_peer.py PROGRAM

Starts `PROGRAM --agent` in a network namespace of its own and plays a
device of its own making: it pairs with the node as the initiator, then, in
a session, sends a transfer over three lanes and a transfer whose first
chunk has a wrong hash. Everything on the wire is built here (connection
preface, Noise handshakes with dissononce, sealed records, CBOR envelopes
with cbor2, BLAKE3 with b3sum). Its multiplexer drops every later frame of a
stream once it has seen RESET for it, as a conforming peer may, so what a
node writes on a stream after resetting it is lost. Prints one line per
check and exits 1 on the first that fails (77: skipped)."""
import base64
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import cbor2
from dissononce.dh.x25519.private import PrivateKey
from dissononce.extras.meta.protocol.factory import NoiseProtocolFactory

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import transfer_agents  # noqa: E402  (the agent fixture: its home, process and local API)
from transfer_agents import expect  # noqa: E402

WAIT = 20  # seconds any single wait on the node may take
# How late our end of the pairing stream comes after PairDone: longer than the
# pause the node keeps before it closes a finished pairing's connection.
SLOW_END_S = 0.6

# ---- constants shared with every device ---------------------------------------

DEVICE_ID_CONTEXT = "vhb-device-id-v1"
SESSION_LABEL = b"vhb-session-v1"
SESSION_ID_LABEL = "vhb-session-id-v1"
STREAM_ROOT_LABEL = "vhb-stream-root-v1"
STREAM_LABEL = "vhb-stream-v1"
PAIRING_LABEL = "vhb-pairing-v1"
SAS_LABEL = "vhb-sas-v1"
ID_ALPHABET = "ABCDEFGHJKMNPQRSTVWXYZ0123456789"

MUX_PREFACE = b"VHBMUX1\n"
DATA, OPEN, FIN, RESET, WINDOW, CLOSE = range(6)
MAX_PAYLOAD = 16384
INITIAL_WINDOW = 524288

SESSION_PREFACE = b"VHB\x01\x01"
PAIRING_PREFACE = b"VHB\x01\x02"
FEATURE_PURPOSE = 3

ERROR, SESSION_ACCEPT, PING, PONG = 0x0006, 0x0002, 0x0003, 0x0004
PAIR_CONFIRM, PAIR_DONE = 0x0101, 0x0102
FILE_OFFER, FILE_ACCEPT, FILE_CHUNK, FILE_END = 0x0201, 0x0202, 0x0204, 0x0205
FILE_VERIFIED, TRANSFER_COMPLETE, FILE_LANE, ACK = 0x0206, 0x0207, 0x020A, 0x03FF

END_MARKER = b"\xff\xff\xff\xff"
FIRST_RECORD_ROOM = 65515
RECORD_ROOM = 65519
CHUNK_SIZE = 16384


class Failure(Exception):
    pass


# ---- BLAKE3 (b3sum) and ids ----------------------------------------------------

def b3_derive(context, material):
    out = subprocess.run(["b3sum", "--no-names", "--derive-key", context], input=material,
                         capture_output=True, check=True).stdout
    return bytes.fromhex(out.decode().strip())


def b3_hash(data):
    out = subprocess.run(["b3sum", "--no-names"], input=data, capture_output=True, check=True).stdout
    return bytes.fromhex(out.decode().strip())


def device_id_text(public_key):
    bits = int.from_bytes(b3_derive(DEVICE_ID_CONTEXT, public_key)[:16], "big") << 2
    symbols = "".join(ID_ALPHABET[(bits >> (5 * (25 - i))) & 31] for i in range(26))
    return "-".join([symbols[i:i + 5] for i in range(0, 25, 5)] + [symbols[25]])


def sas_of(handshake_hash):
    n = int.from_bytes(b3_derive(SAS_LABEL, handshake_hash)[:4], "big") % 1000000
    return "%03d %03d" % (n // 1000, n % 1000)


class Identity:
    def __init__(self):
        self.keys = NoiseProtocolFactory().get_noise_protocol("Noise_XX_25519_ChaChaPoly_BLAKE2s").dh.generate_keypair()
        self.public = bytes(self.keys.public.data)
        self.device_id = device_id_text(self.public)

    def static_for(self, protocol):
        return protocol.dh.generate_keypair(PrivateKey(bytes(self.keys.private.data)))

    def hello(self):
        return cbor2.dumps({
            "protocol_version": 1, "min_protocol_version": 1,
            "device": {"device_id": self.device_id, "device_type": "desktop", "platform": "linux",
                       "device_name": "strict peer", "public_key": self.public, "created_at": int(time.time())},
            "capabilities": {"file_transfer": {"min": 1, "max": 1}},
            "stream_keys": 2,
        })


# ---- the multiplexer -------------------------------------------------------------

class StreamReset(Exception):
    pass


class MuxStream:
    def __init__(self, mux, stream_id):
        self.mux = mux
        self.id = stream_id
        self.inbound = bytearray()
        self.taken = 0              # bytes read off the front so far
        self.arrivals = []          # (bytes received in all, when the last of them came)
        self.received = 0
        self.fin = False
        self.reset_at = None        # when RESET came
        self.dropped_after_reset = 0
        self.credit = INITIAL_WINDOW
        self.unacked = 0
        self.fin_sent = False

    # Reading: all under the connection's condition.
    def _wait(self, ready, what):
        deadline = time.monotonic() + WAIT
        with self.mux.cond:
            while not ready():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("stream %d: no %s within %d s" % (self.id, what, WAIT))
                self.mux.cond.wait(left)

    def read(self, n):
        """Up to n bytes; b"" at the end of the stream (FIN), StreamReset after RESET."""
        self._wait(lambda: self.inbound or self.fin or self.reset_at or self.mux.ended, "data")
        with self.mux.cond:
            if not self.inbound:
                if self.reset_at:
                    raise StreamReset("stream %d was reset" % self.id)
                return b""
            out = bytes(self.inbound[:n])
            del self.inbound[:n]
            self.taken += len(out)
            self.unacked += len(out)
            credit = 0
            if self.unacked >= INITIAL_WINDOW // 4:
                credit, self.unacked = self.unacked, 0
        if credit:
            self.mux.send_frame(WINDOW, self.id, struct.pack(">I", credit))
        return out

    def read_exact(self, n, eof_ok=False):
        out = b""
        while len(out) < n:
            part = self.read(n - len(out))
            if not part:
                if eof_ok and not out:
                    return None
                raise Failure("stream %d ended after %d of %d bytes" % (self.id, len(out), n))
            out += part
        return out

    def arrived_at(self):
        """When the last byte read so far arrived."""
        with self.mux.cond:
            for total, at in self.arrivals:
                if total >= self.taken:
                    return at
        return None

    def at_end(self):
        """Waits for the peer's FIN after everything read; False when it does not come."""
        try:
            return self.read(1) == b""
        except (Failure, StreamReset):
            return False

    # Writing.
    def write(self, data):
        view = memoryview(data)
        while view:
            self._wait(lambda: self.credit > 0 or self.reset_at or self.mux.ended, "credit")
            with self.mux.cond:
                if self.reset_at:
                    raise StreamReset("stream %d was reset: nothing more is written on it" % self.id)
                n = min(len(view), MAX_PAYLOAD, self.credit)
                self.credit -= n
            self.mux.send_frame(DATA, self.id, bytes(view[:n]))
            view = view[n:]

    def finish(self):
        with self.mux.cond:
            if self.reset_at:
                raise StreamReset("stream %d was reset: no FIN on it" % self.id)
            self.fin_sent = True
        self.mux.send_frame(FIN, self.id)


class Mux:
    """The dialing side of one multiplexed TCP connection."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.sock.settimeout(None)
        self.send_lock = threading.Lock()
        self.cond = threading.Condition()
        self.streams = {}
        self.next_id = 1
        self.close_reason = None
        self.closed_at = None
        self.ended = False
        self.sock.sendall(MUX_PREFACE)
        got = b""
        while len(got) < len(MUX_PREFACE):
            part = self.sock.recv(len(MUX_PREFACE) - len(got))
            if not part:
                raise Failure("the node ended the connection before its preface")
            got += part
        if got != MUX_PREFACE:
            raise Failure("bad preface " + got.hex())
        self.reader = threading.Thread(target=self._read_loop, daemon=True)
        self.reader.start()

    def send_frame(self, kind, stream_id, payload=b""):
        with self.send_lock:
            self.sock.sendall(struct.pack(">BII", kind, stream_id, len(payload)) + payload)

    def open(self):
        with self.cond:
            stream = MuxStream(self, self.next_id)
            self.streams[stream.id] = stream
            self.next_id += 2
        self.send_frame(OPEN, stream.id)
        return stream

    def _recv_exact(self, n):
        out = b""
        while len(out) < n:
            part = self.sock.recv(n - len(out))
            if not part:
                return None
            out += part
        return out

    def _read_loop(self):
        try:
            while True:
                head = self._recv_exact(9)
                if head is None:
                    break
                kind, stream_id, length = struct.unpack(">BII", head)
                payload = self._recv_exact(length) if length else b""
                if payload is None:
                    break
                self._handle(kind, stream_id, payload)
        except OSError:
            pass
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def _handle(self, kind, stream_id, payload):
        now = time.monotonic()
        with self.cond:
            if kind == CLOSE:
                self.close_reason = payload.decode("utf-8", "replace")
                self.closed_at = now
            elif kind == OPEN:
                self.streams[stream_id] = MuxStream(self, stream_id)
            else:
                stream = self.streams.get(stream_id)
                if stream is None:
                    pass
                elif stream.reset_at:
                    # A stream seen reset is forgotten: nothing more of it counts.
                    stream.dropped_after_reset += 1
                elif kind == DATA:
                    stream.inbound += payload
                    stream.received += len(payload)
                    stream.arrivals.append((stream.received, now))
                elif kind == FIN:
                    stream.fin = True
                elif kind == RESET:
                    stream.reset_at = now
                elif kind == WINDOW:
                    stream.credit += struct.unpack(">I", payload)[0]
            self.cond.notify_all()

    def wait_closed(self):
        deadline = time.monotonic() + WAIT
        with self.cond:
            while not self.ended and time.monotonic() < deadline:
                self.cond.wait(deadline - time.monotonic())
            return self.close_reason

    def close(self, reason):
        try:
            self.send_frame(CLOSE, 0, reason.encode())
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        self.wait_closed()
        self.sock.close()


def resets_of(mux):
    with mux.cond:
        return {s.id: s.dropped_after_reset for s in mux.streams.values() if s.reset_at}


# ---- Noise messages and sealed records --------------------------------------------

def send_handshake(stream, handshake, payload):
    message = bytearray()
    split = handshake.write_message(payload, message)
    stream.write(struct.pack(">H", len(message)) + bytes(message))
    return split


def recv_handshake(stream, handshake):
    (length,) = struct.unpack(">H", stream.read_exact(2))
    payload = bytearray()
    split = handshake.read_message(stream.read_exact(length), payload)
    return bytes(payload), split


class PeerError(Exception):
    def __init__(self, code, message):
        super().__init__("%s: %s" % (code, message))
        self.code = code
        self.message = message


class Sealed:
    """A session stream: sealed records of envelopes over one mux stream."""

    def __init__(self, stream, send_cipher, recv_cipher, session_id):
        self.stream = stream
        self.send_cipher = send_cipher
        self.recv_cipher = recv_cipher
        self.session_id = session_id
        self.next_id = 1

    def _send_record(self, plaintext):
        sealed = self.send_cipher.encrypt_with_ad(b"", plaintext)
        self.stream.write(struct.pack(">H", len(sealed)) + sealed)

    def _recv_record(self):
        head = self.stream.read_exact(2, eof_ok=True)
        if head is None:
            raise Failure("stream %d truncated before its end record" % self.stream.id)
        (length,) = struct.unpack(">H", head)
        return self.recv_cipher.decrypt_with_ad(b"", self.stream.read_exact(length))

    def write_message(self, message):
        self._send_record(struct.pack(">I", len(message)) + message[:FIRST_RECORD_ROOM])
        for at in range(FIRST_RECORD_ROOM, len(message), RECORD_ROOM):
            self._send_record(message[at:at + RECORD_ROOM])

    def write_end(self):
        """The end record, then FIN."""
        self._send_record(END_MARKER)
        self.stream.finish()

    def read_message(self):
        """The next message, or None at the peer's end record."""
        first = self._recv_record()
        if first == END_MARKER:
            return None
        (length,) = struct.unpack(">I", first[:4])
        message = first[4:]
        while len(message) < length:
            message += self._recv_record()
        return message

    def send(self, ty, payload):
        envelope = {"v": 1, "id": self.next_id, "sid": self.session_id, "ty": ty,
                    "ts": int(time.time() * 1000), "p": cbor2.dumps(payload)}
        self.next_id += 1
        self.write_message(cbor2.dumps(envelope))

    def recv(self):
        """(type, payload) of the next envelope, None at the end; an Error raises PeerError."""
        message = self.read_message()
        if message is None:
            return None
        envelope = cbor2.loads(message)
        if envelope["sid"] != self.session_id:
            raise Failure("envelope from another session")
        payload = cbor2.loads(envelope["p"])
        if envelope["ty"] == ERROR:
            raise PeerError(payload.get("code"), payload.get("message"))
        return envelope["ty"], payload

    def expect(self, ty):
        got = self.recv()
        if got is None:
            raise Failure("stream %d ended where type 0x%04x was due" % (self.stream.id, ty))
        if got[0] != ty:
            raise Failure("type 0x%04x where 0x%04x was due" % (got[0], ty))
        return got[1]


# ---- pairing as the initiator ------------------------------------------------------

def pair_as_initiator(agent, me):
    """Pairs with the node's offer. Gives the node's static key."""
    offer_uri = agent.api.call("create_pairing_offer")["ok"]["uri"]
    data = offer_uri.split("d=", 1)[1]
    offer = cbor2.loads(base64.urlsafe_b64decode(data + "=" * (-len(data) % 4)))

    protocol = NoiseProtocolFactory().get_noise_protocol("Noise_XXpsk3_25519_ChaChaPoly_BLAKE2s")
    handshake = protocol.create_handshakestate()
    handshake.initialize(protocol.pattern, True, PAIRING_LABEL.encode() + offer["id"], s=me.static_for(protocol),
                         psks=(b3_derive(PAIRING_LABEL, offer["secret"]),))
    mux = Mux(transfer_agents.TCP_PORT)
    stream = mux.open()
    stream.write(PAIRING_PREFACE + offer["id"])
    send_handshake(stream, handshake, b"")
    recv_handshake(stream, handshake)
    expect("the responder's static key is the offer's", bytes(handshake.rs.data) == offer["host_key"])
    send_cipher, recv_cipher = send_handshake(stream, handshake, me.hello())
    sas = sas_of(bytes(handshake.symmetricstate.get_handshake_hash()))
    sealed = Sealed(stream, send_cipher, recv_cipher, offer["id"])

    sealed.send(PAIR_CONFIRM, {"accept": True, "endpoints": []})
    ask = agent.api.push(lambda p: p["type"] == "pairing-request")
    expect("the node shows the same SAS", ask["payload"]["sas"] == sas, "%s / %s" % (ask["payload"]["sas"], sas))
    expect("respond_pairing is true",
           agent.api.call("respond_pairing", {"id": ask["payload"]["id"], "accept": True})["ok"] is True)
    theirs = sealed.expect(PAIR_CONFIRM)
    expect("the node accepts", theirs["accept"] is True)
    done = sealed.expect(PAIR_DONE)
    done_at = stream.arrived_at()
    expect("PairDone says the node stored us", done["ok"] is True, repr(done))
    expect("the node's end record follows PairDone", sealed.read_message() is None)
    expect("no RESET before our end is written", not resets_of(mux), repr(resets_of(mux)))
    # A peer slow to write its end, as on a loaded machine: the node, which has
    # stored us already, waits for it rather than cutting the connection.
    time.sleep(SLOW_END_S)
    expect("the node has not closed before our late end", mux.closed_at is None, repr(mux.close_reason))
    sealed.write_end()
    end_at = time.monotonic()

    reason = mux.wait_closed()
    expect("the node closes with \"pairing finished\"", reason == "pairing finished", repr(reason))
    expect("... only after our end", mux.closed_at is not None and mux.closed_at >= end_at)
    gap = mux.closed_at - done_at
    expect("no sooner than 150 ms after PairDone (%.0f ms)" % (gap * 1000), gap >= 0.150)
    expect("no RESET on the pairing stream at all", not resets_of(mux), repr(resets_of(mux)))
    mux.sock.close()

    expect("the node reports paired", transfer_agents.wait_event(agent, "paired", WAIT) is not None)
    devices = agent.api.call("get_state")["ok"]["devices"]
    expect("the node stores the device", [d["info"]["device_id"] for d in devices] == [me.device_id],
           repr([d["info"]["device_id"] for d in devices]))
    return offer["host_key"]


# ---- a session as the initiator -----------------------------------------------------

class Session:
    def __init__(self, me, node_key):
        protocol = NoiseProtocolFactory().get_noise_protocol("Noise_XX_25519_ChaChaPoly_BLAKE2s")
        handshake = protocol.create_handshakestate()
        handshake.initialize(protocol.pattern, True, SESSION_LABEL, s=me.static_for(protocol))
        self.mux = Mux(transfer_agents.TCP_PORT)
        stream = self.mux.open()
        stream.write(SESSION_PREFACE)
        send_handshake(stream, handshake, b"")
        recv_handshake(stream, handshake)
        expect("the session's responder is the paired node", bytes(handshake.rs.data) == node_key)
        send_cipher, recv_cipher = send_handshake(stream, handshake, me.hello())
        h = bytes(handshake.symmetricstate.get_handshake_hash())
        self.session_id = b3_derive(SESSION_ID_LABEL, h)[:16]
        self.root = b3_derive(STREAM_ROOT_LABEL, bytes(send_cipher._key) + bytes(recv_cipher._key) + h)
        self.control = Sealed(stream, send_cipher, recv_cipher, self.session_id)
        accept = self.control.expect(SESSION_ACCEPT)
        expect("the session negotiates file_transfer", accept["negotiated"].get("file_transfer") == 1,
               repr(accept))
        threading.Thread(target=self._answer_pings, daemon=True).start()

    def _answer_pings(self):
        try:
            while True:
                got = self.control.recv()
                if got is None:
                    return
                if got[0] == PING:
                    self.control.send(PONG, None)
        except Exception:  # the session ends with the connection
            return

    def open_feature(self, kind):
        stream = self.mux.open()
        stream_id = os.urandom(16)
        protocol = NoiseProtocolFactory().get_noise_protocol("Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s")
        handshake = protocol.create_handshakestate()
        handshake.initialize(protocol.pattern, True, STREAM_LABEL.encode() + self.session_id,
                             psks=(b3_derive(STREAM_LABEL, self.root + stream_id),))
        stream.write(bytes([FEATURE_PURPOSE]) + stream_id)
        send_handshake(stream, handshake, cbor2.dumps({"kind": kind}))
        _, (send_cipher, recv_cipher) = recv_handshake(stream, handshake)
        return Sealed(stream, send_cipher, recv_cipher, self.session_id)


def manifest_of(me, node_id, transfer_id, folder, contents):
    return {
        "transfer_id": transfer_id, "source_device": me.device_id, "target_device": node_id,
        "files": [{"path": [folder, "f%d.bin" % i], "size": len(c), "modified": None} for i, c in enumerate(contents)],
        "total_size": sum(len(c) for c in contents), "chunk_size": CHUNK_SIZE, "hash_algorithm": "blake3",
        "created_at": int(time.time()),
    }


def send_file(lane, file_index, content):
    for index, at in enumerate(range(0, len(content), CHUNK_SIZE)):
        chunk = content[at:at + CHUNK_SIZE]
        lane.send(FILE_CHUNK, {"file": file_index, "index": index, "hash": b3_hash(chunk), "data": chunk})
    lane.send(FILE_END, {"file": file_index, "hash": b3_hash(content)})


def ends_and_fin(lane, what):
    """The node's end record and FIN on `lane`, with no RESET before them."""
    try:
        ended = lane.read_message() is None
        fin = lane.stream.at_end()
    except StreamReset as e:
        ended, fin = False, str(e)
    expect("%s gets the node's end record and FIN" % what, ended and fin is True,
           "end record %s, FIN %s, reset %s" % (ended, fin, lane.stream.reset_at is not None))


def three_lanes(agent, session, me, node_id):
    contents = [os.urandom(2 * CHUNK_SIZE + 1000 + i) for i in range(3)]
    transfer_id = os.urandom(16).hex()
    main = session.open_feature("file_transfer")
    main.send(FILE_OFFER, manifest_of(me, node_id, transfer_id, "strict-lanes", contents))
    accept = main.expect(FILE_ACCEPT)
    if accept.get("lanes", 0) < 3:
        print("skipped: the node grants %d lanes here" % accept.get("lanes", 0), flush=True)
        raise SystemExit(transfer_agents.SKIPPED)
    lanes = [main]
    for n in (1, 2):
        lane = session.open_feature("file_transfer")
        lane.send(FILE_LANE, {"transfer_id": transfer_id, "lane": n})
        lanes.append(lane)
    # Each lane carries one file; the extra lanes end when theirs is out.
    for n in (1, 2, 0):
        send_file(lanes[n], (n + 2) % 3, contents[(n + 2) % 3])
        if n:
            lanes[n].write_end()
    main.send(TRANSFER_COMPLETE, {"lanes": 2})
    verified = [main.expect(FILE_VERIFIED) for _ in contents]
    expect("every file is verified", sorted((v["file"], v["ok"]) for v in verified) == [(0, True), (1, True), (2, True)],
           repr(verified))
    main.expect(ACK)
    ends_and_fin(main, "the main lane")
    for n in (1, 2):
        ends_and_fin(lanes[n], "extra lane %d" % n)
    main.write_end()
    for i, content in enumerate(contents):
        path = os.path.join(agent.download_dir, "strict-lanes", "f%d.bin" % i)
        with open(path, "rb") as f:
            expect("f%d.bin arrived equal" % i, f.read() == content)


def bad_hash(session, me, node_id):
    content = os.urandom(CHUNK_SIZE + 1)
    main = session.open_feature("file_transfer")
    main.send(FILE_OFFER, manifest_of(me, node_id, os.urandom(16).hex(), "strict-bad", [content]))
    main.expect(FILE_ACCEPT)
    chunk = content[:CHUNK_SIZE]
    main.send(FILE_CHUNK, {"file": 0, "index": 0, "hash": b3_hash(chunk[::-1]), "data": chunk})
    try:
        got = main.recv()
        error = None
    except PeerError as e:
        got, error = None, e
    except StreamReset as e:
        raise Failure("the main stream was reset before the node said why: %s" % e)
    expect("the node tells why: bad_request \"chunk 0 of file 0 failed verification\"",
           error is not None and error.code == "bad_request" and error.message == "chunk 0 of file 0 failed verification",
           repr(got if error is None else (error.code, error.message)))
    ends_and_fin(main, "the refused transfer's main stream")


# ---- the run -------------------------------------------------------------------------

def inside(program, netns):
    transfer_agents.PROGRAM = program
    root = tempfile.mkdtemp(prefix="vhb-strict-")
    os.chmod(root, 0o755)
    agent = transfer_agents.Agent(root, "node", netns)
    try:
        agent.start()
        me = Identity()
        node_key = pair_as_initiator(agent, me)
        session = Session(me, node_key)
        three_lanes(agent, session, me, agent.device_id)
        bad_hash(session, me, agent.device_id)
        session.mux.close("done")
    except Failure as e:
        expect("the exchange goes on", False, str(e))
    finally:
        agent.stop()
        shutil.rmtree(root, ignore_errors=True)


def main():
    program = os.path.abspath(sys.argv[1])
    if len(sys.argv) > 3 and sys.argv[2] == "--inside":
        inside(program, sys.argv[3])
        return
    if os.geteuid() != 0:
        print("skipped: a network namespace needs root (ip netns)", flush=True)
        raise SystemExit(transfer_agents.SKIPPED)
    netns = "vxstrict%d" % os.getpid()
    try:
        subprocess.run(["ip", "netns", "add", netns], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError) as e:
        print("skipped: no network namespaces here (%s)" % (getattr(e, "stderr", None) or e), flush=True)
        raise SystemExit(transfer_agents.SKIPPED)
    try:
        subprocess.run(["ip", "-n", netns, "link", "set", "lo", "up"], check=True)
        code = subprocess.run(["ip", "netns", "exec", netns, sys.executable, os.path.abspath(__file__), program,
                               "--inside", netns]).returncode
    finally:
        subprocess.run(["ip", "netns", "delete", netns], capture_output=True)
    raise SystemExit(code)


if __name__ == "__main__":
    main()
