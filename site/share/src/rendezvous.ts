// The rendezvous service as the page uses it: a sealed body into a mailbox,
// and a long poll by read token. Bodies travel as unpadded standard base64.
function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/=+$/, "");
}

function fromBase64(text: string): Uint8Array | undefined {
  try {
    const padded = text + "=".repeat((4 - (text.length % 4)) % 4);
    return Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
  } catch {
    return undefined;
  }
}

export async function send(base: string, mailbox: string, body: Uint8Array): Promise<void> {
  const reply = await fetch(`${base}/v1/send`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ mailbox, body: toBase64(body) }),
  });
  if (!reply.ok) throw new Error(`the rendezvous service answered ${reply.status}`);
}

// The bodies waiting for `token`, after at most `waitSeconds`.
export async function poll(base: string, token: string, waitSeconds: number): Promise<Uint8Array[]> {
  const reply = await fetch(`${base}/v1/poll`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ mailboxes: [token], wait: waitSeconds }),
  });
  if (!reply.ok) throw new Error(`the rendezvous service answered ${reply.status}`);
  const value: unknown = await reply.json();
  const messages = (value as { messages?: unknown }).messages;
  if (!Array.isArray(messages)) return [];
  const out: Uint8Array[] = [];
  for (const m of messages) {
    const body = typeof m?.body === "string" ? fromBase64(m.body) : undefined;
    if (body) out.push(body);
  }
  return out;
}
