// Debian's Chromium as the other side of a WebRTC link that sends one data
// channel message over the receiver's 64 KiB limit: webrtcbin itself never
// sends one, Chromium does once the answer allows it. JSON lines:
//   out {"offer": sdp}            a fresh peer connection's gathered offer, with one channel
//   in  {"answer": sdp}           applied with a larger max-message-size written in
//   out {"ended": bool, "ms": n}  whether the channel or the connection ended within 10 s of the message
// once per line {"next": true} on standard input; ends at end of input.
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns'],
});
const page = await browser.newPage();
const out = (v) => process.stdout.write(JSON.stringify(v) + '\n');

const OFFER = async () => {
  const pc = new RTCPeerConnection({ iceServers: [] });
  const channel = pc.createDataChannel('vhb', { ordered: true });
  window.link = { pc, channel };
  await pc.setLocalDescription(await pc.createOffer());
  if (pc.iceGatheringState !== 'complete') {
    await new Promise((done) => pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && done()));
  }
  return pc.localDescription.sdp;
};

const OVER_LIMIT = async ([sdp, size]) => {
  const { pc, channel } = window.link;
  await pc.setRemoteDescription({ type: 'answer', sdp: sdp.replace(/(a=sctp-port:[^\r\n]*\r\n)/, '$1a=max-message-size:262144\r\n') });
  if (channel.readyState !== 'open') {
    const opened = await Promise.race([
      new Promise((open) => channel.addEventListener('open', () => open(true))),
      new Promise((late) => setTimeout(() => late(false), 20_000)),
    ]);
    if (!opened) return { ended: false, ms: -1, error: 'never opened' };
  }
  const ended = new Promise((end) => {
    channel.addEventListener('close', () => end(true));
    pc.addEventListener('connectionstatechange', () => ['failed', 'closed', 'disconnected'].includes(pc.connectionState) && end(true));
    setTimeout(() => end(false), 10_000);
  });
  const sent = performance.now();
  channel.send(new Uint8Array(size).fill(0x5a));
  const result = { ended: await ended, ms: Math.round(performance.now() - sent) };
  pc.close();
  return result;
};

for await (const line of createInterface({ input: process.stdin })) {
  const msg = JSON.parse(line);
  try {
    if (msg.next) out({ offer: await page.evaluate(OFFER) });
    else if (msg.answer) out(await page.evaluate(OVER_LIMIT, [msg.answer, msg.size]));
  } catch (e) {
    out({ error: String(e) });
  }
}
await browser.close();
