"""Checks a running webcam server byte for byte from outside the program.

Usage: webcam_check.py PORT TOKEN. The session must have no frame yet. Prints
what differed and exits 1, or exits 0 when every answer was exact.
"""
import socket
import subprocess
import sys

NOT_FOUND = b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
NO_FRAME = b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"


def ask(port, request, timeout=10.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        if request:
            s.sendall(request)
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                return got + b"<timeout>"
            if not chunk:
                return got
            got += chunk


def main():
    port, token = int(sys.argv[1]), sys.argv[2]
    failures = []

    def expect(name, got, want):
        if got != want:
            failures.append(f"{name}: got {got!r}, want {want!r}")

    target = f"/cam/{token}".encode()
    for name, request in [
        ("unknown token", b"GET /cam/" + b"0" * 32 + b".mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
        ("HEAD", b"HEAD " + target + b".mjpg HTTP/1.1\r\nHost: localhost\r\n\r\n"),
        ("POST", b"POST " + target + b".mjpg HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n"),
        ("upper-case host", b"GET " + target + b".mjpg HTTP/1.1\r\nHost: LOCALHOST\r\n\r\n"),
        ("no host", b"GET " + target + b".mjpg HTTP/1.1\r\n\r\n"),
        ("no extension", b"GET " + target + b" HTTP/1.1\r\nHost: localhost\r\n\r\n"),
    ]:
        expect(name, ask(port, request), NOT_FOUND)
    expect("image without a frame", ask(port, b"GET " + target + b".jpg HTTP/1.1\r\nHost: localhost:1\r\n\r\n"),
           NO_FRAME)
    expect("a full head without its end", ask(port, b"a" * 4096), b"")
    curl = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST",
                           f"http://127.0.0.1:{port}/cam/{token}.mjpg"], capture_output=True, text=True, timeout=20)
    expect("curl POST", curl.stdout, "404")
    curl = subprocess.run(["curl", "-s", "-I", f"http://127.0.0.1:{port}/cam/{token}.mjpg"],
                          capture_output=True, timeout=20)
    expect("curl HEAD", curl.stdout, NOT_FOUND)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
