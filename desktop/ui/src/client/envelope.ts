// The "rpc" command's one argument: the method, and its params only when it
// has any (a parameterless method sends no "params" key at all).
export function rpcEnvelope(method: string, params?: Record<string, unknown>): { req: Record<string, unknown> } {
  return { req: params === undefined ? { method } : { method, params } };
}
