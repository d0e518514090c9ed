#!/usr/bin/python3
"""A phone in the real window: a phone-typed agent (tests/interop/phone_host,
its camera GStreamer's test source) paired with the window. Its camera card
shows live pictures that change, a webcam address that ffprobe reads as an
MJPEG stream, and Stop ends the camera there; its notification shows on the
notifications page once allowed there, and a reply from the page reaches it;
its link makes an activity row; a script and a note it drops into Ra Ruda
show there, and Open on the script shows its folder and never runs it.

One window and one phone for every case, in this order.

  ui_window_phone_test.py IPC_CLIENT_PY PHONE_HOST
"""
import base64
import io
import json
import os
import subprocess
import sys
import time

from window_harness import (PairedWindow, Display, button, check, finish, fresh_env, nav, record_opener, recorded,
                            wait_for)

IPC_CLIENT = os.path.abspath(sys.argv[1])
PHONE_HOST = os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.dirname(IPC_CLIENT))
import ipc_client as ipc  # noqa: E402

PICTURE = "document.querySelector('img.camera-picture')"


def subscribed(env):
    """A connection to the agent of `env` that receives its pushes."""
    home = env["VHB_HOME"]
    r = ipc.Requests(ipc.connect(ipc.socket_path(home, env["XDG_RUNTIME_DIR"]), ipc.token_of(home)))
    r.call("subscribe")
    return r


def node_event(name, **fields):
    """A push filter for the node event `name` whose payload has `fields`."""
    def accept(p):
        payload = p.get("payload", {})
        return p["type"] == "node-event" and payload.get("event") == name and \
            all(payload.get(k) == v for k, v in fields.items())
    return accept


def jpeg_of(src):
    """The picture of a data:image/jpeg URL, or None."""
    from PIL import Image
    prefix = "data:image/jpeg;base64,"
    if not src or not src.startswith(prefix):
        return None
    data = base64.b64decode(src[len(prefix):])
    if data[:2] != b"\xff\xd8":
        return None
    image = Image.open(io.BytesIO(data))
    image.load()
    return image


def case_camera(p, phone):
    """Request camera on the phone's page, approved on the phone: the card
    shows pictures that change, its webcam address streams MJPEG, and Stop
    ends the camera on the phone."""
    w = p.window
    granted = p.peer_call("set_grant", {"device": p.id, "cap": "camera", "grant": "allow"})
    check("camera: the phone lets this PC use its camera", "ok" in granted, granted)
    w.run("document.querySelector('.nav-item.device').click();")
    request = button("Request camera")
    check("camera: the phone's page offers its camera", w.wait_for(request, 20))
    w.run("%s.click();" % request)
    asked = phone.push(lambda x: x["type"] == "consent-request" and x["payload"]["capability"] == "camera", 30)
    check("camera: the phone asks its user", asked is not None, phone.pushes)
    if asked is None:
        return
    phone.call("respond_consent", {"id": asked["payload"]["id"], "accept": True})
    check("camera: the phone's camera is on",
          phone.push(node_event("camera_active", **{"from": p.id, "active": True}), 30) is not None)
    check("camera: a picture shows", w.wait_for("%s?.complete && %s.naturalWidth > 0" % (PICTURE, PICTURE), 30))
    first = w.run("return %s.src;" % PICTURE)
    later = wait_for(lambda: (lambda s: s if s != first else None)(w.run("return %s?.src;" % PICTURE)), 30)
    a, b = jpeg_of(first), jpeg_of(later)
    check("camera: two pictures are JPEG images of the test source's size",
          a is not None and b is not None and a.size == b.size == (320, 240), (a and a.size, b and b.size))
    if a is not None and b is not None:
        from PIL import ImageChops
        check("camera: the picture changes (the ball moves)",
              ImageChops.difference(a.convert("RGB"), b.convert("RGB")).getbbox() is not None)

    w.run("%s.click();" % button("Use as webcam in other apps"))
    shown = "document.querySelector('.webcam-url code')"
    check("camera: the webcam address shows", w.wait_for("%s?.textContent.startsWith('http://127.0.0.1:')" % shown, 30))
    url = w.run("return %s?.textContent;" % shown) or ""
    w.run("document.querySelector('.camera-card').scrollIntoView();")
    w.screenshot("ui_phone_camera.png")
    # A video tool reads the address: the first frames tell it what it sees.
    probe = subprocess.run(["ffprobe", "-v", "error", "-probesize", "100000", "-analyzeduration", "0",
                            "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", url],
                           capture_output=True, text=True, timeout=60)
    check("camera: ffprobe sees an MJPEG stream of 320x240 at the address",
          probe.stdout.strip() == "mjpeg,320,240", (url, probe.stdout, probe.stderr))

    w.run("%s.click();" % button("Stop"))
    check("camera: Stop ends the camera on the phone",
          phone.push(node_event("camera_active", **{"from": p.id, "active": False}), 30) is not None)
    check("camera: the card is idle again", w.wait_for(request, 20))
    check("camera: the phone declined nothing", not any(node_event("feature_refused")(x) for x in phone.pushes),
          phone.pushes)


