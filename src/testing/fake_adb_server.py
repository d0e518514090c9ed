#!/usr/bin/python3
"""A stand-in adb server for tests: it speaks the host side of adb's
protocol well enough for the real adb client, on 127.0.0.1 and a port the
system picks.

    fake_adb_server.py LOG

Prints {"port": P} once it listens. Every request it gets is appended to LOG,
one per line. The test steers it with JSON lines on standard input, each
answered by one JSON line on standard output:

    {"cmd": "devices", "list": [["S1", "device", "model:Pixel_7"], ...]}
        the attached devices ("devices -l" and which serials exist)
    {"cmd": "frame", "payload": "S1\\tdevice\\n"}
        one frame to every open "track-devices" connection: {"tracks": N}
    {"cmd": "end_tracks"}       closes every "track-devices" connection
    {"cmd": "far", "serial": "S1", "port": P}
        where the forwards of S1 lead (the phone's listener)
    {"cmd": "phone_port", "serial": "S1", "remote": "tcp:47823"}
        opens the phone's side of a reverse rule: {"port": Q}, each
        connection to Q being relayed to the rule's host port ({"port": 0}
        when there is no such rule)
    {"cmd": "rules"}            {"forwards": [...], "reverses": [...]}

End of input ends it.
"""

import json
import socket
import sys
import threading

LOCK = threading.Lock()
DEVICES = []  # [serial, state, extra]
TRACKS = []  # open track-devices connections
FAR = {}  # serial -> port
FORWARDS = {}  # (serial, local) -> (remote, listener)
REVERSES = {}  # (serial, remote) -> local


def log_request(path, text):
    with LOCK:
        with open(path, "a", encoding="utf-8") as f:
            f.write(text + "\n")


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_request(conn):
    head = read_exact(conn, 4)
    if head is None:
        return None
    body = read_exact(conn, int(head.decode("ascii"), 16))
    return None if body is None else body.decode("utf-8")


def lp(text):
    data = text.encode("utf-8")
    return b"%04x" % len(data) + data


def okay(conn, payload=None):
    conn.sendall(b"OKAY" + (lp(payload) if payload is not None else b""))


def fail(conn, message):
    conn.sendall(b"FAIL" + lp(message))


def device_state(serial):
    with LOCK:
        for s, state, _ in DEVICES:
            if s == serial:
                return state
    return None


def relay(a, b):
    def pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    for src, dst in ((a, b), (b, a)):
        threading.Thread(target=pump, args=(src, dst), daemon=True).start()


