#!/usr/bin/python3
"""The CBOR peer of the codec tests, on Debian's cbor2.

  reencode          each stdin line "x<hex>": decode with cbor2, answer
                    "<hex of cbor2.dumps(value)> <typed JSON view>"
  floats            each stdin line the 16 hex digits of a double's bits: answer
                    the hex of cbor2's canonical (shortest) encoding of that value
  write SEED COUNT  make COUNT random `Sample` records of our own and answer one
                    line each: "<hex in an unusual encoding> <hex of cbor2.dumps>"

The unusual encodings are everything a reader must take besides the shortest
definite form: indefinite lengths, chunked strings, wider heads than needed,
bignums, tags, keys in any order and as byte strings, unknown keys with any
value, undefined for none, absent optionals and defaulted fields, byte strings
as arrays of numbers, repeated keys in collection maps (the later one wins).
"""
import io
import json
import random
import struct
import sys

import cbor2

WEATHER = ["sunny", "cloudy", "light_rain", "snow", "fog"]
RETRIES_DEFAULT = 3

# ---- reencode ----------------------------------------------------------------


def view(v):
    """The value with its CBOR types kept: byte strings and tags are marked."""
    if isinstance(v, bool) or v is None or isinstance(v, (int, str)):
        return v
    if isinstance(v, bytes):
        return {"$bytes": v.hex()}
    if isinstance(v, list):
        return [view(x) for x in v]
    if isinstance(v, dict):
        out = {}
        for k, x in v.items():
            if not isinstance(k, str):
                raise ValueError("a key that is not text: %r" % (k,))
            out[k] = view(x)
        return out
    if isinstance(v, cbor2.CBORTag):
        return {"$tag": v.tag, "value": view(v.value)}
    if isinstance(v, cbor2.CBORSimpleValue):
        return {"$simple": v.value}
    raise ValueError("unexpected value %r" % (v,))


def reencode():
    out = []
    for line in sys.stdin:
        data = bytes.fromhex(line.strip()[1:])
        value = cbor2.loads(data)
        out.append(cbor2.dumps(value).hex() + " " + json.dumps(view(value), separators=(",", ":")))
    sys.stdout.write("\n".join(out) + "\n")


def floats():
    # cbor2's Python encoder: its C encoder (cbor2.dumps) writes the halves
    # from 32768 to 65504 as singles, which is not the shortest form.
    from cbor2.encoder import CBOREncoder

    out = []
    for line in sys.stdin:
        (value,) = struct.unpack(">d", bytes.fromhex(line.strip()))
        encoded = io.BytesIO()
        CBOREncoder(encoded, canonical=True).encode(value)
        out.append(encoded.getvalue().hex())
    sys.stdout.write("\n".join(out) + "\n")


# ---- random records --------------------------------------------------------

TEXT_POOL = list("abcxyz AZ09\"\\/\n\t\x00\x1f\x7f") + [
    "é", "ß", "ñ", "Ω", "ж", "中", "文", "😀", "\ufffd", "\u2028", "\U0010ffff"]


def rand_uint(rng, bits):
    top = (1 << bits) - 1
    choice = rng.randrange(7)
    if choice == 0:
        return rng.choice([0, 23, 24, 255, 256, 65535, 65536, (1 << 32) - 1, 1 << 32, (1 << 64) - 1]) & top
    limit = [24, 256, 1 << 16, 1 << 32, 1 << 64, 1 << 64][choice - 1]
    return rng.randrange(min(limit, top + 1))


def rand_sint(rng, bits):
    lo, hi = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    if rng.randrange(4) == 0:
        return rng.choice([v for v in (lo, hi, -1, 0, -24, -25, -256, -257, -65537) if lo <= v <= hi])
    v = rand_uint(rng, bits - 1)
    return v if rng.randrange(2) else -1 - v


def rand_text(rng, most=40):
    return "".join(rng.choice(TEXT_POOL) for _ in range(rng.randrange(most + 1)))


def rand_bytes(rng, most):
    return bytes(rng.randrange(256) for _ in range(rng.randrange(most + 1)))


def maybe(rng, make):
    return None if rng.randrange(3) == 0 else make()


def rand_reading(rng):
    return {
        "station": rand_text(rng, 12),
        "celsius": maybe(rng, lambda: rand_sint(rng, 32)),
        "calibrated": rng.randrange(2) == 1,
    }


