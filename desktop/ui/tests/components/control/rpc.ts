import type { FakeShell } from "../../support/fake-shell";

// The params of every call of one back-end method, in order.
export const rpcParams = (shell: FakeShell, method: string): unknown[] =>
  shell.calls
    .filter((c) => c.name === "rpc" && (c.args.req as { method: string }).method === method)
    .map((c) => (c.args.req as { params: unknown }).params);
