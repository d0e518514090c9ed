#!/usr/bin/python3
"""An HTTPS server for the updater's tests, on 127.0.0.1.

  update_server.py CERT KEY DIR

Prints its port on the first line of standard output, then serves GET
requests by DIR/routes.json, read afresh for each request: a path (the
query left off) maps to
  {"status": 200, "file": "name in DIR" | "body": "text",
   "chunk": bytes written per flush, "no_length": true (no Content-Length),
   "hold": "name": the reply waits until DIR/name exists}
Unknown paths get 404. Every request line is appended to DIR/requests.log
before it is answered. Ends when its standard input closes.
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    cert, key, folder = sys.argv[1:4]

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with open(os.path.join(folder, "requests.log"), "a") as log:
                log.write(self.path + "\n")
            try:
                with open(os.path.join(folder, "routes.json")) as f:
                    routes = json.load(f)
            except (OSError, ValueError):
                routes = {}
            route = routes.get(self.path.split("?", 1)[0])
            if route is None:
                route = {"status": 404, "body": "not found"}
            hold = route.get("hold")
            if hold:
                deadline = time.monotonic() + 60
                while not os.path.exists(os.path.join(folder, hold)) and time.monotonic() < deadline:
                    time.sleep(0.02)
            if "file" in route:
                with open(os.path.join(folder, route["file"]), "rb") as f:
                    body = f.read()
            else:
                body = route.get("body", "").encode()
            status = route.get("status", 200)
            self.send_response(status)
            if route.get("no_length"):
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status == 204:
                return
            chunk = route.get("chunk") or len(body) or 1
            for i in range(0, len(body), chunk):
                self.wfile.write(body[i:i + chunk])
                self.wfile.flush()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