def rand_sample(rng):
    """A `Sample` as cbor2 writes it: fields in declared order, collection maps sorted."""
    by_station = {rand_text(rng, 6): rand_reading(rng) for _ in range(rng.randrange(5))}
    history = {w: [rand_sint(rng, 64) for _ in range(rng.randrange(4))] for w in WEATHER if rng.randrange(2)}
    s = {
        "u8": rand_uint(rng, 8),
        "u16": rand_uint(rng, 16),
        "u32": rand_uint(rng, 32),
        "u64": rand_uint(rng, 64),
        "i8": rand_sint(rng, 8),
        "i16": rand_sint(rng, 16),
        "i32": rand_sint(rng, 32),
        "i64": rand_sint(rng, 64),
        "text": rand_text(rng, rng.choice([5, 40, 300])),
        "blob": rand_bytes(rng, rng.choice([5, 40, 300])),
        "weather": rng.choice(WEATHER),
        "forecast": maybe(rng, lambda: rng.choice(WEATHER)),
        "note": maybe(rng, lambda: rand_text(rng, 10)),
        "seen": maybe(rng, lambda: rand_uint(rng, 64)),
        "readings": [rand_reading(rng) for _ in range(rng.choice([0, 2, 30]))],
        "by_station": dict(sorted(by_station.items(), key=lambda kv: kv[0].encode())),
        "history": history,  # WEATHER order is the enumeration's order
        "grid": [[rand_uint(rng, 16) for _ in range(rng.randrange(4))] for _ in range(rng.randrange(4))],
        "latest": maybe(rng, lambda: rand_reading(rng)),
        "retries": RETRIES_DEFAULT if rng.randrange(3) == 0 else rand_uint(rng, 32),
    }
    if s["note"] is None:
        del s["note"]  # written only when present
    return s


# ---- the unusual writer ----------------------------------------------------


