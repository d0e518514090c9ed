import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { resetClientsForTests, type Client } from "../../../src/client";
import type { DeviceView, NodeEvent, NodeState, PairingOfferInfo } from "../../../src/types";
import { createDemo } from "../../../src/preview/demo";
import { PairingLayerContainer } from "../../../src/containers/PairingLayer";
import { I18nProvider } from "../../../src/i18n/i18n";
import {
  AddDeviceDialog,
  NetworkHints,
  Onboarding,
  PairConfirmDialog,
  showOnboarding,
  useOnboarding,
} from "../../../src/components/pairing";
import { usePairing } from "../../../src/containers/PairingDialog";
import { createAppStore, StoreProvider } from "../../../src/state/store";
import type { ToastFn } from "../../../src/ui";
import { renderWithStore } from "../../support/store-harness";

const en = { pref: "en" as const, lang: "en" as const };
// A store of its own for each rendering, on the page's client, which each test sets.
const inStore = () => {
  const store = createAppStore();
  return ({ children }: { children: ReactNode }) => (
    <StoreProvider store={store} connect={false}>
      {children}
    </StoreProvider>
  );
};
const inEnglish = (ui: ReactNode) => render(<I18nProvider initial={en}>{ui}</I18nProvider>, { wrapper: inStore() });
const NOW = Date.UTC(2026, 11, 17, 12, 0, 0);
// The dialog, the guide and the hints with their offers from the store, as
// their containers hand them, with the test's own close and toasts.
function Dialog({ onClose, toast }: { onClose: () => void; toast: ToastFn }) {
  return <AddDeviceDialog pairing={usePairing("dialog", toast)} onClose={onClose} />;
}
function Guide({ toast, ...rest }: { state: NodeState; onClose: () => void; toast: ToastFn }) {
  return <Onboarding {...rest} pairing={usePairing("guide", toast)} />;
}
function Hints() {
  const { held, calls } = usePairing("dialog", () => {});
  return <NetworkHints hint={held.hint} calls={calls} />;
}
const secs = () => Math.floor(Date.now() / 1000);

// A demo client with its pairing calls under the test's hand, and a way to
// push node events to whoever listens.
function client(overrides: Partial<Client> = {}) {
  const handlers = new Set<(e: NodeEvent) => void>();
  const c: Client = {
    ...createDemo(true).client,
    onEvent: async (h) => {
      handlers.add(h);
      return () => void handlers.delete(h);
    },
    ...overrides,
  };
  resetClientsForTests({ node: c });
  return { c, emit: (e: NodeEvent) => handlers.forEach((h) => h(e)) };
}
const offer = (expiresIn: number, extra: Partial<PairingOfferInfo> = {}): PairingOfferInfo => ({
  uri: "vhb://pair?d=QUJD",
  svg: "<svg><script>alert(1)</script></svg>",
  expires_at: secs() + expiresIn,
  code: "123 456",
  ...extra,
});
const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const useClock = () => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
};

