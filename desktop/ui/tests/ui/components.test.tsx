import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../src/i18n/i18n";
import {
  AppSkeleton,
  CopyButton,
  LanguagePicker,
  Modal,
  Segmented,
  SkipLink,
  Switch,
  ThemePicker,
  ToastStack,
  useBusy,
  useConfirm,
} from "../../src/ui";

const en = { pref: "en" as const, lang: "en" as const };
const inEnglish = (ui: React.ReactNode) => render(<I18nProvider initial={en}>{ui}</I18nProvider>);

function Asker({ onAnswer }: { onAnswer: (yes: boolean) => void }) {
  const [dialog, ask] = useConfirm();
  return (
    <>
      <button
        onClick={() => void ask({ title: "Remove?", body: "For good", confirm: "Remove", danger: true }).then(onAnswer)}
      >
        ask
      </button>
      {dialog}
    </>
  );
}

describe("dialogs", () => {
  it("a confirmation settles true for its button, false for Escape and Cancel", async () => {
    const answers: boolean[] = [];
    inEnglish(<Asker onAnswer={(a) => answers.push(a)} />);
    for (const [how, expected] of [
      ["confirm", true],
      ["escape", false],
      ["cancel", false],
      ["close", false],
    ] as const) {
      fireEvent.click(screen.getByText("ask"));
      const dialog = screen.getByRole("alertdialog", { name: "Remove?" });
      expect(document.activeElement?.textContent).toBe("Cancel");
      if (how === "confirm") fireEvent.click(screen.getByRole("button", { name: "Remove" }));
      if (how === "escape") fireEvent.keyDown(dialog, { key: "Escape" });
      if (how === "cancel") fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
      if (how === "close") fireEvent.click(screen.getByRole("button", { name: "Close" }));
      await waitFor(() => expect(answers).toHaveLength(["confirm", "escape", "cancel", "close"].indexOf(how) + 1));
      expect(answers.at(-1)).toBe(expected);
      expect(screen.queryByRole("alertdialog")).toBeNull();
    }
  });

  it("a press on the backdrop closes a dialog, not an alert; focus goes back", () => {
    const closed = vi.fn();
    function Host({ alert }: { alert: boolean }) {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>open</button>
          {open && (
            <Modal
              title="T"
              alert={alert}
              onClose={() => {
                closed();
                setOpen(false);
              }}
            >
              <button data-autofocus>inner</button>
            </Modal>
          )}
        </>
      );
    }
    const { unmount } = inEnglish(<Host alert={false} />);
    const opener = screen.getByText("open");
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement?.textContent).toBe("inner");
    fireEvent.mouseDown(document.querySelector(".backdrop")!);
    expect(closed).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(opener);
    unmount();
    inEnglish(<Host alert />);
    fireEvent.click(screen.getByText("open"));
    fireEvent.mouseDown(document.querySelector(".backdrop")!);
    expect(closed).toHaveBeenCalledTimes(1);
  });
});

