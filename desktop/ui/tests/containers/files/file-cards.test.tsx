import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FileCardsContainer } from "../../../src/containers/FileCards";
import { SharedFoldersCardContainer } from "../../../src/containers/SharedFoldersCard";
import { SyncPageContainer } from "../../../src/containers/SyncPage";
import type { DeviceView } from "../../../src/types";
import { dev, useClient } from "../../support/files-fixtures";
import { renderWithStore } from "../../support/store-harness";

describe("folder lists", () => {
  it("adds a picked folder at the end under a free name and shows the stored list", async () => {
    const setSyncFolders = vi.fn(async (list: { name: string; path: string }[]) => list.map((f) => ({ ...f })));
    useClient({
      syncFolders: async () => [
        { name: "Photos", path: "/a/Photos" },
        { name: "Photos 2", path: "/b/Photos" },
      ],
      setSyncFolders,
      pickFolder: async () => "/c/Photos",
    });
    renderWithStore(<SyncPageContainer />);
    fireEvent.click(await screen.findByRole("button", { name: /Add a folder/ }));
    expect(await screen.findByText("Photos 3")).toBeTruthy();
    expect(setSyncFolders).toHaveBeenCalledWith([
      { name: "Photos", path: "/a/Photos" },
      { name: "Photos 2", path: "/b/Photos" },
      { name: "Photos 3", path: "/c/Photos" },
    ]);
    expect(screen.getByText(/kept for 30 days/)).toBeTruthy();
  });

  it("removing drops every entry of that name; a failed save keeps the list and toasts", async () => {
    let fail = false;
    const setSharedFolders = vi.fn(async (list: { name: string; path: string }[]) => {
      if (fail) throw "folder does not exist";
      return list;
    });
    useClient({
      sharedFolders: async () => [
        { name: "Docs", path: "/a" },
        { name: "Music", path: "/m" },
        { name: "Docs", path: "/b" },
      ],
      setSharedFolders,
      pickFolder: async () => null,
    });
    const { toast } = renderWithStore(<SharedFoldersCardContainer />);
    expect(await screen.findByText("Shared folders")).toBeTruthy();
    // The title shows while the list still loads; the buttons come with it.
    fireEvent.click(await screen.findByRole("button", { name: /Share a folder/ }));
    fireEvent.click(screen.getAllByRole("button", { name: "Stop sharing: Docs" })[0]);
    await waitFor(() => expect(screen.queryByText("Docs")).toBeNull());
    expect(setSharedFolders).toHaveBeenCalledTimes(1);
    expect(setSharedFolders).toHaveBeenCalledWith([{ name: "Music", path: "/m" }]);
    fail = true;
    // The list shows the save's answer before the card is free again.
    const stop = screen.getByRole("button", { name: "Stop sharing: Music" }) as HTMLButtonElement;
    await waitFor(() => expect(stop.disabled).toBe(false));
    fireEvent.click(stop);
    await waitFor(() =>
      expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "folder does not exist"),
    );
    expect(screen.getByText("Music")).toBeTruthy();
  });

  it("a list that fails to load reads as empty", async () => {
    useClient({ sharedFolders: async () => Promise.reject("no") });
    renderWithStore(<SharedFoldersCardContainer />);
    expect(await screen.findByText("No shared folders yet.")).toBeTruthy();
  });
});

describe("the device page's file cards", () => {
  it.each([
    ["laptop", ["Browse files", "Photo backup", "Folder sync", "Move 공동인증서"]],
    ["phone", ["Photo backup", "Folder sync", "Move 공동인증서", "Camera"]],
  ] as const)("a %s shows %j", async (type, titles) => {
    useClient();
    renderWithStore(<FileCardsContainer device={dev(type)} />);
    await screen.findByText("Work");
    expect(screen.getAllByRole("heading", { level: 3 }).map((h) => h.textContent)).toEqual(titles);
  });

  it("another device's page starts its cards afresh", async () => {
    useClient();
    const other = { ...dev(), info: { ...dev().info, device_id: "LAPTO-2" }, display_name: "Desk" } as DeviceView;
    const view = renderWithStore(<FileCardsContainer device={dev()} />);
    fireEvent.click(screen.getByRole("button", { name: /Open shared folders/ }));
    await screen.findByRole("button", { name: "Camera" });
    view.rerender(<FileCardsContainer device={other} />);
    expect(screen.getByRole("button", { name: /Open shared folders/ })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Camera" })).toBeNull();
  });
});
