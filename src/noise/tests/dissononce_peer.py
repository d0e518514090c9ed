"""An independent Noise peer for the tests: runs one handshake with
dissononce over a loopback TCP connection, then one transport message each
way, and prints what it saw as one JSON object.

Frames on the socket are a 2-byte big-endian length and the message bytes.
Handshake message i carries the payload b"<writer>-msg-<i>", where <writer>
is "python" or "cpp"; after the handshake the initiator sends
b"transport from initiator" and the responder answers
b"transport from responder".
"""
import argparse
import json
import socket
import struct
import sys

from dissononce.dh.x25519.private import PrivateKey
from dissononce.extras.meta.protocol.factory import NoiseProtocolFactory

INITIATOR_TRANSPORT = b"transport from initiator"
RESPONDER_TRANSPORT = b"transport from responder"


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("connection closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def send_frame(sock, body):
    sock.sendall(struct.pack(">H", len(body)) + body)


def recv_frame(sock):
    (length,) = struct.unpack(">H", recv_exact(sock, 2))
    return recv_exact(sock, length)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--protocol", required=True)
    parser.add_argument("--role", choices=["initiator", "responder"], required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--prologue", default="")
    parser.add_argument("--static", default="")
    parser.add_argument("--psk", default="")
    args = parser.parse_args()

    protocol = NoiseProtocolFactory().get_noise_protocol(args.protocol)
    initiator = args.role == "initiator"
    static = None
    if args.static:
        static = protocol.dh.generate_keypair(PrivateKey(bytes.fromhex(args.static)))
    psks = (bytes.fromhex(args.psk),) if args.psk else None

    handshake = protocol.create_handshakestate()
    handshake.initialize(protocol.pattern, initiator, bytes.fromhex(args.prologue), s=static, psks=psks)

    sock = socket.create_connection(("127.0.0.1", args.port), timeout=30)
    sock.settimeout(30)

    sent = []
    payloads_received = []
    ciphers = None
    index = 0
    message_count = len(protocol.pattern.message_patterns)
    while ciphers is None:
        our_turn = (index % 2 == 0) == initiator
        if our_turn:
            message = bytearray()
            ciphers = handshake.write_message(b"python-msg-%d" % index, message)
            send_frame(sock, bytes(message))
            sent.append(bytes(message).hex())
        else:
            payload = bytearray()
            ciphers = handshake.read_message(recv_frame(sock), payload)
            payloads_received.append(bytes(payload).hex())
        index += 1
    if index != message_count:
        raise RuntimeError("handshake ended after %d of %d messages" % (index, message_count))

    initiator_to_responder, responder_to_initiator = ciphers
    if initiator:
        ciphertext = initiator_to_responder.encrypt_with_ad(b"", INITIATOR_TRANSPORT)
        send_frame(sock, ciphertext)
        sent.append(ciphertext.hex())
        received = responder_to_initiator.decrypt_with_ad(b"", recv_frame(sock))
    else:
        received = initiator_to_responder.decrypt_with_ad(b"", recv_frame(sock))
        ciphertext = responder_to_initiator.encrypt_with_ad(b"", RESPONDER_TRANSPORT)
        send_frame(sock, ciphertext)
        sent.append(ciphertext.hex())
    sock.close()

    rs = handshake.rs
    print(json.dumps({
        "handshake_hash": bytes(handshake.symmetricstate.get_handshake_hash()).hex(),
        # dissononce keeps the raw key of a CipherState in _key.
        "split_initiator_to_responder": bytes(initiator_to_responder._key).hex(),
        "split_responder_to_initiator": bytes(responder_to_initiator._key).hex(),
        "remote_static": rs.data.hex() if rs is not None else None,
        "local_static": static.public.data.hex() if static is not None else None,
        "payloads_received": payloads_received,
        "sent": sent,
        "transport_received": received.hex(),
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main())