describe("add device dialog", () => {
  it("an offer already past its expiry shows the expired state at the first tick", async () => {
    useClock();
    client({ createPairingOffer: async () => offer(-30) });
    inEnglish(<Dialog onClose={() => {}} toast={() => {}} />);
    await tick(250);
    expect(screen.getByText("This code has expired")).toBeTruthy();
    expect(screen.getByRole("button", { name: "New code" })).toBeTruthy();
    expect((screen.getByRole("button", { name: "Copy link" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("counts down from the offer's expiry and draws its own QR code, never the handed markup", async () => {
    useClock();
    client({ createPairingOffer: async () => offer(120) });
    inEnglish(<Dialog onClose={() => {}} toast={() => {}} />);
    await tick(0);
    expect(screen.getByText("Expires in 120s")).toBeTruthy();
    await tick(3000);
    expect(screen.getByText("Expires in 117s")).toBeTruthy();
    const img = screen.getByRole("img", { name: "Scan this QR code with your phone" }) as HTMLImageElement;
    expect(img.src.startsWith("data:image/svg+xml")).toBe(true);
    expect(document.querySelector("script")).toBeNull();
    expect(screen.getByLabelText("1 2 3 4 5 6").textContent).toBe("123 456");
  });

  it("a failed request toasts its text and offers a new code over an empty box", async () => {
    useClock();
    const create = vi
      .fn<Client["createPairingOffer"]>()
      .mockRejectedValueOnce("node is starting")
      .mockResolvedValueOnce(offer(120));
    client({ createPairingOffer: create });
    const toast = vi.fn();
    inEnglish(<Dialog onClose={() => {}} toast={toast} />);
    await tick(0);
    expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "node is starting");
    expect(screen.queryByRole("img")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "New code" }));
    await tick(0);
    expect(create).toHaveBeenCalledTimes(2);
    expect(screen.getByText("Expires in 120s")).toBeTruthy();
  });

  it("two failed pairings in a row each renew the offer, the countdown back at 120", async () => {
    useClock();
    const pending: ((o: PairingOfferInfo) => void)[] = [];
    const create = vi.fn<Client["createPairingOffer"]>(() => new Promise((r) => pending.push(r)));
    const { emit } = client({ createPairingOffer: create });
    inEnglish(<Dialog onClose={() => {}} toast={() => {}} />);
    await tick(0);
    await act(async () => pending[0](offer(60)));
    expect(screen.getByText("Expires in 60s")).toBeTruthy();
    for (const [i, left] of [
      [1, 90],
      [2, 100],
    ]) {
      await act(async () => emit({ event: "pairing_failed", reason: "wrong code" }));
      expect(create).toHaveBeenCalledTimes(i + 1);
      expect(screen.getByText("Expires in 120s")).toBeTruthy();
      expect(screen.queryByRole("img")).toBeNull();
      await act(async () => pending[i](offer(left)));
      await tick(250);
      expect(screen.getByText(`Expires in ${left}s`)).toBeTruthy();
    }
  });

  it("an offer without a code shows no code panel", async () => {
    client({ createPairingOffer: async () => offer(120, { code: "" }) });
    inEnglish(<Dialog onClose={() => {}} toast={() => {}} />);
    expect(await screen.findByText("Expires in 120s", undefined, { timeout: 2000 }).catch(() => null)).toBeTruthy();
    expect(screen.queryByText("Can’t scan the QR code?")).toBeNull();
    expect(screen.getByRole("button", { name: "Copy link" })).toBeTruthy();
  });

  it.each([
    ["  vhb://pair?d=abc\n", "vhb://pair?d=abc"],
    ["\n\tvhb://pair?d=x y \r\n", "vhb://pair?d=x y"],
    ["https://vhb/pair", null],
    ["xvhb://pair?d=1", null],
    ["   ", null],
  ])("pasting %j sends %j", async (text, sent) => {
    const pairWith = vi.fn<Client["pairWith"]>().mockResolvedValue(undefined);
    client({ createPairingOffer: async () => offer(120), pairWith });
    const onClose = vi.fn();
    inEnglish(<Dialog onClose={onClose} toast={() => {}} />);
    fireEvent.change(screen.getByLabelText("Paste a link from another device"), { target: { value: text } });
    const connect = screen.getByRole("button", { name: "Connect" }) as HTMLButtonElement;
    expect(connect.disabled).toBe(sent === null);
    fireEvent.click(connect);
    await act(async () => {});
    expect(pairWith.mock.calls).toEqual(sent === null ? [] : [[sent]]);
    expect(onClose).toHaveBeenCalledTimes(sent === null ? 0 : 1);
  });

  it("a refused link stays pasted and its error is said in the dialog, in words", async () => {
    client({ createPairingOffer: async () => offer(120), pairWith: () => Promise.reject("pairing code expired") });
    const toast = vi.fn();
    const onClose = vi.fn();
    inEnglish(<Dialog onClose={onClose} toast={toast} />);
    const field = screen.getByLabelText("Paste a link from another device") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "vhb://pair?d=old" } });
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    await act(async () => {});
    expect(screen.getByRole("alert").querySelector(".failure-text")!.textContent).toBe(
      "That pairing code has expired. Make a new one on the other device.",
    );
    expect(toast).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(field.value).toBe("vhb://pair?d=old");
    expect((screen.getByRole("button", { name: "Connect" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("Escape anywhere in the window closes it, but not while the comparison stands above it", async () => {
    client({ createPairingOffer: async () => offer(120) });
    const onClose = vi.fn();
    const { rerender } = inEnglish(
      <>
        <Dialog onClose={onClose} toast={() => {}} />
        <PairConfirmDialog name="Pixel" sas="111 222" onAnswer={() => {}} />
      </>,
    );
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    rerender(
      <I18nProvider initial={en}>
        <Dialog onClose={onClose} toast={() => {}} />
      </I18nProvider>,
    );
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a slow reply to a replaced request never brings its code back", async () => {
    const pending: ((o: PairingOfferInfo) => void)[] = [];
    const { emit } = client({ createPairingOffer: () => new Promise((r) => pending.push(r)) });
    inEnglish(<Dialog onClose={() => {}} toast={() => {}} />);
    await act(async () => {});
    await act(async () => emit({ event: "pairing_failed", reason: "timeout" }));
    await act(async () => pending[1](offer(100, { code: "222 222" })));
    await act(async () => pending[0](offer(50, { code: "111 111" })));
    expect(screen.getByText("222 222")).toBeTruthy();
    expect(screen.queryByText("111 111")).toBeNull();
  });
});

describe("network hints", () => {
  it.each([
    [false, false, []],
    [true, false, ["Open firewall settings"]],
    [false, true, ["Open network settings"]],
    [true, true, ["Open firewall settings", "Open network settings"]],
  ])("firewall %s, public %s show %j", async (firewall_blocked, public_network, buttons) => {
    const open = vi.fn<Client["openNetworkSettings"]>().mockRejectedValue("no settings app");
    client({ networkHint: async () => ({ firewall_blocked, public_network }), openNetworkSettings: open });
    const { container } = inEnglish(<Hints />);
    await act(async () => {});
    expect(screen.queryAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
    if (buttons.length === 0) expect(container.innerHTML).toBe("");
    screen.queryAllByRole("button").forEach((b) => fireEvent.click(b));
    await act(async () => {});
    expect(open.mock.calls).toEqual(buttons.map((b) => [b === "Open firewall settings"]));
  });
});

describe("pairing confirmation", () => {
  it("compares the code, focuses Allow and answers once", () => {
    const onAnswer = vi.fn();
    inEnglish(<PairConfirmDialog name="Pixel 10" sas="482 915" onAnswer={onAnswer} />);
    const dialog = screen.getByRole("alertdialog", { name: "Allow this device?" });
    expect(dialog.textContent).toContain("Pixel 10 wants to connect to this PC.");
    expect(screen.getByLabelText("verification code").textContent).toBe("482 915");
    expect(document.activeElement?.textContent).toBe("Allow");
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Deny", "Allow"]);
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(onAnswer).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Allow" }));
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    expect(onAnswer.mock.calls).toEqual([[true]]);
  });

  it("the layer hides the request before it answers the node", async () => {
    const order: string[] = [];
    client({ respondPairing: async (id, accept) => void order.push(`respond ${id} ${accept}`) });
    const request = {
      id: 7,
      sas: "111 222",
      peer: { device_id: "P", device_type: "phone" as const, platform: "android" as const, device_name: "Pixel" },
    };
    const { store } = renderWithStore(<PairingLayerContainer />, {
      state: { node: STATE([DEV("A", "Tab")]), pairing: request },
      connect: false,
    });
    // The store's request, as the layer sets it.
    let last: unknown = request;
    store.subscribe(() => {
      const now = store.getState().pairing;
      if (now !== last) order.push(`set ${JSON.stringify(now)}`);
      last = now;
    });
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    await act(async () => {});
    expect(order).toEqual(["set null", "respond 7 false"]);
  });
});

const DEV = (id: string, name: string): DeviceView => ({
  info: { device_id: id, device_type: "phone", platform: "android", device_name: name },
  display_name: name,
  fingerprint: "f",
  state: "CONNECTED",
  transport: "tcp",
  blocked: false,
  paired_at: 1,
  last_seen: 1,
  grants: {},
});
const STATE = (devices: DeviceView[]): NodeState => ({
  me: { device_id: "ME", device_type: "desktop", platform: "linux", device_name: "Desk" },
  fingerprint: "f",
  devices,
  transports: [],
  download_dir: "/d",
  version: "1",
});

describe("first-run guide: when it opens", () => {
  const opened = (states: (NodeState | null)[], mark?: string) => {
    if (mark !== undefined) localStorage.setItem("vhb.onboarding.v1", mark);
    const { result, rerender } = renderHook(({ s }) => useOnboarding(s), { initialProps: { s: states[0] } });
    states.slice(1).forEach((s) => rerender({ s }));
    return result.current.open;
  };

  it.each<[string, (NodeState | null)[], string | undefined, boolean]>([
    ["no state yet", [null], undefined, false],
    ["a first state without devices", [null, STATE([])], undefined, true],
    ["a first state with devices", [STATE([DEV("A", "Tab")])], undefined, false],
    ["devices first, none later", [STATE([DEV("A", "Tab")]), STATE([])], undefined, false],
    ["finished before", [STATE([])], "done", false],
    ["any other mark", [STATE([])], "yes", true],
  ])("%s: %s", (_name, states, mark, open) => expect(opened(states, mark)).toBe(open));

  it("unreadable storage never opens it; an unwritable one still closes it", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const { result } = renderHook(() => useOnboarding(STATE([])));
    expect(result.current.open).toBe(false);
    act(() => showOnboarding());
    expect(result.current.open).toBe(true);
    act(() => result.current.close());
    expect(result.current.open).toBe(false);
  });

  it("the reopen event opens it with devices paired, and closing marks it done", () => {
    const { result } = renderHook(() => useOnboarding(STATE([DEV("A", "Tab")])));
    expect(result.current.open).toBe(false);
    act(() => showOnboarding());
    expect(result.current.open).toBe(true);
    act(() => result.current.close());
    expect(localStorage.getItem("vhb.onboarding.v1")).toBe("done");
  });
});

describe("first-run guide: its steps", () => {
  const buttons = () => screen.getAllByRole("button").map((b) => b.textContent);

  it("walks the five steps with the right buttons; Skip and Back only where they belong", async () => {
    client({ createPairingOffer: async () => offer(120) });
    const onClose = vi.fn();
    inEnglish(<Guide state={STATE([])} onClose={onClose} toast={() => {}} />);
    const seen: [string, (string | null)[]][] = [];
    for (let i = 0; i < 5; i++) {
      await act(async () => {});
      const heading = screen.getByRole("heading", { level: 2 });
      expect(document.activeElement).toBe(heading);
      expect(screen.getByRole("dialog").getAttribute("aria-labelledby")).toBe(heading.id);
      seen.push([
        screen.getByText(/^Step \d of 5$/).textContent ?? "",
        buttons().filter((b) => b !== "Copy link" && b !== "New code"),
      ]);
      fireEvent.click(
        screen.getByRole("button", {
          name: ["Get started", "The app is installed", "Pair later", "Next", "Start using Vantler"][i],
        }),
      );
    }
    expect(seen).toEqual([
      ["Step 1 of 5", ["Skip setup", "Get started"]],
      ["Step 2 of 5", ["Skip setup", "Back", "The app is installed"]],
      ["Step 3 of 5", ["Skip setup", "Back", "Pair later"]],
      ["Step 4 of 5", ["Skip setup", "Back", "Next"]],
      ["Step 5 of 5", ["Start using Vantler"]],
    ]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("the store address is shown without its scheme and its code is an image", () => {
    inEnglish(<Guide state={STATE([])} onClose={() => {}} toast={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Get started" }));
    expect(screen.getByRole("link").textContent).toBe(
      "apps.vhb.invalid/store/apps/details?id=com.marrowfieldlabs.vantler",
    );
    expect(
      (screen.getByRole("img", { name: "QR code of the phone app’s store page" }) as HTMLImageElement).src,
    ).toMatch(/^data:image\/svg\+xml/);
  });

  const toPairStep = () => {
    fireEvent.click(screen.getByRole("button", { name: "Get started" }));
    fireEvent.click(screen.getByRole("button", { name: "The app is installed" }));
  };

  it("with devices paired the pair step counts them and moves on with Next", async () => {
    client({ createPairingOffer: async () => offer(120) });
    inEnglish(<Guide state={STATE([DEV("A", "Tab"), DEV("B", "Pad")])} onClose={() => {}} toast={() => {}} />);
    toPairStep();
    await act(async () => {});
    expect(
      screen.getByText("You already have 2 paired devices. You can add another one here or continue."),
    ).toBeTruthy();
    expect(screen.getByRole("button", { name: "Next" }).className).toContain("primary");
  });

  it("a device paired while the step shows switches it to its success; one listed before does not", async () => {
    const create = vi.fn(async () => offer(120));
    client({ createPairingOffer: create });
    const onClose = () => {};
    const ui = (devices: DeviceView[]) => (
      <I18nProvider initial={en}>
        <Guide state={STATE(devices)} onClose={onClose} toast={() => {}} />
      </I18nProvider>
    );
    const { rerender } = render(ui([DEV("A", "Tab")]), { wrapper: inStore() });
    toPairStep();
    await act(async () => {});
    rerender(ui([DEV("A", "Tab")]));
    expect(screen.queryByText(/is connected/)).toBeNull();
    rerender(ui([DEV("A", "Tab"), DEV("P", "Pixel 10")]));
    expect(screen.getByText("Pixel 10 is connected")).toBeTruthy();
    expect(screen.queryByRole("img")).toBeNull();
    expect(create).toHaveBeenCalledTimes(1);
  });

  it("on the pair step an offer counts down every 500 ms and, once expired, offers a new code", async () => {
    useClock();
    const create = vi
      .fn<Client["createPairingOffer"]>()
      .mockResolvedValueOnce(offer(2))
      .mockResolvedValueOnce(offer(120));
    client({ createPairingOffer: create });
    inEnglish(<Guide state={STATE([])} onClose={() => {}} toast={() => {}} />);
    toPairStep();
    await tick(0);
    expect(screen.getByText("Waiting for your phone…")).toBeTruthy();
    expect(screen.getByText("Expires in 2s")).toBeTruthy();
    await tick(2000);
    expect(screen.getByText("This code has expired")).toBeTruthy();
    expect(screen.queryByText("Waiting for your phone…")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "New code" }));
    await tick(0);
    // The second offer was made with the first, two seconds ago.
    expect(screen.getByText("Expires in 118s")).toBeTruthy();
    expect(create).toHaveBeenCalledTimes(2);
  });

  it("a failed request on the pair step is toasted and the step keeps waiting without a code", async () => {
    client({ createPairingOffer: () => Promise.reject("no network") });
    const toast = vi.fn();
    inEnglish(<Guide state={STATE([])} onClose={() => {}} toast={toast} />);
    toPairStep();
    await act(async () => {});
    expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "no network");
    expect(screen.getByText("Waiting for your phone…")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "New code" })).toBeNull();
    expect(screen.queryByText("Can’t scan the QR code?")).toBeNull();
  });

  it("Escape inside the panel closes it and the focus goes back", () => {
    const outside = document.createElement("button");
    document.body.append(outside);
    outside.focus();
    const onClose = vi.fn();
    const { unmount } = inEnglish(<Guide state={STATE([])} onClose={onClose} toast={() => {}} />);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByRole("heading", { level: 2 }), { key: "Escape" });
    expect(onClose).toHaveBeenCalled();
    unmount();
    expect(document.activeElement).toBe(outside);
    outside.remove();
  });

  it("Tab from the last control goes to the first, Shift+Tab from the first to the last", () => {
    inEnglish(<Guide state={STATE([])} onClose={() => {}} toast={() => {}} />);
    const skip = screen.getByRole("button", { name: "Skip setup" });
    const cta = screen.getByRole("button", { name: "Get started" });
    cta.focus();
    fireEvent.keyDown(cta, { key: "Tab" });
    expect(document.activeElement).toBe(skip);
    fireEvent.keyDown(skip, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(cta);
  });
});
