"""AI provider stand-in for the chat client's tests: scripted replies on
127.0.0.1 over http and, given a certificate, https beside it. Prints
{"http": port, "https": port} on one line once both listen; ends when its
standard input closes.

  /usr/bin/python3 provider_server.py [--cert FILE --key FILE]

Control (same ports):
  POST /control {"routes": {"/v1/chat/completions": {"status": 200,
                 "chunks": ["data: ...\\n", ...], "stall": false}}}
      the reply of a path: the status, then each chunk written and flushed
      on its own (latin-1 code points are the bytes); with stall the
      connection is then held until the client goes. A chunk may instead be
      {"wait": "name"}: the reply goes on once the gate of that name opens
      (at most a minute). A path without a route answers 404.
  POST /control {"open": "name"}      opens a gate
  POST /control {"reset": true}       forgets routes, gates and recorded requests
  GET  /control/requests              every other request as received
"""
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

state = {"routes": {}, "requests": [], "gates": {}}
lock = threading.Lock()


def gate(name):
    with lock:
        return state["gates"].setdefault(name, threading.Event())


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def reply(self, status, data, kind="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/control/requests":
            with lock:
                data = json.dumps(state["requests"]).encode()
            return self.reply(200, data)
        self.serve(b"")

    def do_POST(self):
        data = self.body()
        if self.path == "/control":
            message = json.loads(data)
            with lock:
                if message.get("reset"):
                    state["routes"] = {}
                    state["requests"] = []
                    state["gates"] = {}
                state["routes"].update(message.get("routes", {}))
            if "open" in message:
                gate(message["open"]).set()
            return self.reply(200, b"{}")
        self.serve(data)

    def serve(self, data):
        headers = []
        for name, value in self.headers.items():
            headers += [name, value]
        with lock:
            state["requests"].append({"method": self.command, "path": self.path, "headers": headers,
                                      "body": data.decode("utf-8", "replace")})
            route = state["routes"].get(self.path)
        if route is None:
            return self.reply(404, b'{"error":"no route"}')
        self.send_response(route.get("status", 200))
        self.send_header("Content-Type", route.get("type", "text/event-stream"))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.flush()
        for chunk in route.get("chunks", []):
            if isinstance(chunk, dict):
                gate(chunk["wait"]).wait(60)
                continue
            self.wfile.write(chunk.encode("latin-1"))
            self.wfile.flush()
        if route.get("stall"):
            # Held open until the client closes its side (bounded).
            self.connection.settimeout(120)
            try:
                while self.connection.recv(1024):
                    pass
            except OSError:
                pass


def main():
    args = sys.argv[1:]
    plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    plain.daemon_threads = True
    servers = [plain]
    ports = {"http": plain.server_address[1]}
    if "--cert" in args:
        secure = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        secure.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[args.index("--cert") + 1], args[args.index("--key") + 1])
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        servers.append(secure)
        ports["https"] = secure.server_address[1]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps(ports), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
