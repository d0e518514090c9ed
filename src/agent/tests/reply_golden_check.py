#!/usr/bin/python3
"""Checks the reply and push golden table on its own, with Python's json,
struct and base64 modules.

Each line of the table is "<case>\t<compact JSON text>" (or "\t!<error>").
For every JSON row: the text is what json.dumps writes back for it (compact,
nothing escaped that need not be); every object's keys are in byte order; a
device id is 31 characters of the id alphabet in groups of five; a public
key is 43 URL-safe base64 characters; a float that came from a 32-bit float
is that float's exact 64-bit value. Named rows are checked for their
particular values: the widened floats, the camera frames' base64 texts
against base64.b64encode, nulls against left-out keys.
"""
import base64
import json
import re
import struct
import sys

ID = re.compile(r"^[A-HJKMNP-TV-Z0-9]{5}(-[A-HJKMNP-TV-Z0-9]{5}){4}-[A-HJKMNP-TV-Z0-9]$")
PUBLIC_KEY = re.compile(r"^[A-Za-z0-9_-]{43}$")
# Keys that hold a device id wherever they hold a text.
ID_KEYS = {"device_id", "device", "peer", "from", "by", "source_device"}
# Keys of 32-bit floats.
FLOAT32_KEYS = {"score", "accuracy_m"}
FRAME_BYTES = bytes([0xFB, 0xFF, 0xBF])


