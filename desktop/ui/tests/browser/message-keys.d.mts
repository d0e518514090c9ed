// For the parity test, which holds the flows' reading of the keys to the
// English file's.
export function messageKeys(): Set<string>;
