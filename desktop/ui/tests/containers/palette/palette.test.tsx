import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createDemo } from "../../../src/preview/demo";
import { CommandPaletteContainer } from "../../../src/containers/CommandPalette";
import { openPalette } from "../../../src/state/ducks/nav";
import { renderWithStore } from "../../support/store-harness";
import { device, nodeState } from "../../support/palette-ctx";

describe("the palette in the store", () => {
  it("lists the node's devices, and a command run closes it and goes where it says", async () => {
    const { store } = renderWithStore(<CommandPaletteContainer />, {
      client: createDemo(false).client,
      state: { node: nodeState([device("PIXEL-1", "Pixel")]) },
    });
    store.dispatch(openPalette());
    expect(screen.getAllByRole("option").some((o) => o.textContent?.startsWith("Open Pixel"))).toBe(true);
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "Open transfer history" } });
    fireEvent.keyDown(screen.getByRole("combobox"), { key: "Enter" });
    expect(store.getState().nav.palette).toBe(false);
    await waitFor(() => expect(store.getState().nav.route).toEqual({ page: "history" }));
  });
});
