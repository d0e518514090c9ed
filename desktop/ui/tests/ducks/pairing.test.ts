import { describe, expect, it, vi } from "vitest";
import type { Client } from "../../src/client";
import type { NodeEvent } from "../../src/types";
import { onPairingFailed, pairingToldByDialog, pairWith } from "../../src/state/ducks/pairing";
import { answerPairing } from "../../src/state/ducks/prompts";
import type { PairingRequest } from "../../src/types";
import { fakeClient } from "../support/pages-helpers";
import { storeFor } from "../support/store-harness";

describe("the pairing duck", () => {
  it("a link being paired, and the three seconds after its answer, count as told by the dialog", async () => {
    // On a clock of long ago, so that the answer's grace is over for the
    // tests after this one.
    const then = Date.UTC(2020, 0, 1);
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(then);
    let finish = () => {};
    const client = fakeClient({ pairWith: () => new Promise<void>((r) => (finish = r)) });
    const { store } = storeFor({ client });
    const asked = store.dispatch(pairWith("vhb://pair?d=QUJD"));
    await Promise.resolve();
    await Promise.resolve();
    expect(pairingToldByDialog(then + 60_000)).toBe(true);
    finish();
    await asked;
    vi.useRealTimers();
    expect(pairingToldByDialog(then + 2_500)).toBe(true);
    expect(pairingToldByDialog(then + 3_500)).toBe(false);
    expect(pairingToldByDialog()).toBe(false);
  });

  it("an answer the node refuses is an error toast", async () => {
    const respond = vi.fn<Client["respondPairing"]>().mockRejectedValue(new Error("gone"));
    const { store, toast } = storeFor({ client: fakeClient({ respondPairing: respond }) });
    await store.dispatch(answerPairing({ id: 7 } as PairingRequest, true));
    expect(respond).toHaveBeenCalledWith(7, true);
    expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "gone");
  });

  it("only a failed pairing calls the handler back, until unsubscribed", async () => {
    const handlers = new Set<(e: NodeEvent) => void>();
    const client = fakeClient({
      onEvent: async (h) => {
        handlers.add(h);
        return () => void handlers.delete(h);
      },
    });
    const { store } = storeFor({ client });
    const handler = vi.fn();
    const off = await store.dispatch(onPairingFailed(handler));
    const emit = (event: string) => {
      for (const h of handlers) h({ event } as unknown as NodeEvent);
    };
    emit("paired");
    emit("pairing_failed");
    off();
    emit("pairing_failed");
    expect(handler).toHaveBeenCalledTimes(1);
  });
});
