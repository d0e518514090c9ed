// The interface's message keys, for the flows that look for a key shown
// where its text belongs. The English messages file is the list of keys; a
// flow runs in plain Node, which does not read TypeScript, so this reads the
// keys off the file by their shape: each opens a line of its own, two spaces
// in, as the formatter writes them. The parity test holds this reading to the
// file's own keys.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ENGLISH = join(dirname(fileURLToPath(import.meta.url)), "../../src/i18n/messages/en.ts");

export const messageKeys = () =>
  new Set([...readFileSync(ENGLISH, "utf8").matchAll(/^ {2}"([^"]+)":/gm)].map((m) => m[1]));