def widen(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


class Failure(Exception):
    pass


def sorted_pairs(pairs):
    keys = [k for k, _ in pairs]
    if keys != sorted(keys, key=lambda k: k.encode("utf-8")):
        raise Failure("keys not in byte order: %r" % keys)
    if len(set(keys)) != len(keys):
        raise Failure("a key twice: %r" % keys)
    return dict(pairs)


def walk(value, key=None):
    if isinstance(value, dict):
        for k, v in value.items():
            walk(v, k)
    elif isinstance(value, list):
        for v in value:
            walk(v, key)
    elif isinstance(value, str):
        if key in ID_KEYS and not ID.match(value):
            raise Failure("%s is not a device id: %r" % (key, value))
        if key == "public_key" and not PUBLIC_KEY.match(value):
            raise Failure("public_key is not 43 URL-safe characters: %r" % value)
    elif isinstance(value, float):
        if key in FLOAT32_KEYS and widen(value) != value:
            raise Failure("%s %r is not a 32-bit float's value" % (key, value))


def payload(value):
    if set(value) != {"payload", "type"}:
        raise Failure("a push has the keys %r" % sorted(value))
    return value["payload"]


def expect(cond, what):
    if not cond:
        raise Failure(what)


def check_named(name, value):
    """The particular values the Parts name for some rows."""
    if name == "search-one-device":
        expect(value["hits"][0]["score"] == widen(0.1), "score of 0.1f")
        expect(repr(widen(0.1)) == "0.10000000149011612", "0.1f widened")
        expect(value["hits"][1]["score"] is None, "a NaN score is null")
        expect(value["hits"][1]["snippet"] is None, "no snippet is null")
    if name in ("find-device", "find-device-nan-latitude"):
        expect(value["location"]["accuracy_m"] == widen(2.1), "accuracy of 2.1f")
        expect(repr(widen(2.1)) == "2.0999999046325684", "2.1f widened")
    if name == "find-device-nan-latitude":
        expect(value["location"]["lat"] is None and value["location"]["lon"] is None, "NaN and infinity as null")
    if name == "find-device-no-location":
        expect(value["location"] is None and "note" in value, "no location is null")
    if name.startswith("push-camera-frame-"):
        n = int(name.rsplit("-", 1)[1])
        p = payload(value)
        expect(p["jpeg"] == base64.b64encode(FRAME_BYTES[:n]).decode(), "jpeg of %d bytes" % n)
        expect(list(p) == ["height", "jpeg", "seq", "session", "width"], "camera frame keys")
    if name == "push-pairing-resolved":
        expect(value == {"payload": {"accepted": True, "id": 7}, "type": "pairing-resolved"}, "resolved pairing")
    if name == "push-consent-request-no-detail":
        expect(list(payload(value)) == ["capability", "id", "peer"], "no detail key")
    if name == "push-node-event-screen-locked":
        p = payload(value)
        expect(list(p) == ["by", "event", "reason"] and p["by"] is None, "screen_locked by null")
    if name == "push-node-event-session-up":
        expect(list(payload(value)) == ["device", "event", "transport"], "session_up keys")
    if name == "push-node-event-notification-no-category":
        n = payload(value)["notification"]
        expect("category" in n and n["category"] is None, "an event's notification keeps category null")
    if name == "presence-lock-none":
        expect(value is None, "no presence lock is null")
    if name.endswith("-empty") or name in ("discovered-none", "browse-empty"):
        expect(value == [], "an empty list is []")
    if name == "transfer-history":
        expect("error" not in value[0] and value[1]["error"] == "peer went away", "error left out when absent")
    if name == "transfer-history-250-files":
        expect(value[0]["file_count"] == 250 and len(value[0]["files"]) == 200, "250 files, 200 listed")
    if name == "clipboard-history":
        text, image, bare_image, html = value
        expect(set(text) == {"copied_at", "from", "kind", "text"}, "a text item has no thumbnail keys")
        expect(image["text"] is None and {"thumbnail", "width", "height"} <= set(image), "image with thumbnail")
        expect(set(bare_image) == {"copied_at", "from", "kind", "text"} and bare_image["text"] is None,
               "image without thumbnail")
        expect(html["kind"] == "html", "html item")
    if name == "pair-with":
        endpoints = value["endpoints"]
        expect(endpoints[0]["address"]["addr"] == "[fe80::1%3]:47821", "a scoped link-local address")
        expect(endpoints[1]["address"]["addr"] == "[fe80::1]:47822", "scope 0 has no percent sign")
        expect(endpoints[3]["kind"] == "web_rtc", "web_rtc with its underscore")
        expect(list(endpoints[3]["address"]) == ["room", "server", "type"], "rendezvous keys")
        relay = endpoints[4]["address"]
        expect(list(relay) == ["token", "type", "url"] and relay["token"] == "", "a relay token is blanked")
        expect(value["last_seen"] is None, "no last connection is null")
        expect(set(value["grants"]) == {"camera", "file_transfer"}, "two grants")
    if name == "get-state-devices":
        blocked, phone = value["devices"]
        expect(blocked["transport"] is None and blocked["grants"] == {}, "no session, no grants")
        expect(phone["state"] == "AUTHENTICATING", "states in upper case")
    if name == "audit-recent":
        expect(len(value[0]) == 7 and len(value[1]) == 6 and "peer" not in value[1], "peer left out when absent")
        expect(value[1]["detail"] == 3 and value[2]["detail"] is None, "details as they are")
    if name == "policy-not-enrolled":
        expect(value["team"] is None and value["errors"] == [] and len(value["policy"]) == 9, "not enrolled")
    if name == "document-preview-nothing":
        expect(value == {"image_base64": None, "image_mime": None, "text": None}, "a preview of nothing")
    if name == "my-drop":
        expect(list(value[2]["content"]) == ["kind", "path", "size"], "a file item's content")
        expect(list(value[0]["content"]) == ["kind", "text"], "a text item's content")
        expect(value[1]["from_device"] is None, "no sending device is null")
    if name == "list-printers":
        expect(len(value["recommendation"]["options"]) == 9, "all nine print options")
        expect(value["recommendation"]["options"]["paper"] is None, "no paper is null")
    if name == "push-node-event-transfer-progress-nan":
        expect(payload(value)["bytes_per_sec"] is None, "a NaN rate is null")


def main():
    rows = 0
    failures = []
    with open(sys.argv[1], encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, text = line.split("\t", 1)
            rows += 1
            if text.startswith("!"):
                continue
            try:
                value = json.loads(text, object_pairs_hook=sorted_pairs)
                if json.dumps(value, separators=(",", ":"), ensure_ascii=False) != text:
                    raise Failure("not the compact text of its value")
                walk(value)
                check_named(name, value)
            except (Failure, ValueError, KeyError, IndexError, TypeError) as e:
                failures.append("line %d (%s): %s" % (number, name, e))
    for f in failures:
        print(f)
    if failures or rows == 0:
        return 1
    print("checked %d rows" % rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
