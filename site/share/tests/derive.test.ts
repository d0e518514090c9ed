// The page's derivations against the values the program's own tests
// derive for the same link (tests/fixture.json).
import { strict as assert } from "node:assert";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import {
  FROM_BROWSER,
  TO_BROWSER,
  cipherKey,
  fromHex,
  hex,
  mailboxes,
  openFrame,
  openSignal,
  parseFragment,
  readSignal,
  sealFrame,
  sealSignal,
} from "../src/derive";

interface Frame {
  seq: number;
  plain: string;
  sealed: string;
}
interface Fixture {
  link: string;
  offer_token: string;
  answer_token: string;
  offer_mailbox: string;
  answer_mailbox: string;
  to_browser: Frame;
  from_browser: Frame;
}

declare const process: { env: Record<string, string | undefined> };
const fixturePath = process.env.SHARE_FIXTURE ?? new URL("../tests/fixture.json", import.meta.url);
const fixture: Fixture = JSON.parse(readFileSync(fixturePath, "utf8"));
const text = new TextEncoder();

test("the link, its tokens and mailboxes", () => {
  const secret = parseFragment(new URL(fixture.link).hash);
  assert.ok(secret);
  const boxes = mailboxes(secret);
  assert.equal(boxes.offerToken, fixture.offer_token);
  assert.equal(boxes.answerToken, fixture.answer_token);
  assert.equal(boxes.offerMailbox, fixture.offer_mailbox);
  assert.equal(boxes.answerMailbox, fixture.answer_mailbox);
});

test("one frame each way", () => {
  const key = cipherKey(parseFragment(new URL(fixture.link).hash)!);
  const pc = fixture.to_browser;
  assert.equal(new TextDecoder().decode(openFrame(key, TO_BROWSER, pc.seq, fromHex(pc.sealed))), pc.plain);
  assert.equal(openFrame(key, FROM_BROWSER, pc.seq, fromHex(pc.sealed)), undefined);
  assert.equal(openFrame(key, TO_BROWSER, pc.seq + 1, fromHex(pc.sealed)), undefined);
  const reply = fixture.from_browser;
  assert.equal(hex(sealFrame(key, FROM_BROWSER, reply.seq, text.encode(reply.plain))), reply.sealed);
});

test("signals open only with their mailbox", () => {
  const secret = parseFragment(new URL(fixture.link).hash)!;
  const key = cipherKey(secret);
  const sealed = sealSignal(key, fixture.offer_mailbox, text.encode('{"sdp":"v=0"}'));
  assert.equal(readSignal(openSignal(key, fixture.offer_mailbox, sealed)!), "v=0");
  assert.equal(openSignal(key, fixture.answer_mailbox, sealed), undefined);
  assert.equal(openSignal(key, fixture.offer_mailbox, sealed.slice(0, 27)), undefined);
});

test("malformed links are refused", () => {
  const good = new URL(fixture.link).hash;
  for (const bad of [
    "",
    "#",
    "#1" + good.slice(2),
    good.slice(0, -1),
    good + "A",
    good.replace(/\.[^.]*$/, "." + "+".repeat(43)),
  ]) {
    assert.equal(parseFragment(bad), undefined, bad);
  }
});
