"""An independent pairing peer for the tests: one Noise_XXpsk3 pairing
handshake with dissononce over a loopback TCP connection, in either role,
printed as one JSON object.

The initiator first writes the 5-byte preface (b"VHB\\x01\\x02") and the
16-byte pairing id; the responder reads and checks them. Handshake messages
are frames of a 2-byte big-endian length and the message. The responder's
hello rides in message 2, the initiator's in message 3; message 1 is empty.
"""
import argparse
import json
import os
import socket
import sys

# The framing helpers of the Noise layer's own peer.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "noise", "tests"))
from dissononce_peer import recv_exact, recv_frame, send_frame  # noqa: E402

from dissononce.dh.x25519.private import PrivateKey
from dissononce.extras.meta.protocol.factory import NoiseProtocolFactory

PROTOCOL = "Noise_XXpsk3_25519_ChaChaPoly_BLAKE2s"
PREFACE = b"VHB\x01\x02"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--role", choices=["initiator", "responder"], required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--static", required=True)
    parser.add_argument("--psk", required=True)
    parser.add_argument("--prologue", required=True)
    parser.add_argument("--id", required=True)
    parser.add_argument("--hello", required=True)
    args = parser.parse_args()

    protocol = NoiseProtocolFactory().get_noise_protocol(PROTOCOL)
    initiator = args.role == "initiator"
    static = protocol.dh.generate_keypair(PrivateKey(bytes.fromhex(args.static)))
    handshake = protocol.create_handshakestate()
    handshake.initialize(protocol.pattern, initiator, bytes.fromhex(args.prologue), s=static,
                         psks=(bytes.fromhex(args.psk),))
    hello = bytes.fromhex(args.hello)
    pairing_id = bytes.fromhex(args.id)

    sock = socket.create_connection(("127.0.0.1", args.port), timeout=30)
    sock.settimeout(30)
    result = {}
    try:
        if initiator:
            sock.sendall(PREFACE + pairing_id)
            message = bytearray()
            handshake.write_message(b"", message)
            send_frame(sock, bytes(message))
            payload = bytearray()
            handshake.read_message(recv_frame(sock), payload)
            message = bytearray()
            handshake.write_message(hello, message)
            send_frame(sock, bytes(message))
        else:
            opening = recv_exact(sock, len(PREFACE) + len(pairing_id))
            if opening != PREFACE + pairing_id:
                raise RuntimeError("unexpected opening " + opening.hex())
            handshake.read_message(recv_frame(sock), bytearray())
            message = bytearray()
            handshake.write_message(hello, message)
            send_frame(sock, bytes(message))
            payload = bytearray()
            handshake.read_message(recv_frame(sock), payload)
        result = {
            "handshake_hash": bytes(handshake.symmetricstate.get_handshake_hash()).hex(),
            "payload_received": bytes(payload).hex(),
            "remote_static": handshake.rs.data.hex(),
        }
    except Exception as error:  # the other side may stop the handshake on purpose
        result = {"error": "%s: %s" % (type(error).__name__, error)}
    finally:
        sock.close()
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
