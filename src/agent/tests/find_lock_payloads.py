# Answers to find and lock requests as another implementation would write
# them: one hex line per case, in the order the test lists them.
import math
import struct
import sys

import cbor2


def f16(x):
    return b"\xf9" + struct.pack(">e", x)


def f32(x):
    return b"\xfa" + struct.pack(">f", x)


def f64(x):
    return b"\xfb" + struct.pack(">d", x)


def key(k):
    return cbor2.dumps(k)


def location(lat, lon, acc, at=7):
    return b"\xa4" + key("lat") + lat + key("lon") + lon + key("accuracy_m") + acc + key("at") + cbor2.dumps(at)


def find_result(loc):
    return b"\xa3" + key("rang") + cbor2.dumps(True) + key("location") + loc + key("note") + cbor2.dumps(None)


cases = [
    cbor2.dumps({"rang": True, "location": {"lat": 1.5, "lon": -2.25, "accuracy_m": 3.5, "at": 9}, "note": "hi"}),
    cbor2.dumps({"rang": False}),
    cbor2.dumps({"rang": False, "location": None, "note": None}),
    cbor2.dumps({"rang": True, "location": {"lat": 1.5, "lon": 2.5, "at": 9}}),
    cbor2.dumps({"rang": 1}),
    cbor2.dumps({"extra": [1, 2], "rang": True, "location": {"lat": 0.5, "lon": 0.5, "accuracy_m": 1.0, "at": 1,
                                                           "alt": 3}, "more": {"x": 1}}),
    find_result(location(f16(1.5), f16(-2.0), f16(4.0))),
    find_result(location(f32(1.5), f32(-2.0), f32(4.0))),
    find_result(location(f64(1.5), f64(-2.0), f64(4.0))),
    find_result(location(f64(math.nan), f32(math.inf), f16(math.nan))),
    b"\xa2" + key("rang") + cbor2.dumps(True) + key("rang") + cbor2.dumps(False),
    cbor2.dumps({"locked": False, "note": "busy"}),
    cbor2.dumps({"note": None, "locked": True, "why": "x"}),
    cbor2.dumps({"locked": 1}),
]
for c in cases:
    sys.stdout.write(c.hex() + "\n")