class Odd:
    def __init__(self, rng):
        self.rng = rng
        self.out = bytearray()

    def head(self, major, n, shortest=False):
        """A head of the given major type, often wider than it needs to be."""
        need = 0 if n < 24 else 1 if n < 1 << 8 else 2 if n < 1 << 16 else 4 if n < 1 << 32 else 8
        widths = [w for w in (0, 1, 2, 4, 8) if w >= need and (w > 0 or n < 24)]
        width = need if shortest or self.rng.randrange(2) else self.rng.choice(widths)
        info = {0: n, 1: 24, 2: 25, 4: 26, 8: 27}[width]
        self.out.append(major << 5 | info)
        if width:
            self.out += n.to_bytes(width, "big")

    def tags(self):
        while self.rng.randrange(6) == 0:
            self.head(6, self.rng.choice([21, 22, 23, 33, 1000, 55799, 1 << 40]))

    def uint(self, v):
        self.tags()
        if self.rng.randrange(5) == 0:
            self.bignum(2, v)
        else:
            self.head(0, v)

    def sint(self, v):
        if v >= 0:
            return self.uint(v)
        self.tags()
        if self.rng.randrange(5) == 0:
            self.bignum(3, -1 - v)
        else:
            self.head(1, -1 - v)

    def bignum(self, tag, magnitude):
        raw = magnitude.to_bytes((magnitude.bit_length() + 7) // 8, "big")
        raw = b"\x00" * self.rng.randrange(3) + raw  # leading zeros do not count
        self.head(6, tag)
        self.string(2, raw)

    def string(self, major, raw, chunk_points=None):
        if self.rng.randrange(3):
            self.head(major, len(raw))
            self.out += raw
            return
        # Indefinite: chunks split at the given boundaries (text stays whole characters).
        points = chunk_points if chunk_points is not None else list(range(len(raw) + 1))
        cuts = sorted(set([0, len(raw)] + [self.rng.choice(points) for _ in range(self.rng.randrange(4))]))
        self.out.append(major << 5 | 31)
        for a, b in zip(cuts, cuts[1:]):
            self.head(major, b - a)
            self.out += raw[a:b]
            if self.rng.randrange(4) == 0:
                self.head(major, 0)  # empty chunks are allowed
        self.out.append(0xFF)

    def text(self, s, definite=False):
        self.tags()
        raw = s.encode()
        if definite:
            self.head(3, len(raw))
            self.out += raw
            return
        points, at = [0], 0
        for ch in s:
            at += len(ch.encode())
            points.append(at)
        self.string(3, raw, points)

    def bytes_(self, b):
        self.tags()
        if self.rng.randrange(4) == 0:  # an array of small numbers reads as bytes too
            self.container(4, [lambda x=x: self.uint(x) for x in b])
        else:
            self.string(2, b)

    def none(self):
        self.tags()
        self.out.append(0xF6 if self.rng.randrange(2) else 0xF7)

    def container(self, major, writers, pairs=1):
        """An array (writers of elements) or map (writers of key and value, in turn)."""
        if self.rng.randrange(3):
            self.head(major, len(writers) // pairs)
            for w in writers:
                w()
        else:
            self.out.append(major << 5 | 31)
            for w in writers:
                w()
            self.out.append(0xFF)

    def junk(self, depth=0):
        """Any well-formed item, for the values of unknown keys."""
        r = self.rng
        kind = r.randrange(12 if depth < 3 else 8)
        if kind == 0:
            self.uint(rand_uint(r, 64))
        elif kind == 1:
            self.sint(-1 - rand_uint(r, 63))
        elif kind == 2:
            self.out += r.choice([b"\xf4", b"\xf5", b"\xf6", b"\xf7"])
        elif kind == 3:
            self.out += b"\xf9" + struct.pack(">e", r.choice([0.5, -2.0, float("inf")]))
        elif kind == 4:
            self.out += b"\xfa" + struct.pack(">f", r.uniform(-1e9, 1e9))
        elif kind == 5:
            self.out += b"\xfb" + struct.pack(">d", r.choice([r.uniform(-1, 1), float("nan")]))
        elif kind == 6:
            self.text(rand_text(r, 8))
        elif kind == 7:
            self.string(2, rand_bytes(r, 8))
        elif kind in (8, 9):
            self.container(4, [lambda: self.junk(depth + 1) for _ in range(r.randrange(4))])
        else:
            writers = []
            for _ in range(r.randrange(3)):
                writers.append(lambda: self.junk(depth + 1))  # keys of any type
                writers.append(lambda: self.junk(depth + 1))
            self.container(5, writers, 2)

    def record(self, entries):
        """A record: entries (key, writer) shuffled, keys as text or bytes, unknown keys added."""
        entries = list(entries)
        for _ in range(self.rng.choice([0, 0, 1, 3])):
            name = self.rng.choice(["x", "extra", "U8", "station_", "é"])
            entries.append((name, lambda: self.junk()))
        self.rng.shuffle(entries)
        writers = []
        for key, write in entries:
            def write_key(key=key):
                self.tags()
                raw = key.encode()
                self.head(2 if self.rng.randrange(4) == 0 else 3, len(raw))
                self.out += raw
            writers += [write_key, write]
        self.container(5, writers, 2)

    def optional(self, key, value, write):
        """An optional field: written, null or undefined, or left out when none."""
        if value is not None:
            return [(key, lambda: write(value))]
        return [] if self.rng.randrange(2) else [(key, self.none)]

    def reading(self, r):
        self.tags()
        self.record([("station", lambda: self.text(r["station"]))]
                    + self.optional("celsius", r["celsius"], self.sint)
                    + [("calibrated", lambda: self.out.append(0xF5 if r["calibrated"] else 0xF4))])

    def enum(self, name):
        self.text(name, definite=True)  # names are read whole, never chunked

    def collection(self, entries, write_key, write_value, spare_value):
        writers = []
        for k, v in entries:
            if self.rng.randrange(6) == 0:  # a repeated key: the later value wins
                writers += [lambda k=k: write_key(k), spare_value]
            writers += [lambda k=k: write_key(k), lambda v=v: write_value(v)]
        self.container(5, writers, 2)

    def sample(self, s):
        ints = lambda v: (lambda: self.uint(v))  # noqa: E731
        sints = lambda v: (lambda: self.sint(v))  # noqa: E731
        e = [("u8", ints(s["u8"])), ("u16", ints(s["u16"])), ("u32", ints(s["u32"])), ("u64", ints(s["u64"])),
             ("i8", sints(s["i8"])), ("i16", sints(s["i16"])), ("i32", sints(s["i32"])), ("i64", sints(s["i64"])),
             ("text", lambda: self.text(s["text"])), ("blob", lambda: self.bytes_(s["blob"])),
             ("weather", lambda: self.enum(s["weather"]))]
        e += self.optional("forecast", s["forecast"], self.enum)
        e += self.optional("note", s.get("note"), self.text)
        e += self.optional("seen", s["seen"], self.uint)
        e.append(("readings", lambda: self.container(4, [lambda r=r: self.reading(r) for r in s["readings"]])))
        e.append(("by_station", lambda: self.collection(s["by_station"].items(), self.text, self.reading,
                                                        lambda: self.reading(rand_reading(self.rng)))))
        e.append(("history", lambda: self.collection(
            s["history"].items(), self.enum,
            lambda v: self.container(4, [lambda x=x: self.sint(x) for x in v]),
            lambda: self.container(4, [lambda: self.sint(7)]))))
        e.append(("grid", lambda: self.container(4, [
            lambda row=row: self.container(4, [lambda x=x: self.uint(x) for x in row]) for row in s["grid"]])))
        e += self.optional("latest", s["latest"], self.reading)
        if s["retries"] != RETRIES_DEFAULT or self.rng.randrange(2):
            e.append(("retries", ints(s["retries"])))
        self.tags()
        self.record(e)


def write(seed, count):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        s = rand_sample(rng)
        odd = Odd(rng)
        odd.sample(s)
        cbor2.loads(bytes(odd.out))  # the independent reader finds it well formed
        out.append(bytes(odd.out).hex() + " " + cbor2.dumps(s).hex())
    sys.stdout.write("\n".join(out) + "\n")


def main():
    if sys.argv[1] == "reencode":
        reencode()
    elif sys.argv[1] == "floats":
        floats()
    elif sys.argv[1] == "write":
        write(int(sys.argv[2]), int(sys.argv[3]))
    else:
        sys.exit("unknown mode " + sys.argv[1])


main()
