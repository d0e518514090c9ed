import { screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createDemo } from "../../../src/preview/demo";
import { ControlCardsContainer } from "../../../src/containers/ControlCards";
import type { DeviceView } from "../../../src/types";
import { renderWithStore } from "../../support/store-harness";
import { device } from "../../support/palette-ctx";

const laptop: DeviceView = {
  ...device("LAPTOP-2", "Laptop"),
  info: { device_id: "LAPTOP-2", device_type: "laptop", platform: "windows", device_name: "Laptop" },
};

describe("the control cards in the store", () => {
  it("a computer gets Find, Lock and the print card; a phone Find only; `only` keeps one part", () => {
    const client = createDemo(false).client;
    const { unmount } = renderWithStore(<ControlCardsContainer device={laptop} />, { client });
    expect(screen.getByRole("button", { name: "Find" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Lock" })).toBeTruthy();
    expect(document.querySelector(".print-card")).not.toBeNull();
    unmount();
    const phone = renderWithStore(<ControlCardsContainer device={device("PIXEL-1", "Pixel")} />, { client });
    expect(screen.getByRole("button", { name: "Find" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Lock" })).toBeNull();
    expect(document.querySelector(".print-card")).toBeNull();
    phone.unmount();
    renderWithStore(<ControlCardsContainer device={laptop} only="cards" />, { client });
    expect(screen.queryByRole("button", { name: "Find" })).toBeNull();
    expect(document.querySelector(".print-card")).not.toBeNull();
  });
});
