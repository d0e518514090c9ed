import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { resetClientsForTests, type Client } from "../src/client";
import type { DropItem } from "../src/types";
import { createDemo } from "../src/preview/demo";
import { I18nProvider } from "../src/i18n/i18n";
import { translator } from "../src/i18n/translate";
import type { ActivityEntry } from "../src/types";
import { activityMeta, activityText, ActivityList } from "../src/views/activity/ActivityPage";
import { dropExpiry, DropList } from "../src/views/drop/DropPage";

const en = { pref: "en" as const, lang: "en" as const };
const inEnglish = (ui: ReactNode) => render(<I18nProvider initial={en}>{ui}</I18nProvider>);
const t = translator("en");
const NOW = 1_800_000_000;
const PHONE = "PHONE-11111-22222-33333-44444-5";

function client(overrides: Partial<Client>) {
  const c: Client = { ...createDemo(true).client, ...overrides };
  resetClientsForTests({ node: c });
  return c;
}

describe("Ra Ruda", () => {
  it.each([
    [30 * 3600, "1d"],
    [59 * 60, "0h"],
    [-600, "0h"],
    [24 * 3600, "1d"],
    [24 * 3600 - 1, "23h"],
    [49 * 3600, "2d"],
  ])("%i seconds left read %s", (left, shown) => expect(dropExpiry(NOW + left, NOW)).toBe(shown));

  const items = (now: number): DropItem[] => [
    {
      id: "t",
      name: "Shopping list",
      content: { kind: "text", text: "milk, eggs" },
      from_device: null,
      created_at: now,
      expires_at: now + 5 * 3600,
    },
    {
      id: "u",
      name: "example.com",
      content: { kind: "url", url: "https://example.com/a" },
      from_device: PHONE,
      created_at: now,
      expires_at: now + 30 * 3600,
    },
    {
      id: "f",
      name: "x.sh",
      content: { kind: "file", path: "/home/me/Ra Ruda/x.sh", size: 2_411_520 },
      from_device: PHONE,
      created_at: now,
      expires_at: now + 100,
    },
  ];

  it("each kind offers its own actions; Open hands the path or link to the back end", async () => {
    const now = Math.floor(Date.now() / 1000);
    const openPath = vi.fn<Client["openPath"]>().mockResolvedValue(null);
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    client({ myDrop: async () => items(now), openPath });
    inEnglish(<DropList toast={() => {}} />);
    const rows = await screen.findAllByRole("listitem");
    const actions = rows.map((r) =>
      within(r)
        .getAllByRole("button")
        .map((b) => b.textContent),
    );
    expect(actions).toEqual([
      ["Copy", "Delete"],
      ["Open", "Delete"],
      ["Open", "Delete"],
    ]);
    expect(rows.map((r) => r.querySelector(".list-meta")?.textContent)).toEqual([
      "Deletes itself in 4h",
      "PHONE-11111 · Deletes itself in 1d",
      "2.3 MB · PHONE-11111 · Deletes itself in 0h",
    ]);
    fireEvent.click(within(rows[1]).getByRole("button", { name: "Open" }));
    await act(async () => {});
    fireEvent.click(within(rows[2]).getByRole("button", { name: "Open" }));
    await act(async () => {});
    expect(openPath.mock.calls).toEqual([["https://example.com/a"], ["/home/me/Ra Ruda/x.sh"]]);
    fireEvent.click(within(rows[0]).getByRole("button", { name: "Copy" }));
    await act(async () => {});
    expect(writeText).toHaveBeenCalledWith("milk, eggs");
  });

  it("Delete removes the item and reads the list again, down to the empty state", async () => {
    let list = [items(Math.floor(Date.now() / 1000))[0]];
    const myDrop = vi.fn(async () => list);
    client({
      myDrop,
      removeDropItem: async (id) => {
        list = list.filter((i) => i.id !== id);
        return null;
      },
    });
    inEnglish(<DropList toast={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: "Delete" }));
    expect(await screen.findByText("Ra Ruda is empty")).toBeTruthy();
    expect(screen.getByText("Ra Ruda is empty. Send photos, links or notes from your phone.")).toBeTruthy();
    expect(myDrop).toHaveBeenCalledTimes(2);
  });

  it("a file the document preview accepts offers Preview first, when the page has a preview", async () => {
    const now = Math.floor(Date.now() / 1000);
    const docx: DropItem = {
      id: "d",
      name: "notes.docx",
      content: { kind: "file", path: "/r/notes.docx", size: 10 },
      from_device: null,
      created_at: now,
      expires_at: now + 100,
    };
    client({ myDrop: async () => [docx, ...items(now)] });
    const open = vi.fn();
    const accepts = (name: string) => name.endsWith(".docx");
    const { unmount } = inEnglish(<DropList toast={() => {}} preview={{ accepts, open }} />);
    const rows = await screen.findAllByRole("listitem");
    expect(rows.map((r) => within(r).getAllByRole("button")[0].textContent)).toEqual([
      "Preview",
      "Copy",
      "Open",
      "Open",
    ]);
    fireEvent.click(within(rows[0]).getByRole("button", { name: "Preview" }));
    expect(open).toHaveBeenCalledWith("/r/notes.docx");
    unmount();
    inEnglish(<DropList toast={() => {}} />);
    expect((await screen.findAllByRole("listitem")).length).toBe(4);
    expect(screen.queryByRole("button", { name: "Preview" })).toBeNull();
  });

  it("a failed read is toasted with its text", async () => {
    client({ myDrop: () => Promise.reject("agent is not running") });
    const toast = vi.fn();
    inEnglish(<DropList toast={toast} />);
    await act(async () => {});
    expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "agent is not running");
  });
});

