import type { ShellBridge } from "../../src/client";

// The shell's bridge as the page sees it, with the calls recorded and the
// answers and events in the test's hands.
export class FakeShell implements ShellBridge {
  calls: { name: string; args: Record<string, unknown> }[] = [];
  listeners = new Map<string, Set<(payload: unknown) => void>>();
  answers = new Map<string, (args: Record<string, unknown>) => unknown>();
  opened: unknown[] = [];
  openAnswer: unknown = null;

  answer(name: string, reply: (args: Record<string, unknown>) => unknown): this {
    this.answers.set(name, reply);
    return this;
  }

  async invoke(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    const key = name === "rpc" ? `rpc:${(args.req as { method: string }).method}` : name;
    const reply = this.answers.get(key);
    return reply ? reply(args) : null;
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const set = this.listeners.get(event) ?? new Set();
    set.add(handler);
    this.listeners.set(event, set);
    return () => void set.delete(handler);
  }

  async open(options: Record<string, unknown>): Promise<unknown> {
    this.opened.push(options);
    return this.openAnswer;
  }

  emit(event: string, payload?: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  listening(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }
}
