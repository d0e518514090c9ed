#!/usr/bin/python3
"""Share links of an agent opened in Debian's Chromium, in another network
namespace, through the page's own buttons: files of several sizes saved and
compared, a decline, a cancellation while the page waits, and files that
shrink or grow after the header. Every case checks the agent's pushes and
audit entries. Prints one line per case; exits 1 on the first failure.

  share_browser.py DATA_DIR RUNTIME_DIR WORK_DIR BROWSER_NS SPKI SHOT"""
import hashlib
import json
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
sys.path.insert(0, os.path.join(root, "src", "ipc", "tests"))
import ipc_client  # noqa: E402

data_dir, runtime_dir, work, browser_ns, spki, shot = sys.argv[1:7]


def fail(what, detail=""):
    print("FAIL", what, detail)
    sys.exit(1)


def check(what, ok, detail=""):
    if not ok:
        fail(what, detail)
    print("ok  ", what)


conn = ipc_client.connect(ipc_client.socket_path(data_dir, runtime_dir), ipc_client.token_of(data_dir))
conn.sock.settimeout(300)
agent = ipc_client.Requests(conn)
check("subscribe", agent.call("subscribe")["ok"] is None)
check("audit on", agent.call("set_audit", {"enabled": True})["ok"] is True)

downloads = os.path.join(work, "downloads")
os.makedirs(downloads, exist_ok=True)
driver = subprocess.Popen(
    ["ip", "netns", "exec", browser_ns, "node", os.path.join(root, "site", "share", "tests", "browser_driver.mjs"),
     downloads, spki],
    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd=root)


def browser(message):
    driver.stdin.write(json.dumps(message) + "\n")
    driver.stdin.flush()
    line = driver.stdout.readline()
    if not line:
        fail("the browser driver ended", str(driver.wait()))
    return json.loads(line)


def kind_of(push):
    return push.get("type") or push.get("event") or next(iter(push), "")


def share_pushes(link_id):
    """The link's progress pushes up to its share_finished push."""
    progress = []
    while True:
        p = agent.push(lambda p: link_id in json.dumps(p) and "share" in json.dumps(p))
        text = json.dumps(p)
        if "share_finished" in text or "ShareFinished" in text:
            return progress, p
        progress.append(p)


def field(push, name):
    """A member of the push's event, wherever the push nests it."""
    if name in push:
        return push[name]
    for v in push.values():
        if isinstance(v, dict) and name in v:
            return v[name]
    return None


def create(path):
    got = agent.call("create_share_link", {"path": path, "minutes": 10})
    if "ok" not in got:
        fail("create_share_link", json.dumps(got))
    return got["ok"]


def write_file(name, size):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    return path


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


links = 0
for size in (0, 64_000, 64_001, 5 * 1024 * 1024):
    path = write_file(f"file-{size}.bin", size)
    link = create(path)
    links += 1
    seen = browser({"open": link["url"], "shot": shot if size == 64_001 else None})
    check(f"{size} bytes: offered", seen["state"] == "offered" and seen["name"] == f"file-{size}.bin", json.dumps(seen))
    end = browser({"do": "download"})
    check(f"{size} bytes: saved sha256-equal", end["state"] == "saved" and end.get("sha256") == sha(path)
          and end.get("bytes") == size, json.dumps(end))
    progress, finished = share_pushes(link["id"])
    sent = [field(p, "sent") for p in progress]
    expected = [min(n * 64_000, size) for n in range(1, (size + 63_999) // 64_000 + 1)]
    check(f"{size} bytes: share_progress in order", sent == expected, f"{sent[:5]}... vs {expected[:5]}...")
    check(f"{size} bytes: share_finished ok", field(finished, "ok") is True and field(finished, "bytes") == size
          and field(finished, "error") is None, json.dumps(finished))


def failed_case(name, prepare, action, error):
    global links
    path = write_file(f"{name}.bin", 100_000)
    link = create(path)
    links += 1
    seen = browser({"open": link["url"], "shot": None})
    check(f"{name}: offered", seen["state"] == "offered", json.dumps(seen))
    prepare(path, link)
    end = browser({"do": action})
    progress, finished = share_pushes(link["id"])
    check(f"{name}: share_finished says {error!r}", field(finished, "ok") is False
          and field(finished, "error") == error and field(finished, "bytes") == 0, json.dumps(finished))
    return end, progress


end, _ = failed_case("decline", lambda p, l: None, "decline", "the recipient declined")
check("decline: the page says so", end["state"] == "declined", json.dumps(end))


def cancel(path, link):
    check("cancel: true, then false",
          agent.call("cancel_share_link", {"id": link["id"]})["ok"] is True
          and agent.call("cancel_share_link", {"id": link["id"]})["ok"] is False)


end, _ = failed_case("cancel", cancel, "wait", "cancelled")
check("cancel: the page shows an error", end["state"] == "error", json.dumps(end))

end, _ = failed_case("shrunk", lambda p, l: os.truncate(p, 70_000), "download", "the file changed while sending")
# What the page had read when the channel closed depends on the machine's
# pace; never more than the file still held.
check("shrunk: the page shows an error, without a digest", end["state"] == "error" and end["received"] <= 70_000,
      json.dumps(end))


def grow(path, link):
    with open(path, "ab") as f:
        f.write(os.urandom(50_000))


end, progress = failed_case("grown", grow, "download", "the file changed while sending")
check("grown: nothing past the announced size", end["state"] == "error" and end["received"] <= 100_000
      and all(field(p, "sent") <= 100_000 for p in progress), json.dumps(end))

recent = agent.call("audit_recent", {"limit": 1000})["ok"]
kinds = [e["kind"] for e in recent]
check("both audit entries per link", kinds.count("share_link_created") == links
      and kinds.count("share_link_finished") == links, json.dumps(kinds))

driver.stdin.close()
driver.wait(timeout=60)
print("all cases passed")
