#!/usr/bin/python3
"""Independent base64 for the codec tests: Python's own base64 and binascii.

Reads one request a line on stdin (after a leading "x", the bytes in hex) and
answers one line each:
  encode     -> "<standard padded> <url-safe unpadded>"
  decode     -> "ok <hex>" or "refused": the standard alphabet, strict mode
  urldecode  -> the same for the url-safe alphabet without padding
"""
import base64
import binascii
import string
import sys

URL_SAFE = set((string.ascii_letters + string.digits + "-_").encode())


def strict(text):
    try:
        return "ok " + binascii.a2b_base64(text, strict_mode=True).hex()
    except (binascii.Error, ValueError):
        return "refused"


def main():
    mode = sys.argv[1]
    out = []
    for line in sys.stdin:
        data = bytes.fromhex(line.strip()[1:])
        if mode == "encode":
            out.append(base64.b64encode(data).decode() + " " + base64.urlsafe_b64encode(data).decode().rstrip("="))
        elif mode == "decode":
            out.append(strict(data) if data else "ok ")
        elif mode == "urldecode":
            if not data:
                out.append("ok ")
            elif any(b not in URL_SAFE for b in data):
                out.append("refused")
            else:
                std = data.translate(bytes.maketrans(b"-_", b"+/"))
                out.append(strict(std + b"=" * (-len(std) % 4)))
        else:
            sys.exit("unknown mode " + mode)
    sys.stdout.write("\n".join(out) + "\n")


main()
