import { describe, expect, it, vi } from "vitest";
import type { Client } from "../../src/client";
import type { NodeEvent, PairingOfferInfo } from "../../src/types";
import {
  loadHint,
  onPairingFailed,
  pairingToldByDialog,
  pairWith,
  requestOffer,
  selectOffer,
  watchOffer,
} from "../../src/state/ducks/pairing";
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

describe("the offers the pairing duck holds", () => {
  const offer = (code: string): PairingOfferInfo => ({ uri: `vhb://pair?d=${code}`, svg: "", expires_at: 1e10, code });
  const later = () => new Promise((r) => setTimeout(r, 0));
  // A client whose event listeners the test reaches.
  const listened = (parts: Partial<Client>) => {
    const handlers = new Set<(e: NodeEvent) => void>();
    const client = fakeClient({
      ...parts,
      onEvent: async (h) => {
        handlers.add(h);
        return () => void handlers.delete(h);
      },
    });
    return { client, handlers };
  };

  it("the dialog's and the guide's offers are kept apart, each dropped with its asker", async () => {
    const codes = ["111 111", "222 222"];
    const { client, handlers } = listened({ createPairingOffer: async () => offer(codes.shift()!) });
    const { store } = storeFor({ client });
    const stopDialog = store.dispatch(watchOffer("dialog"));
    await later();
    const stopGuide = store.dispatch(watchOffer("guide"));
    await later();
    expect(selectOffer("dialog")(store.getState()).offer?.code).toBe("111 111");
    expect(selectOffer("guide")(store.getState()).offer?.code).toBe("222 222");
    stopDialog();
    expect(selectOffer("dialog")(store.getState()).offer).toBeNull();
    expect(selectOffer("guide")(store.getState()).offer?.code).toBe("222 222");
    stopGuide();
    expect(handlers.size).toBe(0);
  });

  it("a failed pairing asks again; a slow reply to a replaced request never lands", async () => {
    const pending: ((o: PairingOfferInfo) => void)[] = [];
    const { client, handlers } = listened({ createPairingOffer: () => new Promise((r) => pending.push(r)) });
    const { store } = storeFor({ client });
    const stop = store.dispatch(watchOffer("dialog"));
    await later();
    for (const h of handlers) h({ event: "pairing_failed", reason: "timeout" } as NodeEvent);
    await later();
    expect(pending).toHaveLength(2);
    pending[1](offer("222 222"));
    await later();
    pending[0](offer("111 111"));
    await later();
    expect(selectOffer("dialog")(store.getState()).offer?.code).toBe("222 222");
    stop();
  });

  it("a refused request is toasted and marked failed; a reply that is no offer only marked", async () => {
    const replies: (() => Promise<PairingOfferInfo>)[] = [
      () => Promise.reject("node is starting"),
      async () => ({ nothing: true }) as unknown as PairingOfferInfo,
    ];
    const client = fakeClient({ createPairingOffer: () => replies.shift()!() });
    const { store, toast } = storeFor({ client });
    await store.dispatch(requestOffer("guide"));
    expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "node is starting");
    expect(selectOffer("guide")(store.getState())).toMatchObject({ offer: null, failed: true });
    const say = vi.fn();
    await store.dispatch(requestOffer("guide", say));
    expect(say).not.toHaveBeenCalled();
    expect(toast).toHaveBeenCalledTimes(1);
    expect(selectOffer("guide")(store.getState())).toMatchObject({ offer: null, failed: true });
  });

  it("the network's hint is asked afresh: none while asked, none after a failed answer", async () => {
    const hints = [
      async () => ({ firewall_blocked: true, public_network: false }),
      () => Promise.reject(new Error("no network")),
    ];
    const { store, toast } = storeFor({ client: fakeClient({ networkHint: () => hints.shift()!() }) });
    await store.dispatch(loadHint("dialog"));
    expect(selectOffer("dialog")(store.getState()).hint).toEqual({ firewall_blocked: true, public_network: false });
    expect(selectOffer("guide")(store.getState()).hint).toBeNull();
    await store.dispatch(loadHint("dialog"));
    expect(selectOffer("dialog")(store.getState()).hint).toBeNull();
    expect(toast).not.toHaveBeenCalled();
  });
});
