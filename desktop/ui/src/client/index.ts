import type { Client, Clients, ShellClient, UpdateClient } from "./api";
import { inShell, shellBridge } from "./bridge";
import { createShellClient } from "./shell";
import { createShellPrefsClient } from "./shell-prefs";
import { createShellUpdateClient } from "./update";

export type { Client, Clients, ShellBridge, ShellClient, UpdateClient, Unsubscribe, Handler } from "./api";
export { inShell, shellBridge } from "./bridge";

let chosen: Promise<Clients> | null = null;
let replaced: Partial<Clients> = {};
let outside: (() => Clients | Promise<Clients>) | null = null;

// The clients outside the shell (a browser, the tests), handed over once by
// the page's entry before anything asks: only the preview build has them, so
// the window's ("vite build --mode window") never carries their modules.
export function provideClients(make: () => Clients | Promise<Clients>): void {
  outside = make;
  chosen = null;
}

// The page's clients, chosen once and together: the shell's inside the
// shell, else those the entry provided. The shell's come with the main
// script, so that the first state is asked for without waiting on a module
// load.
function clients(): Promise<Clients> {
  if (!chosen) {
    const make = outside;
    chosen =
      import.meta.env.MODE === "window" || inShell || !make
        ? Promise.resolve().then(() => {
            const bridge = shellBridge();
            return {
              node: createShellClient(bridge),
              shell: createShellPrefsClient(),
              update: createShellUpdateClient(bridge),
            };
          })
        : Promise.resolve().then(make);
  }
  return chosen;
}

function one<K extends keyof Clients>(kind: K): Promise<Clients[K]> {
  const instead = replaced[kind];
  return instead ? Promise.resolve(instead as Clients[K]) : clients().then((c) => c[kind]);
}

// The node's client: what views see of the back end.
export const getClient = (): Promise<Client> => one("node");
// The transfer history and the shell's own preferences.
export const shellClient = (): Promise<ShellClient> => one("shell");
// The shell's self-updater.
export const updateClient = (): Promise<UpdateClient> => one("update");

// For tests: put clients in the place of the chosen ones (the others stay),
// or with nothing forget every choice.
export function resetClientsForTests(instead?: Partial<Clients>): void {
  if (instead) {
    replaced = { ...replaced, ...instead };
  } else {
    replaced = {};
    chosen = null;
  }
}

// How every view shows a failure: text as it is, an error by its message,
// anything else as its JSON text.
export function errorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}

export { newUuid } from "./uuid";
