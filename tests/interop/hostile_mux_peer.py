#!/usr/bin/python3
"""A hostile multiplexer peer over TCP.

    hostile_mux_peer.py <port> <case>

Connects to 127.0.0.1:<port>, exchanges the 8-byte connection preface, then
plays one case: raw multiplexer frames that break (or just test) the rules of
the frame format and the connection loops. It then reads until the other side
ends the pipe and prints one JSON line: whether the preface came back, how
many OPEN frames arrived, every other frame received as [type, id, length],
and how the pipe ended ("eof", "reset" or "timeout").
"""
import json
import socket
import struct
import sys

PREFACE = b"VHBMUX1\n"
DATA, OPEN, FIN, RESET, WINDOW, CLOSE = range(6)
MAX_PAYLOAD = 16384
INITIAL_WINDOW = 524288


def frame(kind, stream_id, payload=b""):
    return struct.pack(">BII", kind, stream_id, len(payload)) + payload


def header(kind, stream_id, length):
    return struct.pack(">BII", kind, stream_id, length)


def u32(value):
    return struct.pack(">I", value)


def full_window(stream_id, extra=b""):
    chunks = [frame(DATA, stream_id, bytes(MAX_PAYLOAD)) for _ in range(INITIAL_WINDOW // MAX_PAYLOAD)]
    return b"".join(chunks) + (frame(DATA, stream_id, extra) if extra else b"")


# Each case is a list of steps: ("send", bytes), ("shutdown",) to end our
# sending side, ("await_opens", n) to wait for n OPEN frames from the other side.
CASES = {
    "frame-too-large": [("send", header(DATA, 1, MAX_PAYLOAD + 1))],
    "largest-frame": [("send", frame(OPEN, 1) + frame(DATA, 1, bytes(MAX_PAYLOAD)) + frame(CLOSE, 0, b"fine"))],
    "open-own-parity": [("send", frame(OPEN, 2))],
    "open-live-id": [("send", frame(OPEN, 1) + frame(OPEN, 1))],
    "flow-control": [("send", frame(OPEN, 3) + full_window(3, b"x"))],
    "window-used-exactly": [("send", frame(OPEN, 3) + full_window(3) + frame(CLOSE, 0, b"fine"))],
    "window-short": [("send", frame(WINDOW, 9, b"\0\0\1"))],
    "window-long-on-live-stream": [("send", frame(OPEN, 1) + frame(WINDOW, 1, b"\0\0\0\1\0"))],
    "credit-overflow": [("send", frame(OPEN, 1) + frame(WINDOW, 1, u32(0xFFFFFFFF - INITIAL_WINDOW + 1)))],
    "credit-to-ceiling": [("send", frame(OPEN, 1) + frame(WINDOW, 1, u32(0xFFFFFFFF - INITIAL_WINDOW))
                           + frame(WINDOW, 1, u32(0)) + frame(CLOSE, 0, b"fine"))],
    "unknown-type-6": [("send", header(6, 0, 0))],
    "unknown-type-255": [("send", header(255, 7, 0))],
    "close": [("send", frame(CLOSE, 0, b"bye"))],
    "close-empty": [("send", frame(CLOSE, 0))],
    "close-invalid-utf8": [("send", frame(CLOSE, 0, b"a\xffb"))],
    "pipe-closed": [("send", frame(OPEN, 1)), ("shutdown",)],
    "pipe-closed-mid-frame": [("send", header(OPEN, 1, 0)[:5]), ("shutdown",)],
    "tolerated": [("send", frame(DATA, 41, b"ab") + frame(FIN, 41) + frame(RESET, 41) + frame(WINDOW, 41, u32(5))
                   + frame(OPEN, 1, b"junk") + frame(FIN, 1, b"junk") + frame(RESET, 1, b"junk")
                   + frame(DATA, 1, b"late") + frame(CLOSE, 0, b"done"))],
    "accept-queue-full": [("send", b"".join(frame(OPEN, 2 * i + 1) for i in range(65))),
                          ("await_frames", 1), ("send", frame(CLOSE, 0, b"done"))],
    "too-many-streams": [("await_opens", 1000), ("send", b"".join(frame(OPEN, 2 * i + 1) for i in range(25)))],
    # Before any session handshake: the first stream's window filled with
    # one-byte frames, then 64 more streams that each send a byte; each of
    # those is reset.
    "unauthenticated-flood": [("send", frame(OPEN, 1) + frame(DATA, 1, b"s") * INITIAL_WINDOW
                               + b"".join(frame(OPEN, 2 * i + 3) + frame(DATA, 2 * i + 3, b"x") for i in range(64))),
                              ("await_frames", 64), ("send", frame(CLOSE, 0, b"done"))],
}


class Observer:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.opens = 0
        self.frames = []
        self.end = None

    def read_more(self):
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            self.end = "timeout"
            return False
        except ConnectionResetError:
            self.end = "reset"
            return False
        if not chunk:
            self.end = "eof"
            return False
        self.buffer += chunk
        while len(self.buffer) >= 9:
            kind, stream_id, length = struct.unpack(">BII", self.buffer[:9])
            if len(self.buffer) < 9 + length:
                break
            self.buffer = self.buffer[9 + length:]
            if kind == OPEN:
                self.opens += 1
            else:
                self.frames.append([kind, stream_id, length])
        return True

    def read_until(self, done):
        while not done() and self.end is None:
            self.read_more()


def main():
    port, case = int(sys.argv[1]), sys.argv[2]
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    sock.sendall(PREFACE)
    preface = b""
    while len(preface) < len(PREFACE):
        chunk = sock.recv(len(PREFACE) - len(preface))
        if not chunk:
            break
        preface += chunk
    observer = Observer(sock)
    send_error = None
    for step in CASES[case]:
        if step[0] == "send":
            try:
                sock.sendall(step[1])
            except OSError as e:
                send_error = str(e)
        elif step[0] == "shutdown":
            sock.shutdown(socket.SHUT_WR)
        elif step[0] == "await_opens":
            observer.read_until(lambda n=step[1]: observer.opens >= n)
        elif step[0] == "await_frames":
            observer.read_until(lambda n=step[1]: len(observer.frames) >= n)
    observer.read_until(lambda: False)
    print(json.dumps({
        "preface": preface == PREFACE,
        "opens": observer.opens,
        "frames": observer.frames,
        "end": observer.end,
        "send_error": send_error,
    }))


if __name__ == "__main__":
    main()
