import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { resetClientsForTests, type Client } from "../../../src/client";
import { DropPageContainer } from "../../../src/containers/DropPage";
import { createDemo } from "../../../src/preview/demo";
import { renderWithStore } from "../../support/store-harness";
import { items } from "./items";

function client(overrides: Partial<Client>) {
  const c: Client = { ...createDemo(true).client, ...overrides };
  resetClientsForTests({ node: c });
  return c;
}

describe("Ra Ruda", () => {
  it("each kind offers its own actions; Open hands the path or link to the back end", async () => {
    const now = Math.floor(Date.now() / 1000);
    const openPath = vi.fn<Client["openPath"]>().mockResolvedValue(null);
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    client({ myDrop: async () => items(now), openPath });
    renderWithStore(<DropPageContainer />);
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
    renderWithStore(<DropPageContainer />);
    fireEvent.click(await screen.findByRole("button", { name: "Delete" }));
    expect(await screen.findByText("Ra Ruda is empty")).toBeTruthy();
    expect(screen.getByText("Ra Ruda is empty. Send photos, links or notes from your phone.")).toBeTruthy();
    expect(myDrop).toHaveBeenCalledTimes(2);
  });

  it("a failed read is toasted with its text", async () => {
    client({ myDrop: () => Promise.reject("agent is not running") });
    const { toast } = renderWithStore(<DropPageContainer />);
    await act(async () => {});
    expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "agent is not running");
  });
});
