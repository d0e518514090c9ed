import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Client } from "../../../src/client";
import type { AiDelta, AiDone, AiProvider } from "../../../src/types";
import { AiManageDialog, aiLogic, providerPill } from "../../../src/components/tools";
import { AiPageContainer } from "../../../src/containers/AiPage";
import { aiCalls, messagesFor } from "../../../src/state/ducks/ai";
import { fakeClient, renderEn } from "../../support/pages-helpers";
import { storeFor } from "../../support/store-harness";
import { renderTool } from "./tools-harness";

const { effectiveSelection, toggleSelection, attachmentProblem } = aiLogic;

const provider = (id: string, over: Partial<AiProvider> = {}): AiProvider => ({
  id,
  name: id.toUpperCase(),
  maker: "M",
  needs_key: true,
  anthropic: false,
  default_base: "",
  key_url: "",
  model_hint: "hint",
  has_key: true,
  model: `${id}-1`,
  base: null,
  ready: true,
  ...over,
});
const FIVE = ["a", "b", "c", "d", "e"].map((id) => provider(id));

describe("choosing providers", () => {
  it("a fifth provider changes nothing; a chosen one is removed", () => {
    expect(toggleSelection(["a", "b", "c", "d"], "e")).toEqual(["a", "b", "c", "d"]);
    expect(toggleSelection(["a", "b", "c", "d"], "b")).toEqual(["a", "c", "d"]);
    expect(toggleSelection(["a"], "c")).toEqual(["a", "c"]);
  });

  it.each([
    [["c", "x", "a"], FIVE, ["c", "a"]],
    [["x"], FIVE, ["a"]],
    [["e", "d", "c", "b", "a"], FIVE, ["e", "d", "c", "b"]],
    [["a", "b"], [provider("a", { ready: false }), provider("b", { ready: false })], []],
    [["b"], [provider("a", { ready: false }), provider("b", { ready: false }), provider("c")], ["c"]],
  ])("stored %j gives %j", (stored, providers, effective) =>
    expect(effectiveSelection(stored, providers)).toEqual(effective),
  );
});

describe("each provider's history", () => {
  const reply = (text: string, status: "done" | "error" = "done") => ({ req: "r", text, status, model: "" });
  const turns: aiLogic.Turn[] = [
    { prompt: "Q1", attachments: [], replies: { a: reply("A1"), b: reply("", "error") } },
    { prompt: "Q2", attachments: [{ name: "n.txt", text: "doc" }], replies: {} },
  ];
  it("a failed turn is left out for that provider only", () => {
    const q2 = "Q2\n\n[n.txt]\n```\ndoc\n```";
    expect(messagesFor(turns, "a")).toEqual([
      { role: "user", content: "Q1" },
      { role: "assistant", content: "A1" },
      { role: "user", content: q2 },
    ]);
    expect(messagesFor(turns, "b")).toEqual([{ role: "user", content: q2 }]);
  });

  it.each([
    ["", "ai.noText"],
    ["x".repeat(400_000), null],
    ["x".repeat(400_001), "ai.tooLong"],
  ])("a document of %#: %s", (text, problem) => expect(attachmentProblem(text)).toBe(problem));
});

function chat(providers: AiProvider[], parts: Partial<Client> = {}) {
  let delta: (d: AiDelta) => void = () => {};
  let done: (d: AiDone) => void = () => {};
  const aiChat = vi.fn(async (_id: string, _p: string, _m: unknown, _s: unknown): Promise<unknown> => undefined);
  const view = renderTool(<AiPageContainer />, {
    aiCatalog: async () => ({ providers, web: [] }),
    aiChat,
    onAiDelta: async (h) => ((delta = h), () => {}),
    onAiDone: async (h) => ((done = h), () => {}),
    aiCancel: vi.fn(async () => true),
    ...parts,
  });
  return {
    ...view,
    aiChat,
    view,
    delta: (d: AiDelta) => act(async () => delta(d)),
    done: (d: AiDone) => act(async () => done(d)),
  };
}

const box = () => screen.getByRole("textbox", { name: "Ask anything (Enter to send · Shift+Enter for a new line)" });

