import { describe, expect, it, vi } from "vitest";
import type { Client } from "../../src/client";
import type { ConsentRequest, PrintOptions, PrintResult, PrintersReply } from "../../src/types";
import { controlCalls } from "../../src/state/ducks/control";
import { endUse } from "../../src/state/ducks/edge";
import { answerConsent } from "../../src/state/ducks/prompts";
import { fakeClient } from "../support/pages-helpers";
import { storeFor } from "../support/store-harness";

describe("the control duck", () => {
  it("its calls reach the node with what they were given", async () => {
    const client = {
      lockDevice: vi.fn<Client["lockDevice"]>(async () => ({ locked: true, note: null })),
      findDevice: vi.fn<Client["findDevice"]>(async () => ({ rang: true, location: null, note: null })),
      openPath: vi.fn<Client["openPath"]>(async () => null),
      listPrinters: vi.fn<Client["listPrinters"]>(
        async () => ({ available: true, printers: [] }) as unknown as PrintersReply,
      ),
      pickFiles: vi.fn<Client["pickFiles"]>(async () => ["/a.pdf"]),
      printFile: vi.fn<Client["printFile"]>(async () => ({ ok: true, printer: "P" }) as PrintResult),
      respondConsent: vi.fn<Client["respondConsent"]>(async () => {}),
      disconnect: vi.fn<Client["disconnect"]>(async () => {}),
    };
    const { store } = storeFor({ client: fakeClient(client as Partial<Client>) });
    const calls = controlCalls(store.dispatch);
    const opts = { ring: true, locate: false, message: "here" };
    const options = { printer: "P", copies: 2 } as PrintOptions;
    expect(await calls.lock("L")).toEqual({ locked: true, note: null });
    await calls.find("L", opts);
    await calls.openPage("https://map.example/1");
    await calls.printers("L", "/a.pdf");
    expect(await calls.pickDocument([{ name: "Docs", extensions: ["pdf"] }])).toEqual(["/a.pdf"]);
    await calls.print("L", "/a.pdf", options);
    await store.dispatch(answerConsent({ id: 4 } as ConsentRequest, false));
    await store.dispatch(endUse("L"));
    expect(client.lockDevice).toHaveBeenCalledWith("L");
    expect(client.findDevice).toHaveBeenCalledWith("L", opts);
    expect(client.openPath).toHaveBeenCalledWith("https://map.example/1");
    expect(client.listPrinters).toHaveBeenCalledWith("L", "/a.pdf");
    expect(client.pickFiles).toHaveBeenCalledWith([{ name: "Docs", extensions: ["pdf"] }]);
    expect(client.printFile).toHaveBeenCalledWith("L", "/a.pdf", options);
    expect(client.respondConsent).toHaveBeenCalledWith(4, false);
    expect(client.disconnect).toHaveBeenCalledWith("L");
  });
});
