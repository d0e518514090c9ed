// What the page derives from a link, as the PC does: the id and key from the
// fragment, the read tokens and mailboxes of the offer and the answer, the
// share cipher key, and the two sealing forms (signals with a nonce in
// front, frames numbered per direction).
import { chacha20poly1305 } from "@noble/ciphers/chacha.js";
import { blake3 } from "@noble/hashes/blake3.js";
import { hmac } from "@noble/hashes/hmac.js";
import { sha256 } from "@noble/hashes/sha2.js";

const text = new TextEncoder();

export const OFFER_READ_LABEL = "vhb-share-offer-rd-v1";
export const ANSWER_READ_LABEL = "vhb-share-answer-rd-v1";
export const AEAD_LABEL = "vhb-share-aead";
const MAILBOX_ID_CONTEXT = "vhb-rendezvous-mailbox-v1";

export const TO_BROWSER = 1;
export const FROM_BROWSER = 2;

export interface ShareSecret {
  id: string; // 32 lower-case hex digits
  key: Uint8Array; // 32 bytes
}

export function hex(bytes: Uint8Array): string {
  let out = "";
  for (const b of bytes) out += b.toString(16).padStart(2, "0");
  return out;
}

export function fromHex(s: string): Uint8Array {
  const out = new Uint8Array(s.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(s.slice(2 * i, 2 * i + 2), 16);
  return out;
}

function fromBase64Url(s: string): Uint8Array | undefined {
  if (!/^[A-Za-z0-9_-]*$/.test(s)) return undefined;
  const std = s.replace(/-/g, "+").replace(/_/g, "/");
  const binary = atob(std + "=".repeat((4 - (std.length % 4)) % 4));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

// "#2.<id>.<key>", or undefined for anything else.
export function parseFragment(fragment: string): ShareSecret | undefined {
  const m = /^#?2\.([0-9a-f]{32})\.([A-Za-z0-9_-]{43})$/.exec(fragment);
  if (!m || !m[1] || !m[2]) return undefined;
  const key = fromBase64Url(m[2]);
  if (!key || key.length !== 32) return undefined;
  return { id: m[1], key };
}

function readToken(secret: ShareSecret, label: string): string {
  return hex(hmac(sha256, secret.key, text.encode(label + secret.id)));
}

export function mailboxId(token: string): string {
  return "g" + hex(blake3(fromHex(token), { context: text.encode(MAILBOX_ID_CONTEXT) })).slice(0, 31);
}

export interface ShareMailboxes {
  offerToken: string;
  offerMailbox: string;
  answerToken: string;
  answerMailbox: string;
}

export function mailboxes(secret: ShareSecret): ShareMailboxes {
  const offerToken = readToken(secret, OFFER_READ_LABEL);
  const answerToken = readToken(secret, ANSWER_READ_LABEL);
  return { offerToken, offerMailbox: mailboxId(offerToken), answerToken, answerMailbox: mailboxId(answerToken) };
}

export function cipherKey(secret: ShareSecret): Uint8Array {
  return hmac(sha256, secret.key, text.encode(AEAD_LABEL));
}

export function sealSignal(key: Uint8Array, mailbox: string, plain: Uint8Array): Uint8Array {
  const nonce = crypto.getRandomValues(new Uint8Array(12));
  const sealed = chacha20poly1305(key, nonce, text.encode(mailbox)).encrypt(plain);
  const out = new Uint8Array(12 + sealed.length);
  out.set(nonce);
  out.set(sealed, 12);
  return out;
}

export function openSignal(key: Uint8Array, mailbox: string, sealed: Uint8Array): Uint8Array | undefined {
  if (sealed.length < 28) return undefined;
  try {
    return chacha20poly1305(key, sealed.slice(0, 12), text.encode(mailbox)).decrypt(sealed.slice(12));
  } catch {
    return undefined;
  }
}

function frameNonce(direction: number, sequence: number): Uint8Array {
  const nonce = new Uint8Array(12);
  nonce[0] = direction;
  new DataView(nonce.buffer).setBigUint64(4, BigInt(sequence), false);
  return nonce;
}

export function sealFrame(key: Uint8Array, direction: number, sequence: number, plain: Uint8Array): Uint8Array {
  return chacha20poly1305(key, frameNonce(direction, sequence)).encrypt(plain);
}

export function openFrame(
  key: Uint8Array,
  direction: number,
  sequence: number,
  sealed: Uint8Array,
): Uint8Array | undefined {
  if (sealed.length < 16) return undefined;
  try {
    return chacha20poly1305(key, frameNonce(direction, sequence)).decrypt(sealed);
  } catch {
    return undefined;
  }
}

// The SDP of {"sdp": "..."}; undefined for anything else.
export function readSignal(plain: Uint8Array): string | undefined {
  try {
    const value: unknown = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(plain));
    if (Array.isArray(value)) return value.length === 1 && typeof value[0] === "string" ? value[0] : undefined;
    if (value && typeof value === "object" && typeof (value as { sdp?: unknown }).sdp === "string")
      return (value as { sdp: string }).sdp;
  } catch {
    // not JSON: not a signal
  }
  return undefined;
}