describe("the assistant's chat", () => {
  it("asks every chosen provider, streams answers, and marks a rejected call on its own column", async () => {
    localStorage.setItem("vhb.ai.selected", JSON.stringify(["a", "b"]));
    const aiChat = vi.fn(async (_id: string, p: string) =>
      p === "b" ? Promise.reject(new Error("quota")) : undefined,
    );
    const { delta, done } = chat(FIVE, { aiChat });
    expect(
      await screen.findByText("The same question goes to the 2 selected AIs; compare their answers side by side."),
    ).toBeTruthy();
    expect(screen.getByText("To: A, B")).toBeTruthy();
    fireEvent.change(box(), { target: { value: "  Hi  " } });
    fireEvent.keyDown(box(), { key: "Enter" });
    await waitFor(() => expect(aiChat).toHaveBeenCalledTimes(2));
    const [req] = aiChat.mock.calls[0];
    expect(aiChat.mock.calls[0].slice(1)).toEqual(["a", [{ role: "user", content: "Hi" }], null]);
    const b = await screen.findByRole("article", { name: "B" });
    await waitFor(() => expect(within(b).getByText("quota")).toBeTruthy());
    const a = screen.getByRole("article", { name: "A" });
    expect(within(a).getByText("…")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Stop" })).toBeTruthy();
    await delta({ id: req, text: "Hel" });
    await delta({ id: "unknown", text: "zzz" });
    await delta({ id: req, text: "lo" });
    await done({ id: req, error: null, stop: "length" });
    expect(within(a).getByText("Hello")).toBeTruthy();
    expect(within(a).getByText("The answer was cut off at the length limit")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Send" })).toBeTruthy();
    expect((box() as HTMLTextAreaElement).value).toBe("");
  });

  it("Enter during composition or with Shift does not send", async () => {
    const { aiChat } = chat(FIVE);
    await screen.findByText("Ask anything. You can include a file or the clipboard.");
    fireEvent.change(box(), { target: { value: "안녕" } });
    fireEvent.keyDown(box(), { key: "Enter", isComposing: true });
    fireEvent.keyDown(box(), { key: "Enter", keyCode: 229 });
    fireEvent.keyDown(box(), { key: "Enter", shiftKey: true });
    await act(async () => {});
    expect(aiChat).not.toHaveBeenCalled();
  });

  it("a fifth chip changes nothing and the choice is stored", async () => {
    localStorage.setItem("vhb.ai.selected", JSON.stringify(["a", "b", "c", "d"]));
    chat(FIVE);
    const e = await screen.findByRole("button", { name: "E" });
    fireEvent.click(e);
    expect(e.getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "A" }));
    expect(JSON.parse(localStorage.getItem("vhb.ai.selected")!)).toEqual(["b", "c", "d"]);
  });

  it("stops every pending request, and Stopped shows for a cancelled one", async () => {
    const { aiChat, client, done } = chat(FIVE);
    await screen.findByText("Ask anything. You can include a file or the clipboard.");
    fireEvent.change(box(), { target: { value: "long one" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(aiChat).toHaveBeenCalledTimes(1));
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    const req = aiChat.mock.calls[0][0];
    await waitFor(() => expect(client.aiCancel).toHaveBeenCalledWith(req));
    await done({ id: req, error: null, stop: "cancelled" });
    expect(screen.getByText("Stopped")).toBeTruthy();
  });

  it("attaches readable documents, refusing one without text and one over the limit", async () => {
    const texts: Record<string, string> = {
      "/d/scan.pdf": "  ",
      "/d/big.txt": "x".repeat(400_001),
      "/d/ok.txt": ` ${"y".repeat(400_000)} `,
    };
    const { toast } = chat(FIVE, {
      pickFiles: vi.fn(async () => ["/d/scan.pdf", "/d/big.txt", "/d/ok.txt"]),
      documentPreview: vi.fn(async (p: string) => ({ text: texts[p], image_base64: null, image_mime: null })),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Attach file" }));
    expect(await screen.findByText("ok.txt")).toBeTruthy();
    expect(toast).toHaveBeenCalledWith("Could not read text from scan.pdf", true);
    expect(toast).toHaveBeenCalledWith("big.txt is too long to send", true);
    expect(screen.queryByText("big.txt")).toBeNull();
  });

  it("pastes the clipboard after a blank line, and says when it cannot be read", async () => {
    const readText = vi.fn().mockResolvedValueOnce("pasted").mockRejectedValueOnce(new Error("denied"));
    Object.defineProperty(navigator, "clipboard", { value: { readText }, configurable: true });
    const { toast } = chat(FIVE);
    await screen.findByText("Ask anything. You can include a file or the clipboard.");
    fireEvent.change(box(), { target: { value: "Sum up:" } });
    fireEvent.click(screen.getByRole("button", { name: "Paste clipboard" }));
    await waitFor(() => expect((box() as HTMLTextAreaElement).value).toBe("Sum up:\n\npasted"));
    fireEvent.click(screen.getByRole("button", { name: "Paste clipboard" }));
    await waitFor(() => expect(toast).toHaveBeenCalledWith("The clipboard is not available", true));
  });

  it("without a ready provider offers to manage connections", async () => {
    chat([provider("a", { ready: false, has_key: false })]);
    expect(await screen.findByText("No AI connected yet")).toBeTruthy();
  });
});

describe("managing AI connections", () => {
  it.each([
    [provider("a"), "ai.ready"],
    [provider("a", { ready: false }), "ai.needModel"],
    [provider("a", { ready: false, has_key: false }), "ai.noKey"],
    [provider("a", { ready: false, has_key: false, needs_key: false }), "ai.needModel"],
  ])("%# shows %s", (p, pill) => expect(providerPill(p)).toBe(pill));

  it("saving without a typed key keeps the stored one; Delete key sends an empty key", async () => {
    const aiConfigure = vi.fn(async () => undefined);
    const reload = vi.fn(async () => {});
    const toast = vi.fn();
    const { store } = storeFor({ client: fakeClient({ aiConfigure, aiModels: async () => [] }) });
    renderEn(
      <AiManageDialog
        providers={[provider("a"), provider("b", { ready: false, model: null })]}
        reload={reload}
        toast={toast}
        calls={aiCalls(store.dispatch)}
        onClose={() => {}}
      />,
    );
    const form = screen.getByRole("combobox", { name: "Model" }).closest("form")!;
    expect(within(form).getByPlaceholderText("Type a new key to replace it")).toBeTruthy();
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(aiConfigure).toHaveBeenCalledWith("b", { key: null, model: "", base: null }));
    await waitFor(() => expect(toast).toHaveBeenCalledWith("Saved B"));
    fireEvent.click(within(form).getByRole("button", { name: "Delete key" }));
    await waitFor(() => expect(aiConfigure).toHaveBeenLastCalledWith("b", { key: "", model: null, base: null }));
  });
});

describe("the signed-in AI tab", () => {
  it("copies a typed text before opening, and opens all the same when copying fails", async () => {
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("denied"));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const aiOpenWeb = vi.fn(async () => undefined);
    const aiOpenBrowser = vi.fn(async () => undefined);
    const h = renderTool(<AiPageContainer />, {
      aiCatalog: async () => ({ providers: FIVE, web: [{ id: "w1", name: "Web One", url: "https://w1.example/" }] }),
      aiOpenWeb,
      aiOpenBrowser,
      onAiDelta: async () => () => {},
      onAiDone: async () => () => {},
    });
    fireEvent.click(await screen.findByRole("tab", { name: "Signed-in AI" }));
    expect(screen.queryByRole("button", { name: "Manage AI connections" })).toBeNull();
    fireEvent.change(screen.getByRole("textbox", { name: "Text to send (optional)" }), { target: { value: "draft" } });
    fireEvent.click(screen.getByRole("button", { name: "App window" }));
    await waitFor(() => expect(aiOpenWeb).toHaveBeenCalledWith("w1"));
    expect(writeText).toHaveBeenCalledWith("draft");
    expect(h.toast).toHaveBeenCalledWith("Copied — paste it with Ctrl+V in the window that opened");
    fireEvent.click(screen.getByRole("button", { name: "Browser" }));
    await waitFor(() => expect(aiOpenBrowser).toHaveBeenCalledWith("https://w1.example/"));
    expect(h.toast).toHaveBeenCalledWith("The clipboard is not available", true);
  });
});