def case_notifications(p, phone):
    """Notifications allowed from the guide: the phone's notification shows,
    a reply from the page reaches the phone, and its link makes an activity row."""
    w = p.window
    # The phone takes replies from this PC.
    p.peer_call("set_grant", {"device": p.id, "cap": "notification", "grant": "allow"})
    w.run("%s.click();" % nav("Phone notifications"))
    allow = "[...document.querySelectorAll('.pg-phones li')].find((e) => e.textContent.includes('Test phone'))"
    check("notifications: the guide offers the phone", w.wait_for("%s?.querySelector('button')" % allow, 20))
    w.run("%s.querySelector('button').click();" % allow)
    check("notifications: the phone's line says Allowed", w.wait_for("%s?.textContent.includes('Allowed')" % allow, 20))
    grants = [d["grants"] for d in p.call("get_state").get("ok", {}).get("devices", [])]
    check("notifications: this PC allows the phone's notifications",
          [g.get("notification") for g in grants] == ["allow"], grants)

    note = {"app": "Messages", "app_id": "org.example.messages", "title": "Mira", "body": "Are you coming tonight?",
            "posted_at": int(time.time()), "key": "msg-1", "can_reply": True}
    sent = p.peer_call("send_notification", {"device": p.id, "notification": note, "privacy": "title_and_body"})
    check("notifications: the phone sends one", sent.get("ok") is True, sent)
    item = "[...document.querySelectorAll('.pg-item')].find((e) => e.textContent.includes('Are you coming tonight?'))"
    check("notifications: it shows on the page", w.wait_for(item, 20))
    w.type(".pg-item .pg-reply input", "On my way")
    w.run("%s.querySelector('.pg-reply button').click();" % item)
    check("notifications: the page shows the reply sent",
          w.wait_for("%s?.querySelector('.pg-replied')?.textContent === 'On my way'" % item, 20))
    check("notifications: the page says Reply sent",
          w.wait_for("[...document.querySelectorAll('.toast-text')].some((e) => e.textContent === 'Reply sent')", 5))
    w.screenshot("ui_phone_notifications.png")
    p.window.display.screenshot("ui_phone_notifications_desktop.png")
    check("notifications: the phone raises notification_replied",
          phone.push(node_event("notification_replied", **{"from": p.id, "key": "msg-1"}), 30) is not None)
    got = p.peer.wait_line(r"^notification reply ", 10)
    check("notifications: the phone's app gets the text",
          got is not None and json.loads(got[1].split(" ", 2)[2]) == {"key": "msg-1", "text": "On my way"},
          got)

    link = "https://example.org/menu"
    sent = p.peer_call("send_url", {"device": p.id, "url": link})
    check("activity: the phone sends a link", "ok" in sent, sent)
    w.run("%s.click();" % nav("Activity"))
    row = "[...document.querySelectorAll('.list-row .list-name')].some((e) => e.textContent === %s)" \
        % json.dumps("Link from Test phone: " + link)
    check("activity: a row names the phone and its link", w.wait_for(row, 20),
          w.run("return [...document.querySelectorAll('.list-row .list-name')].map((e) => e.textContent);"))
    w.screenshot("ui_phone_activity.png")


def case_drop(p, opened):
    """A script and a note dropped by the phone: both show in Ra Ruda; Open
    on the script shows its folder and the script never runs."""
    w = p.window
    marker = os.path.join(p.env["HOME"], "x-ran")
    script = os.path.join(p.peer_env["HOME"], "x.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\ntouch %s\n" % marker)
    os.chmod(script, 0o755)
    text = "Bring the blue folder"
    for method, params in (("drop_files", {"paths": [script]}), ("drop_text", {"text": text})):
        got = p.peer_call(method, dict(params, device=p.id))
        check("drop: the phone's %s" % method, "ok" in got, got)
    items = wait_for(lambda: (lambda r: r if len(r) == 2 else None)(p.call("my_drop").get("ok") or []), 30) or []
    files = [i["content"]["path"] for i in items if i["content"]["kind"] == "file"]
    check("drop: Ra Ruda holds the script and the note", len(files) == 1 and [i["name"] for i in items if
          i["content"]["kind"] == "text"] != [], items)
    w.run("%s.click();" % nav("Ra Ruda"))
    names = "[...document.querySelectorAll('.list-row .list-name')].map((e) => e.textContent)"
    check("drop: the page lists both",
          w.wait_for("%s.includes('x.sh') && %s.includes(%s)" % (names, names, json.dumps(text)), 20),
          w.run("return %s;" % names))
    row = "[...document.querySelectorAll('.list-row')].find((e) => e.querySelector('.list-name').textContent === %s)" \
        % json.dumps("x.sh")
    w.run("[...%s.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Open').click();" % row)
    folder = os.path.dirname(os.path.realpath(files[0])) if files else None
    check("drop: Open hands the script's folder to the desktop's opener",
          wait_for(lambda: folder in recorded(opened), 20), (folder, recorded(opened)))
    check("drop: the script itself went nowhere", not any("x.sh" in line for line in recorded(opened)),
          recorded(opened))
    check("drop: the script never ran", not os.path.exists(marker))
    w.screenshot("ui_phone_drop.png")


def main():
    with Display() as display:
        # Mirrored notifications show on the desktop as well as on the page.
        check("a desktop notification server runs", display.show_notifications())
        env = fresh_env(display.env)
        # Whatever the window hands to the desktop's opener is written down.
        opened = record_opener(env)
        try:
            with PairedWindow(display, IPC_CLIENT, "ui_phone", env=env, peer_program=PHONE_HOST) as p:
                phone = subscribed(p.peer_env)
                for case, arg in ((case_camera, phone), (case_notifications, phone), (case_drop, opened)):
                    try:
                        case(p, arg)
                    except Exception as e:  # one case's failure leaves the others to run
                        check(case.__name__ + " ran", False, repr(e))
                phone.conn.sock.close()
            check("the phone stops cleanly", p.peer.proc.returncode == 0, p.peer.text()[-3000:])
        except Exception as e:
            check("the window and the phone came up paired", False, repr(e))
    finish()


if __name__ == "__main__":
    main()