def listen_and_relay(port, target):
    """A listener on 127.0.0.1:port whose connections go to target() (a port or None)."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)

    def serve():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            to = target()
            if to is None:
                conn.close()
                continue
            try:
                far = socket.create_connection(("127.0.0.1", to))
            except OSError:
                conn.close()
                continue
            relay(conn, far)

    threading.Thread(target=serve, daemon=True).start()
    return server


def tcp_port(spec):
    return int(spec[4:]) if spec.startswith("tcp:") else None


def add_forward(serial, local, remote):
    """The host port of the new rule, or None when it cannot listen there."""
    port = tcp_port(local)
    try:
        listener = listen_and_relay(port, lambda: FAR.get(serial))
    except OSError:
        return None
    bound = listener.getsockname()[1]
    with LOCK:
        FORWARDS[(serial, "tcp:%d" % bound)] = (remote, listener)
    return bound


def remove_forward(serial, local):
    with LOCK:
        rule = FORWARDS.pop((serial, local), None)
    if rule is None:
        return False
    rule[1].close()
    return True


def port_reply(local, bound):
    # adb prints the port only for "tcp:0"
    return "%d" % bound if local == "tcp:0" else None


def rule_service(conn, rest, install, remove):
    """forward:A;B and killforward:A, answered after the transport's OKAY:
    install(A, B) gives the port to report (None: it failed), remove(A)
    whether there was such a rule."""
    if rest.startswith("forward:"):
        spec = rest[len("forward:"):]
        if spec.startswith("norebind:"):
            spec = spec[len("norebind:"):]
        first, second = spec.split(";", 1)
        bound = install(first, second)
        if bound is None:
            fail(conn, "cannot bind listener: Address already in use")
            return
        okay(conn)
        okay(conn, port_reply(first, bound))
    elif rest.startswith("killforward:"):
        spec = rest[len("killforward:"):]
        if remove(spec):
            okay(conn)
            okay(conn)
        else:
            fail(conn, "listener '%s' not found" % spec)
    else:
        fail(conn, "unknown service")


def forward_service(conn, serial, rest):
    rule_service(conn, rest, lambda local, remote: add_forward(serial, local, remote),
                 lambda local: remove_forward(serial, local))


def reverse_service(conn, serial, rest):
    def install(remote, local):
        with LOCK:
            REVERSES[(serial, remote)] = local
        return tcp_port(remote)

    def remove(remote):
        with LOCK:
            return REVERSES.pop((serial, remote), None) is not None

    rule_service(conn, rest, install, remove)


def listing():
    with LOCK:
        rows = list(DEVICES)
    return "".join("%-22s %s %s\n" % (s, state, extra) for s, state, extra in rows)


def handle(conn, log):
    try:
        serial = None
        while True:
            request = read_request(conn)
            if request is None:
                return
            # A tracker is logged only once it is counted, so a test that saw
            # the request can send it a frame at once.
            if request != "host:track-devices":
                log_request(log, request)
            if request == "host:version":
                okay(conn, "0029")
                return
            if request == "host:kill":
                okay(conn)
                return
            if request in ("host:devices", "host:devices-l"):
                okay(conn, listing())
                return
            if request == "host:track-devices":
                okay(conn)
                with LOCK:
                    TRACKS.append(conn)
                log_request(log, request)
                # Open until the client goes (or end_tracks): then no longer counted.
                try:
                    while conn.recv(1024):
                        pass
                finally:
                    with LOCK:
                        if conn in TRACKS:
                            TRACKS.remove(conn)
                return
            if request.startswith("host:tport:serial:"):
                wanted = request[len("host:tport:serial:"):]
                state = device_state(wanted)
                if state is None:
                    fail(conn, "device '%s' not found" % wanted)
                    return
                if state != "device":
                    fail(conn, "device %s" % state)
                    return
                conn.sendall(b"OKAY" + (1).to_bytes(8, "little"))
                serial = wanted
                continue
            if request.startswith("host-serial:"):
                rest = request[len("host-serial:"):]
                wanted, rest = rest.split(":", 1)
                if device_state(wanted) != "device":
                    fail(conn, "device '%s' not found" % wanted)
                    return
                forward_service(conn, wanted, rest)
                return
            if request.startswith("host:") and serial is not None:
                forward_service(conn, serial, request[len("host:"):])
                return
            if request.startswith("reverse:") and serial is not None:
                reverse_service(conn, serial, request[len("reverse:"):])
                return
            fail(conn, "unknown host service")
            return
    except (OSError, ValueError):
        pass
    finally:
        conn.close()


def serve(server, log):
    while True:
        try:
            conn, _ = server.accept()
        except OSError:
            return
        threading.Thread(target=handle, args=(conn, log), daemon=True).start()


def control(message):
    cmd = message.get("cmd")
    if cmd == "devices":
        with LOCK:
            DEVICES[:] = [list(d) + [""] * (3 - len(d)) for d in message["list"]]
        return {"ok": True}
    if cmd == "frame":
        data = lp(message["payload"])
        with LOCK:
            tracks = list(TRACKS)
        for conn in tracks:
            try:
                conn.sendall(data)
            except OSError:
                pass
        return {"ok": True, "tracks": len(tracks)}
    if cmd == "end_tracks":
        with LOCK:
            tracks = list(TRACKS)
            TRACKS.clear()
        for conn in tracks:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()
        return {"ok": True, "tracks": len(tracks)}
    if cmd == "far":
        FAR[message["serial"]] = message["port"]
        return {"ok": True}
    if cmd == "phone_port":
        key = (message["serial"], message["remote"])
        with LOCK:
            if key not in REVERSES:
                return {"port": 0}

        def target():
            with LOCK:
                local = REVERSES.get(key)
            return tcp_port(local) if local else None

        listener = listen_and_relay(0, target)
        return {"port": listener.getsockname()[1]}
    if cmd == "rules":
        with LOCK:
            forwards = sorted([s, l, r] for (s, l), (r, _) in FORWARDS.items())
            reverses = sorted([s, r, l] for (s, r), l in REVERSES.items())
        return {"forwards": forwards, "reverses": reverses}
    return {"error": "unknown command"}


def main():
    log = sys.argv[1]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    threading.Thread(target=serve, args=(server, log), daemon=True).start()
    print(json.dumps({"port": server.getsockname()[1]}), flush=True)
    for line in sys.stdin:
        if line.strip():
            print(json.dumps(control(json.loads(line))), flush=True)


if __name__ == "__main__":
    main()
