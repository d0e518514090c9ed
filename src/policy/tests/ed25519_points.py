"""Decides for 32-byte encodings whether they decode to an Ed25519 point
(RFC 8032 section 5.1.3), with plain integer arithmetic.

stdin: one hex encoding per line; stdout: "1" or "0" per line.
"""
import sys

p = 2**255 - 19
d = (-121665 * pow(121666, -1, p)) % p

for line in sys.stdin.read().split():
    b = bytes.fromhex(line)
    n = int.from_bytes(b, "little")
    sign = n >> 255
    y = n & ((1 << 255) - 1)
    ok = y < p
    if ok:
        u = (y * y - 1) % p
        v = (d * y * y + 1) % p
        x2 = u * pow(v, -1, p) % p
        if x2 == 0:
            ok = sign == 0
        else:
            ok = pow(x2, (p - 1) // 2, p) == 1
    print("1" if ok else "0")
