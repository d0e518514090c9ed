import { fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { activityMeta, activityText, ActivityList } from "../../../src/components/activity/ActivityList";
import { I18nProvider } from "../../../src/i18n/i18n";
import { translator } from "../../../src/i18n/translate";
import type { ActivityEntry } from "../../../src/types";

const en = { pref: "en" as const, lang: "en" as const };
const inEnglish = (ui: ReactNode) => render(<I18nProvider initial={en}>{ui}</I18nProvider>);
const t = translator("en");
const NOW = 1_800_000_000;
const PHONE = "PHONE-11111-22222-33333-44444-5";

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
        onReveal={async () => {}}
        preview={{ accepts: (p) => /\.(pptx|docx)$/.test(p), open }}
      />,
    );
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Preview"]);
    fireEvent.click(screen.getByRole("button", { name: "Preview" }));
    expect(open).toHaveBeenCalledWith("/d/b.pptx");
  });
});
