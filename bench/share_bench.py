#!/usr/bin/python3
"""Browser share links against what else a user could use, in one run:
`vantlerhub --agent` on the first host shares a file by link and headless
Chromium (Debian's, through playwright-core) on the second saves it through
the page's buttons; beside it raw messages from the same webrtcbin stack to
the same page with the same back-pressure (bench/share_raw_peer.cpp), and
the anchor, a data channel between two pages of the same browser. The two
hosts are network namespaces joined by a veth pair, the rendezvous test
server serves the page on the first. Runs inside a network namespace of its
own (scripts/bench makes one). Prints the figures and their ratios; never
asserts them.

  share_bench.py --program P --raw-peer R --page DIR [--mib 32] [--rounds 3]
                 [--message 16384] [--high-water BYTES] [--pause MS] [--pair-message 16384]
                 [--only raw,share,pair]

--message, --high-water and --pause change only the raw sender,
--pair-message only the pages' sender, and --only
runs some of the three, to look for what bounds the stack's path into the
browser; the ratios need all three."""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(here)
sys.path.insert(0, os.path.join(source, "tests", "interop"))
import transfer_agents as ta  # noqa: E402  (the namespaces and the agent's home)
import webrtc_agents as wa  # noqa: E402  (the rendezvous test server)

MIB = 1 << 20
expect = ta.expect


def spki_pin(cert):
    """Base64 of the SHA-256 of the certificate's public key, as Chromium pins it."""
    return ta.run(["sh", "-c", 'openssl x509 -pubkey -noout -in "$0" | openssl pkey -pubin -outform der'
                   ' | openssl dgst -sha256 -binary | openssl base64 -A', cert]).strip()