describe("activity", () => {
  const row = (extra: Partial<ActivityEntry>): ActivityEntry => ({
    at: NOW - 120,
    kind: "recv",
    vars: { from: PHONE, n: 5 },
    ...extra,
  });
  const files = ["/d/a.jpg", "/d/b.jpg", "/d/c.pdf", "/d/d.txt", "/d/e.zip"];

  it.each<[string, ActivityEntry, Record<string, string>, string, string]>([
    ["a known sender by name", row({}), { [PHONE]: "Galaxy" }, "Received 5 files from Galaxy", "2 min ago"],
    ["a removed device by its short id", row({}), {}, "Received 5 files from PHONE-11111", "2 min ago"],
    [
      "five files as three names and …",
      row({ paths: files }),
      {},
      "Received 5 files from PHONE-11111",
      "2 min ago · a.jpg, b.jpg, c.pdf…",
    ],
    [
      "three files without …",
      row({ paths: files.slice(0, 3) }),
      {},
      "Received 5 files from PHONE-11111",
      "2 min ago · a.jpg, b.jpg, c.pdf",
    ],
    [
      "a row without a sender",
      row({ kind: "locked", vars: { reason: "idle" } }),
      {},
      "Screen locked (idle)",
      "2 min ago",
    ],
  ])("%s", (_name, entry, names, text, meta) => {
    expect(activityText(t, entry, names)).toBe(text);
    expect(activityMeta(t, entry, NOW)).toBe(meta.replace("2 min ago", t("time.min", { n: 2 })));
  });

  it("a row with previewable paths previews the first of them", () => {
    const open = vi.fn();
    inEnglish(
      <ActivityList
        rows={[row({ paths: ["/d/a.jpg", "/d/b.pptx", "/d/c.docx"] }), row({ paths: ["/d/a.jpg"] })]}
        names={{}}
        toast={() => {}}
        preview={{ accepts: (p) => /\.(pptx|docx)$/.test(p), open }}
      />,
    );
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Preview"]);
    fireEvent.click(screen.getByRole("button", { name: "Preview" }));
    expect(open).toHaveBeenCalledWith("/d/b.pptx");
  });

  it("a row with a folder opens it, a failure is toasted; no rows show the empty state", async () => {
    const revealPath = vi.fn<Client["revealPath"]>().mockRejectedValue("folder is gone");
    client({ revealPath });
    const toast = vi.fn();
    const backup = row({ kind: "backup", vars: { from: PHONE, saved: 3, skipped: 1 }, folder: "/b/Galaxy" });
    const { rerender } = inEnglish(<ActivityList rows={[backup, row({})]} names={{}} toast={toast} />);
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Open folder"]);
    fireEvent.click(screen.getByRole("button", { name: "Open folder" }));
    await act(async () => {});
    expect(revealPath).toHaveBeenCalledWith("/b/Galaxy");
    expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "folder is gone");
    rerender(
      <I18nProvider initial={en}>
        <ActivityList rows={[]} names={{}} toast={toast} />
      </I18nProvider>,
    );
    expect(screen.getByText("No activity yet")).toBeTruthy();
    expect(screen.getByText("Nothing yet.")).toBeTruthy();
  });
});
