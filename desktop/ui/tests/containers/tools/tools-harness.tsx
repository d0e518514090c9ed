import { act } from "@testing-library/react";
import type { ReactElement } from "react";
import { vi } from "vitest";
import type { Client } from "../../../src/client";
import { setNode } from "../../../src/state/ducks/node";
import type { EventSlices } from "../../../src/state/events";
import type { StoreState } from "../../../src/state/kit";
import type { DeviceView, NodeState } from "../../../src/types";
import { liveClient, nodeState } from "../../support/pages-helpers";
import { renderWithStore } from "../../support/store-harness";

// A tools page's container under a store of its own, on a client that has
// the given calls (any other fails loudly) and the node's state with the
// given devices; the node's events go to `emit`. `toast` records each toast
// the way the page raised it: without a detail it had not, nor an error flag
// it had not either.
export function renderTool(
  element: ReactElement,
  parts: Partial<Client> = {},
  devices: DeviceView[] = [],
  options: { preload?: Partial<EventSlices>; node?: Partial<NodeState>; state?: Partial<StoreState> } = {},
) {
  let current: NodeState = { ...nodeState(devices), ...options.node };
  const { client, emit } = liveClient(() => current, parts);
  const rendered = renderWithStore(element, {
    client,
    state: { ...options.state, node: current },
    preload: options.preload,
  });
  const toast = vi.fn<(text: string, error?: boolean, detail?: string | null) => void>();
  rendered.toast.mockImplementation((text, error, detail) => {
    if (detail !== null) toast(text, error, detail);
    else if (error) toast(text, error);
    else toast(text);
  });
  // The node's state with these devices now, as a later read gives it.
  const setDevices = (list: DeviceView[]) => {
    current = { ...nodeState(list), ...options.node };
    act(() => rendered.store.dispatch(setNode(current)));
  };
  return { ...rendered, client, emit, toast, setDevices };
}
