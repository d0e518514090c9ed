import type { ReactElement } from "react";
import { createShellClient } from "../../src/client/shell";
import { initialNav } from "../../src/state/ducks/nav";
import type { DeviceView, Route } from "../../src/types";
import { stateOf } from "./device-harness";
import { FakeShell } from "./fake-shell";
import { renderWithStore } from "./store-harness";

// An element of the device area under a store on a fake shell: the node's
// calls are on `shell` (its state read answers the given devices), the
// route is the given one. `stateReads` counts the node state's reads, the
// route and the pairing dialog are the store's.
export function inDeviceStore(element: ReactElement, devices: DeviceView[], route: Route = { page: "welcome" }) {
  const shell = new FakeShell();
  shell.answer("rpc:get_state", () => stateOf(devices));
  const rendered = renderWithStore(element, {
    client: createShellClient(shell),
    state: { node: stateOf(devices), nav: { ...initialNav(), route } },
  });
  const sent = (method: string) =>
    shell.calls
      .filter((c) => c.name === "rpc" && (c.args.req as { method: string }).method === method)
      .map((c) => (c.args.req as { params: unknown }).params);
  const stateReads = () => sent("get_state").length;
  return { ...rendered, shell, sent, stateReads };
}
