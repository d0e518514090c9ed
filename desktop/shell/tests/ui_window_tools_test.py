#!/usr/bin/python3
"""The tool pages in the real window against the program's own back end, in
one window started from a copy of the program with a paired peer agent: two
AI providers on loopback answer one question side by side as they stream,
the screen-edge page starts and stops a crossing with the peer, and the
update card downloads a signed release, and its restart replaces that copy
and starts it.

  ui_window_tools_test.py IPC_CLIENT_PY
"""
import base64
import collections
import http.client
import json
import os
import re
import shutil
import stat
import subprocess
import sys

from window_harness import Display, PairedWindow, button, check, finish, fresh_env, nav, scratch, wait_for

IPC_CLIENT = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.dirname(IPC_CLIENT))
import ipc_client as ipc  # noqa: E402
HERE = os.path.dirname(os.path.abspath(__file__))
DESKTOP = os.path.join(HERE, "..", "..")
UPDATE_SERVER = os.path.join(DESKTOP, "updater", "tests", "update_server.py")
PROVIDER_SERVER = os.path.join(DESKTOP, "ai", "tests", "provider_server.py")
PYTHON = "/usr/bin/python3"


def run(argv):
    subprocess.run(argv, check=True, capture_output=True, timeout=60)


class UpdateService:
    """update_server.py on 127.0.0.1 with a test CA, and a minisign key that
    releases are signed with; `env` names them for the program."""

    def __init__(self, folder):
        self.dir = folder
        def d(name):
            return os.path.join(folder, name)
        with open(d("ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
        run(["openssl", "req", "-x509"] + curve + ["-keyout", d("ca.key"), "-out", d("ca.pem"), "-days", "2",
                                                   "-subj", "/CN=vhb test ca"])
        run(["openssl", "req"] + curve + ["-keyout", d("server.key"), "-out", d("server.csr"), "-subj", "/CN=127.0.0.1"])
        run(["openssl", "x509", "-req", "-in", d("server.csr"), "-CA", d("ca.pem"), "-CAkey", d("ca.key"),
             "-CAcreateserial", "-out", d("server.pem"), "-days", "2", "-extfile", d("ext")])
        run(["minisign", "-G", "-W", "-p", d("key.pub"), "-s", d("key.sec")])
        self.proc = subprocess.Popen([PYTHON, UPDATE_SERVER, d("server.pem"), d("server.key"), folder],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.base = "https://127.0.0.1:" + self.proc.stdout.readline().strip()
        with open(d("key.pub"), "rb") as f:
            key = base64.b64encode(f.read()).decode()
        self.env = {"SSL_CERT_FILE": d("ca.pem"), "VHB_UPDATE_KEY": key, "VHB_UPDATE_BUNDLE": "executable",
                    "VHB_UPDATE_ENDPOINT": self.base + "/api/update/{{target}}/{{arch}}/{{current_version}}"
                                                       "?bundle={{bundle_type}}"}

    def offer(self, current, version, package):
        """Serves `package` as release `version` to a program at `current`."""
        path = os.path.join(self.dir, "package")
        with open(path, "wb") as f:
            f.write(package)
        sig = os.path.join(self.dir, "package.minisig")
        run(["minisign", "-S", "-s", os.path.join(self.dir, "key.sec"), "-m", path, "-x", sig,
             "-t", "file:vantlerhub version:" + version])
        with open(sig, "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        release = {"version": version, "url": self.base + "/package", "signature": signature}
        routes = {"/api/update/linux/%s/%s" % (os.uname().machine, current): {"body": json.dumps(release)},
                  "/package": {"file": "package"}}
        with open(os.path.join(self.dir, "routes.json.new"), "w") as f:
            json.dump(routes, f)
        os.rename(os.path.join(self.dir, "routes.json.new"), os.path.join(self.dir, "routes.json"))

    def requests(self):
        try:
            with open(os.path.join(self.dir, "requests.log")) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)


class Provider:
    """provider_server.py over plain http on 127.0.0.1."""

    def __init__(self):
        self.proc = subprocess.Popen([PYTHON, PROVIDER_SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        self.port = json.loads(self.proc.stdout.readline())["http"]
        self.base = "http://127.0.0.1:%d/v1" % self.port

    def _call(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.request(method, path, None if body is None else json.dumps(body))
            return json.loads(conn.getresponse().read())
        finally:
            conn.close()

    def control(self, message):
        self._call("POST", "/control", message)

    def requests(self):
        return self._call("GET", "/control/requests")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)


def start_keyring(env):
    """An unlocked keyring on the display's session bus, kept by `env`'s home."""
    proc = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"], env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proc.stdin.write(b"pw")
    proc.stdin.close()
    # Until it owns its name, a question to the secret service would have
    # the bus start a locked one of its own.
    owned = wait_for(lambda: "true" in subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
        env=env, capture_output=True, text=True, timeout=10).stdout or proc.poll() is not None, 30)
    check("ai: the keyring serves the session bus", owned and proc.poll() is None)
    return proc


def header(request, name):
    pairs = request["headers"]
    return next((pairs[i + 1] for i in range(0, len(pairs), 2) if pairs[i].lower() == name), None)


def sse(value):
    return "data: " + json.dumps(value) + "\n\n"


QUESTION = "what is the capital of france"
Answer = collections.namedtuple("Answer", "provider name model route key auth first rest chunk end")
ANSWERS = [
    Answer("openai", "ChatGPT (OpenAI)", "gpt-test", "/v1/chat/completions", "key-one", ("authorization", "Bearer key-one"),
           "Paris is ", "the capital of France.", lambda text: sse({"choices": [{"delta": {"content": text}}]}),
           sse({"choices": []}) + "data: [DONE]\n\n"),
    Answer("anthropic", "Claude", "claude-test", "/v1/messages", "key-two", ("x-api-key", "key-two"),
           "The capital of France ", "is Paris.",
           lambda text: "event: content_block_delta\n" + sse({"type": "content_block_delta", "index": 0,
                                                              "delta": {"type": "text_delta", "text": text}}),
           sse({"type": "message_stop"})),
]

COLUMNS = ("return [...document.querySelectorAll('.pg-reply-col')].map((c) => ({"
           "name: c.querySelector('.pg-reply-head strong').textContent,"
           "text: c.querySelector('.pg-answer').textContent,"
           "streaming: c.querySelector('.pg-reply-head [role=status]') !== null,"
           "copy: c.querySelector('.pg-reply-head button') !== null}))")


def case_ai(paired, providers):
    w = paired.window
    for a, provider in zip(ANSWERS, providers):
        provider.control({"routes": {a.route: {"chunks": [a.chunk(a.first), {"wait": "rest"}, a.chunk(a.rest), a.end]}}})
        saved = w.invoke("ai_configure", {"provider": a.provider, "key": a.key, "model": a.model,
                                          "base": provider.base})
        check("ai: %s saved with its key in the keyring" % a.provider, "ok" in saved, saved)
    w.run("%s.click();" % nav("AI assistant"))
    chips = "[...document.querySelectorAll('.pg-chip')]"
    check("ai: both providers are ready", w.wait_for("%s.length === 2" % chips, 30),
          w.run("return %s.map((c) => c.textContent)" % chips))
    # The first ready one is chosen for a start; the user adds the second.
    w.run("%s.find((c) => c.textContent === 'Claude').click();" % chips)
    check("ai: both are chosen", w.wait_for("%s.every((c) => c.getAttribute('aria-pressed') === 'true')" % chips, 10))
    w.type(".pg-composer textarea", QUESTION)
    w.run("%s.click();" % button("Send"))

    def columns(texts, streaming):
        cols = w.run(COLUMNS)
        return cols if [c["text"] for c in cols] == texts and all(c["streaming"] is streaming for c in cols) else None
    check("ai: both answers show their first words while they stream, side by side",
          wait_for(lambda: columns([a.first for a in ANSWERS], True), 30), w.run(COLUMNS))
    w.screenshot("tools_ai_streaming.png")
    for provider in providers:
        provider.control({"open": "rest"})
    done = wait_for(lambda: columns([a.first + a.rest for a in ANSWERS], False), 30)
    check("ai: both answers end whole, each under its provider with its copy button",
          done and [c["name"] for c in done] == [a.name for a in ANSWERS] and all(c["copy"] for c in done),
          w.run(COLUMNS))
    w.screenshot("tools_ai_answers.png")
    for a, provider in zip(ANSWERS, providers):
        asked = [r for r in provider.requests() if r["path"] == a.route]
        body = json.loads(asked[0]["body"]) if len(asked) == 1 else {}
        check("ai: %s was asked once, with the question, its model and its key" % a.provider,
              body.get("model") == a.model and body.get("stream") is True
              and body.get("messages") == [{"role": "user", "content": QUESTION}]
              and header(asked[0], a.auth[0]) == a.auth[1], asked)


def pushed(requests, accept, timeout=30):
    """The first push that `accept` takes within the time, or None."""
    requests.conn.sock.settimeout(timeout)
    try:
        return requests.push(accept)
    except OSError:
        return None


PILL = "document.querySelector('[aria-labelledby=pg-edge-setup] .pg-card-head .pg-pill')"


def case_edge(paired):
    """The peer's user answers through its agent's local API, which also tells of its input session."""
    peer = ipc.Requests(ipc.connect(ipc.socket_path(paired.peer_env["VHB_HOME"], paired.peer_env["XDG_RUNTIME_DIR"]),
                                    ipc.token_of(paired.peer_env["VHB_HOME"])))
    with peer.conn.sock:
        peer.call("subscribe")
        edge_crossing(paired, peer)


def edge_crossing(paired, peer):
    w = paired.window
    w.run("%s.click();" % nav("Screen crossing"))
    start = button("Start")
    offered = w.wait_for("[...document.querySelectorAll('.pg-edge select option')].some((o) => o.value === %s)"
                         % json.dumps(paired.peer_id), 30)
    check("edge: the peer is offered", offered, w.run("return document.querySelector('main').innerText"))
    granted = paired.peer_call("set_grant", {"device": paired.id, "cap": "remote_input", "grant": "allow"})
    check("edge: the peer lets the window drive its input", "ok" in granted, granted)
    # Anything sent brings a session up, as a peer met on the network would.
    sent = paired.call("send_clipboard", {"device": paired.peer_id, "text": "hello"})
    check("edge: a text reaches the peer", "ok" in sent, sent)
    if not check("edge: Start is enabled once the peer is connected",
                 w.wait_for("%s && !%s.disabled" % (start, start), 60),
                 w.run("return document.querySelector('main').innerText")):
        return
    w.run("%s.click();" % start)
    ask = pushed(peer, lambda p: p["type"] == "consent-request")
    if not check("edge: the peer is asked for its input", ask and ask["payload"]["peer"]["device_id"] == paired.id,
                 (ask, w.run("return [...document.querySelectorAll('.toast')].map((t) => t.textContent)"),
                  w.invoke("edge_status"))):
        return
    check("edge: the page waits for the approval", w.wait_for("%s?.textContent === 'Waiting for approval…'" % PILL, 10),
          w.run("return %s?.textContent" % PILL))
    peer.call("respond_consent", {"id": ask["payload"]["id"], "accept": True})

    def input_active(active):
        return lambda p: (p["type"] == "node-event" and p["payload"].get("event") == "remote_input_active"
                          and p["payload"].get("active") is active)
    on = pushed(peer, input_active(True))
    check("edge: the peer's input session is on", on and on["payload"].get("from") == paired.id, on)
    check("edge: the page says On", w.wait_for("%s?.textContent === 'On'" % PILL, 20), w.run("return %s?.textContent" % PILL))
    status = w.invoke("edge_status").get("ok", {})
    check("edge: the crossing runs with the peer on the right",
          status.get("active") is True and status.get("device") == paired.peer_id and status.get("side") == "right",
          status)
    locked = w.run("return document.querySelector('.pg-edge select').disabled")
    check("edge: the partner cannot change while it runs", locked is True, locked)
    w.screenshot("tools_edge_on.png")
    w.run("%s.click();" % button("Stop"))
    off = pushed(peer, input_active(False))
    check("edge: Stop ends the peer's input session", off and off["payload"].get("from") == paired.id, off)
    check("edge: the page is back to Start", w.wait_for("!%s && %s && !%s.disabled" % (PILL, start, start), 20),
          w.run("return document.querySelector('main').innerText"))
    status = w.invoke("edge_status").get("ok", {})
    check("edge: the status is idle without an error",
          status.get("active") is False and status.get("starting") is False and status.get("error") is None, status)


CARD = "document.querySelector('.update-card')"


def case_update(paired, service, program):
    w = paired.window
    env = paired.env
    current = w.invoke("update_status").get("ok", {}).get("current", "")
    numbers = re.match(r"(\d+)\.(\d+)\.(\d+)$", current)
    if not check("update: the program knows its version", numbers, current):
        return
    newer = "%s.%s.%d" % (numbers.group(1), numbers.group(2), int(numbers.group(3)) + 1)
    marker = os.path.join(env["HOME"], "updated-program-ran")
    # The release proves it ran: where it was started from, and what it holds open.
    package = ("#!/bin/sh\n# release %s\nexec >%s\necho \"$0\"\nls -l /proc/$$/fd\n" % (newer, marker)).encode()
    service.offer(current, newer, package)
    w.run("%s.click();" % nav("Settings"))
    check_now = "[...document.querySelectorAll('.update-card button')].find((b) => b.textContent === 'Check now')"
    check("update: the card of an installed copy offers a check",
          w.wait_for("%s && !%s.disabled && !%s.innerText.includes('portable')" % (check_now, check_now, CARD), 30),
          w.run("return %s?.innerText" % CARD))
    w.run("%s.scrollIntoView({block: 'center'}); %s.click();" % (CARD, check_now))
    restart = "[...document.querySelectorAll('.update-card button')].find((b) => b.textContent === 'Restart to update')"
    ready = w.wait_for("%s && !%s.disabled" % (restart, restart), 60)
    check("update: the card reaches ready", ready, w.run("return %s?.innerText" % CARD))
    text = w.run("return %s.innerText" % CARD)
    check("update: it names the new version", "Version %s is downloaded and its signature verified" % newer in text, text)
    w.run("%s.scrollIntoView({block: 'center'});" % CARD)
    w.screenshot("tools_update_ready.png")
    asked = service.requests()
    check("update: one question to the service and one download",
          len(asked) == 2 and asked[0].startswith("/api/update/linux/") and asked[1] == "/package", asked)
    w.run("%s.click();" % restart)
    code = w.exit_code(60)
    check("update: the restart ended the window and the new program ran", code == 0, w.output()[-3000:])
    with open(program, "rb") as f:
        replaced = f.read()
    check("update: the copy is the package, byte for byte", replaced == package, replaced[:200])
    mode = stat.S_IMODE(os.stat(program).st_mode)
    check("update: with mode 0755", mode == 0o755, oct(mode))
    ran = open(marker).read().splitlines() if os.path.exists(marker) else [None]
    check("update: the replaced copy was the program started", ran[0] == program, ran)
    # Beside its standard streams the shell holds only its script.
    held = [m.groups() for m in map(re.compile(r" (\d+) -> (.*)$").search, ran[1:]) if m]
    check("update: the new program holds nothing of the old one",
          held and all(int(fd) <= 2 or target == program for fd, target in held), held)
    check("update: no leftover beside it", os.listdir(os.path.dirname(program)) == [os.path.basename(program)],
          os.listdir(os.path.dirname(program)))


def main():
    with Display() as display:
        env = fresh_env(display.env)
        # A copy in a folder of its own, which the update replaces.
        installed = scratch("installed-")
        program = os.path.join(installed, "vantlerhub")
        shutil.copy(os.environ["VHB_WINDOW_PROGRAM"], program)
        os.chmod(program, 0o755)
        # Checks only when the user asks, so that the service sees only those.
        os.makedirs(env["VHB_HOME"], mode=0o700)
        with open(os.path.join(env["VHB_HOME"], "updater.json"), "w") as f:
            f.write('{\n  "auto": false\n}')
        service = UpdateService(scratch("update-"))
        env.update(service.env)
        keyring = start_keyring(env)
        providers = [Provider(), Provider()]
        try:
            with PairedWindow(display, IPC_CLIENT, "tools", env=env, program=program) as paired:
                for case, args in ((case_ai, (providers,)), (case_edge, ()), (case_update, (service, program))):
                    try:
                        case(paired, *args)
                    except Exception as e:  # one case's failure leaves the others to run
                        check(case.__name__ + " ran", False, repr(e))
        finally:
            for p in providers:
                p.close()
            service.close()
            keyring.kill()
            keyring.wait()
            shutil.rmtree(installed, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