class Browser:
    """The share-link test's browser driver, in the second namespace."""

    def __init__(self, netns, downloads, spki):
        self.proc = subprocess.Popen(["ip", "netns", "exec", netns, "node",
                                      os.path.join(source, "site", "share", "tests", "browser_driver.mjs"),
                                      downloads, spki], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     cwd=source)

    def __call__(self, message):
        self.proc.stdin.write(json.dumps(message) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        expect("the browser driver answers", bool(line), str(self.proc.poll()))
        reply = json.loads(line)
        expect("the browser driver did it", reply.get("state") != "driver-failed", json.dumps(reply))
        return reply

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(30)


def share_seconds(agent, browser, path, digest):
    """One link of the file opened and saved; the click to the page's "saved"."""
    got = agent.api.call("create_share_link", {"path": path, "minutes": 10})
    expect("create_share_link", "ok" in got, json.dumps(got))
    link = got["ok"]
    seen = browser({"open": link["url"], "shot": None})
    expect("the page offers the file", seen["state"] == "offered", json.dumps(seen))
    end = browser({"do": "download"})
    expect("the page saved it sha256-equal", end["state"] == "saved" and end.get("sha256") == digest,
           json.dumps(end)[:400])
    finished = agent.api.push(lambda p: link["id"] in json.dumps(p) and "share_finished" in json.dumps(p).lower())
    expect("share_finished", '"ok": true' in json.dumps(finished), json.dumps(finished)[:400])
    return end["ms"] / 1000


def raw_seconds(args, link, browser, page_url):
    """Raw messages of the stack into a page of the same origin."""
    peer = subprocess.Popen(["ip", "netns", "exec", link.a, args.raw_peer, str(args.mib), str(args.message),
                             str(args.high_water), str(args.pause)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    try:
        offer = browser({"raw_offer": page_url})
        peer.stdin.write(json.dumps({"sdp": offer["sdp"]}) + "\n")
        peer.stdin.flush()
        answer = peer.stdout.readline()
        expect("the raw peer answers", answer.startswith("{"), answer)
        got = browser({"raw_answer": json.loads(answer)["sdp"], "bytes": args.mib * MIB})
        done = peer.stdout.readline()
        expect("the raw peer saw the page's confirmation", done.startswith("{"), done)
        used = json.loads(done)
        busiest = sorted(used["threads"].items(), key=lambda t: -t[1])[:4]
        print("     raw peer: %.2f s, %.2f s of CPU (%s)" % (used["seconds"], used["cpu"], ", ".join(
            "%s %.2f" % t for t in busiest)), flush=True)
        peer.wait(60)
    finally:
        if peer.poll() is None:
            peer.kill()
            peer.wait(30)
    return got["ms"] / 1000


def pair_seconds(args, browser, page_url):
    got = browser({"pair": page_url, "bytes": args.mib * MIB, "message": args.pair_message})
    return got["ms"] / 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--raw-peer", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--mib", type=int, default=32)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--message", type=int, default=16 * 1024)
    parser.add_argument("--high-water", type=int, default=4 * MIB)
    parser.add_argument("--pause", type=int, default=10)
    parser.add_argument("--pair-message", type=int, default=16 * 1024)
    parser.add_argument("--only", default="share,raw,pair")
    args = parser.parse_args()
    if not os.path.exists("/usr/bin/chromium"):
        print("skipped: Debian's chromium is not installed")
        return
    ta.PROGRAM = os.path.abspath(args.program)
    # A timeout's SIGTERM still ends the agent, the browser and the namespaces.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    with tempfile.TemporaryDirectory(prefix="vhb-share-bench-") as root:
        link = ta.Link("s")
        server = agent = browser = None
        try:
            server = wa.RendezvousServer(root, link.a, ta.ADDRESS_A, site=args.page)
            page_url = "https://%s:%d/r/" % (ta.ADDRESS_A, server.https_port)
            agent = ta.Agent(root, "sharer", link.a)
            agent.env = {"VHB_RENDEZVOUS": server.url, "VHB_SITE": "https://%s:%d/" % (ta.ADDRESS_A, server.https_port),
                         "SSL_CERT_FILE": server.ca, "NO_PROXY": "*", "VHB_LOG": "info"}
            agent.start()
            path = os.path.join(root, "shared.bin")
            ta.write_random(path, args.mib * MIB)
            digest = wa.file_hash(path)
            downloads = os.path.join(root, "downloads")
            os.makedirs(downloads)
            browser = Browser(link.b, downloads, spki_pin(server.cert))
            runs = {"share": lambda: share_seconds(agent, browser, path, digest),
                    "raw": lambda: raw_seconds(args, link, browser, page_url),
                    "pair": lambda: pair_seconds(args, browser, page_url)}
            wanted = [name for name in runs if name in args.only.split(",")]
            times = {name: [] for name in wanted}
            # Interleaved, so that all three see the same load.
            for n in range(args.rounds):
                for name in wanted:
                    times[name].append(runs[name]())
                for saved in os.listdir(downloads):
                    os.remove(os.path.join(downloads, saved))
                print("     round %d: " % (n + 1) + ", ".join("%s %.2f s" % (name, times[name][-1]) for name in wanted),
                      flush=True)
        finally:
            if browser:
                browser.close()
            if agent:
                agent.stop()
            if server:
                server.close()
            link.close()
    rate = {name: args.mib * MIB / statistics.median(seconds) / 1e6 for name, seconds in times.items()}
    lines = (("pair", "data channel between two Chromium pages, %d-byte messages (anchor):" % args.pair_message),
             ("raw", "raw %d-byte messages, webrtcbin to the page:" % args.message),
             ("share", "share link of %d MiB into the page:" % args.mib))
    for name, text in lines:
        if name in rate:
            print("     %-60s %7.2f MB/s" % (text, rate[name]), flush=True)
    if len(rate) < 3:
        return
    ta.ratio_line("share link / raw messages", rate["share"], rate["raw"], 0.7)
    ta.ratio_line("share link / browser pair", rate["share"], rate["pair"], 0.5)
    print("     %-44s %6.2f  (no goal)" % ("raw messages / browser pair", rate["raw"] / rate["pair"]), flush=True)


if __name__ == "__main__":
    main()