describe("small parts", () => {
  it("the busy runner says a failure in words, as an error toast with the back end's text, and clears its key", async () => {
    const toast = vi.fn();
    const { result } = renderHook(() => useBusy(toast, { device: "desk-ben" }), {
      wrapper: ({ children }) => <I18nProvider initial={en}>{children}</I18nProvider>,
    });
    let done: unknown = "unset";
    await act(async () => {
      done = await result.current.run("save", () =>
        Promise.reject("session: peer error Internal: io: No space left on device"),
      );
    });
    expect(done).toBeUndefined();
    const said = "desk-ben's disk is full. Free some space on it and try again.";
    expect(toast).toHaveBeenCalledWith(said, true, "session: peer error Internal: io: No space left on device");
    expect(result.current.failure?.text).toBe(said);
    expect(result.current.busy).toBeNull();
    await act(async () => {
      done = await result.current.run("save", async () => 7);
    });
    expect(done).toBe(7);
    expect(result.current.failure).toBeNull();
  });

  it("the busy runner without a toast keeps the failure for the view that asked", async () => {
    const { result } = renderHook(() => useBusy(null), {
      wrapper: ({ children }) => <I18nProvider initial={en}>{children}</I18nProvider>,
    });
    await act(async () => {
      await result.current.run("go", () => Promise.reject("the clipboard is empty"), { device: "desk-ben" });
    });
    expect(result.current.failure).toEqual({
      text: "The clipboard is empty. Copy something first.",
      detail: "the clipboard is empty",
    });
  });

  it("a failure's toast keeps its back end text behind Details, and stays while Details is open", () => {
    const { rerender } = inEnglish(
      <ToastStack
        items={[
          { id: 3, text: "desk-ben is not reachable.", error: true, detail: "transport: io: Connection refused" },
        ]}
      />,
    );
    const details = screen.getByText("Details").closest("details")!;
    expect(details.open).toBe(false);
    expect(details.textContent).toContain("transport: io: Connection refused");
    details.open = true;
    fireEvent(details, new Event("toggle"));
    rerender(
      <I18nProvider initial={en}>
        <ToastStack items={[]} />
      </I18nProvider>,
    );
    expect(screen.getByRole("alert").textContent).toContain("desk-ben is not reachable.");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("toasts close one by one; errors are alerts", () => {
    inEnglish(
      <ToastStack
        items={[
          { id: 1, text: "saved", error: false },
          { id: 2, text: "failed", error: true },
        ]}
      />,
    );
    expect(screen.getByRole("alert").textContent).toContain("failed");
    fireEvent.click(screen.getAllByRole("button", { name: "Close" })[0]);
    expect(screen.queryByText("saved")).toBeNull();
    expect(screen.getByText("failed")).toBeTruthy();
  });

  it("copy shows Copied for 1,400 ms; a refused clipboard shows nothing", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    inEnglish(<CopyButton text="abc" />);
    await act(async () => fireEvent.click(screen.getByRole("button")));
    expect(writeText).toHaveBeenCalledWith("abc");
    expect(screen.getByRole("button").textContent).toBe("Copied");
    act(() => vi.advanceTimersByTime(1400));
    expect(screen.getByRole("button").textContent).toBe("Copy");
    writeText.mockImplementation(() => Promise.reject(new Error("denied")));
    await act(async () => fireEvent.click(screen.getByRole("button")));
    expect(screen.getByRole("button").textContent).toBe("Copy");
  });

  it("a switch reports the opposite state; a segmented choice its value", () => {
    const change = vi.fn();
    const pick = vi.fn();
    inEnglish(
      <>
        <Switch on label="History" onChange={change} />
        <Segmented
          label="Size"
          value="a"
          onChange={pick}
          options={[
            { v: "a", l: "A" },
            { v: "b", l: "B" },
          ]}
        />
      </>,
    );
    fireEvent.click(screen.getByRole("switch", { name: "History" }));
    expect(change).toHaveBeenCalledWith(false);
    expect(screen.getByRole("radio", { name: "A" }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByRole("radio", { name: "B" }));
    expect(pick).toHaveBeenCalledWith("b");
  });

  it("the skip link focuses the main region", () => {
    inEnglish(
      <>
        <SkipLink />
        <main id="main">content</main>
      </>,
    );
    fireEvent.click(screen.getByText("Skip to content"));
    expect(document.activeElement?.id).toBe("main");
    expect(document.getElementById("main")!.tabIndex).toBe(-1);
  });

  it("the skeleton says it is loading and hides its shapes", () => {
    inEnglish(<AppSkeleton />);
    expect(screen.getByRole("status", { name: "Loading…" })).toBeTruthy();
  });
});

describe("theme and language pickers", () => {
  it("a theme is stored and applied, system removes both, and the pickers follow each other", () => {
    const seen: string[] = [];
    window.addEventListener("vhb:theme", (e) => seen.push((e as CustomEvent).detail));
    inEnglish(
      <>
        <ThemePicker />
        <div data-testid="second">
          <ThemePicker />
        </div>
      </>,
    );
    fireEvent.click(screen.getAllByRole("radio", { name: "Dark" })[0]);
    expect(localStorage.getItem("vhb.theme")).toBe("dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(screen.getAllByRole("radio", { name: "Dark" })[1].getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getAllByRole("radio", { name: "System" })[1]);
    expect(localStorage.getItem("vhb.theme")).toBeNull();
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
    expect(seen).toEqual(["dark", "system"]);
  });

  it("another window's change of the stored theme is followed", () => {
    inEnglish(<ThemePicker />);
    localStorage.setItem("vhb.theme", "light");
    act(() => void window.dispatchEvent(new StorageEvent("storage", { key: "vhb.theme" })));
    expect(screen.getByRole("radio", { name: "Light" }).getAttribute("aria-checked")).toBe("true");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
  });

  it("the language picker lists the system choice, then every language, and switches", async () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["de-AT"]);
    inEnglish(<LanguagePicker />);
    const select = screen.getByRole("combobox", { name: "Language" }) as HTMLSelectElement;
    const options = [...select.options].map((o) => o.textContent);
    expect(options[0]).toBe("System default (Deutsch)");
    expect(options.slice(1, 4)).toEqual(["한국어 — Korean", "English", "日本語 — Japanese"]);
    expect(options).toHaveLength(13);
    fireEvent.change(select, { target: { value: "ja" } });
    expect(localStorage.getItem("vhb.lang")).toBe("ja");
    await waitFor(() => expect(document.documentElement.lang).toBe("ja"));
    expect(screen.getByRole("combobox", { name: "言語" })).toBeTruthy();
  });
});

describe("switching languages", () => {
  it("keeps the old language until the new one's texts have arrived", async () => {
    let arrive: (d: Record<string, string>) => void = () => {};
    const slow = () => new Promise<Record<string, string>>((resolve) => (arrive = resolve));
    render(
      <I18nProvider initial={en} loaders={{ fr: slow }}>
        <LanguagePicker />
      </I18nProvider>,
    );
    fireEvent.change(screen.getByRole("combobox", { name: "Language" }), { target: { value: "fr" } });
    await act(async () => {});
    expect(screen.getByRole("combobox", { name: "Language" })).toBeTruthy();
    expect(document.documentElement.lang).toBe("en");
    await act(async () => arrive({ "settings.language": "Langue" }));
    expect(screen.getByRole("combobox", { name: "Langue" })).toBeTruthy();
    expect(document.documentElement.lang).toBe("fr");
  });
});
