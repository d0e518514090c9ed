import { fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { dropExpiry, DropList } from "../../../src/components/drop/DropList";
import { I18nProvider } from "../../../src/i18n/i18n";
import { items } from "../../containers/drop/items";
import type { DropItem } from "../../../src/types";

const en = { pref: "en" as const, lang: "en" as const };
const inEnglish = (ui: ReactNode) => render(<I18nProvider initial={en}>{ui}</I18nProvider>);
const NOW = 1_800_000_000;
const none = async () => {};

describe("Ra Ruda", () => {
  it.each([
    [30 * 3600, "1d"],
    [59 * 60, "0h"],
    [-600, "0h"],
    [24 * 3600, "1d"],
    [24 * 3600 - 1, "23h"],
    [49 * 3600, "2d"],
  ])("%i seconds left read %s", (left, shown) => expect(dropExpiry(NOW + left, NOW)).toBe(shown));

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
    const listed = [docx, ...items(now)];
    const open = vi.fn();
    const accepts = (name: string) => name.endsWith(".docx");
    const { unmount } = inEnglish(
      <DropList items={listed} toast={() => {}} preview={{ accepts, open }} onOpen={none} onRemove={none} />,
    );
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
    inEnglish(<DropList items={listed} toast={() => {}} onOpen={none} onRemove={none} />);
    expect((await screen.findAllByRole("listitem")).length).toBe(4);
    expect(screen.queryByRole("button", { name: "Preview" })).toBeNull();
  });
});
