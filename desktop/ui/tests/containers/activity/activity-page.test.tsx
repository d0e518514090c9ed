import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Client } from "../../../src/client";
import { ActivityPageContainer } from "../../../src/containers/ActivityPage";
import { createDemo } from "../../../src/preview/demo";
import { setFeed } from "../../../src/state/ducks/feed";
import type { ActivityEntry } from "../../../src/types";
import { renderWithStore } from "../../support/store-harness";

const NOW = 1_800_000_000;
const PHONE = "PHONE-11111-22222-33333-44444-5";

// The demo's node with the test's calls in place of its own.
const client = (overrides: Partial<Client>): Client => ({ ...createDemo(true).client, ...overrides });

describe("activity", () => {
  const row = (extra: Partial<ActivityEntry>): ActivityEntry => ({
    at: NOW - 120,
    kind: "recv",
    vars: { from: PHONE, n: 5 },
    ...extra,
  });

  it("a row with a folder opens it, a failure is toasted; no rows show the empty state", async () => {
    const revealPath = vi.fn<Client["revealPath"]>().mockRejectedValue("folder is gone");
    const backup = row({ kind: "backup", vars: { from: PHONE, saved: 3, skipped: 1 }, folder: "/b/Galaxy" });
    const { store, toast } = renderWithStore(<ActivityPageContainer />, {
      client: client({ revealPath }),
      preload: { activity: [backup, row({})] },
    });
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Open folder"]);
    fireEvent.click(screen.getByRole("button", { name: "Open folder" }));
    await act(async () => {});
    expect(revealPath).toHaveBeenCalledWith("/b/Galaxy");
    expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "folder is gone");
    act(() => store.dispatch(setFeed("activity", [])));
    expect(screen.getByText("No activity yet")).toBeTruthy();
    expect(screen.getByText("Nothing yet.")).toBeTruthy();
  });
});
