import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createDemo } from "../../../src/preview/demo";
import { WelcomePageContainer } from "../../../src/containers/WelcomePage";
import { PairingDialogContainer } from "../../../src/containers/PairingDialog";
import { openPair } from "../../../src/state/ducks/nav";
import { renderWithStore } from "../../support/store-harness";
import type { Client } from "../../../src/client";

describe("the welcome page and the add-device dialog in the store", () => {
  it("the welcome page's button opens the dialog", () => {
    const { store } = renderWithStore(<WelcomePageContainer />, { client: createDemo(true).client });
    expect(store.getState().nav.pair).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Show QR code" }));
    expect(store.getState().nav.pair).toBe(true);
  });

  it("the dialog shows the node's code and Escape closes it", async () => {
    const client: Client = {
      ...createDemo(true).client,
      createPairingOffer: async () => ({
        uri: "vhb://pair?d=QUJD",
        svg: "",
        expires_at: Math.floor(Date.now() / 1000) + 120,
        code: "654 321",
      }),
    };
    const { store } = renderWithStore(<PairingDialogContainer />, { client });
    store.dispatch(openPair());
    expect(await screen.findByText("654 321")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(store.getState().nav.pair).toBe(false);
  });
});
