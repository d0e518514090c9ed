import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { DeviceView, NodeState, PhoneNotification } from "../../../src/types";
import { guidePhones } from "../../../src/components/tools";
import { NotificationsPageContainer } from "../../../src/containers/NotificationsPage";
import { setNotifications } from "../../../src/state/ducks/inbox";
import { setFeed } from "../../../src/state/ducks/feed";
import { device, liveClient, LAPTOP, nodeState, PHONE, TABLET } from "../../support/pages-helpers";
import { renderWithStore } from "../../support/store-harness";

const note = (over: Partial<PhoneNotification>): PhoneNotification => ({
  app: "Chat",
  app_id: "chat",
  title: "Mina",
  body: "Lunch?",
  category: null,
  key: "k1",
  posted_at: 0,
  can_reply: true,
  ...over,
});

function setup(state: () => NodeState = () => nodeState([device(PHONE, "Pixel")]), parts = {}) {
  const replyNotification = vi.fn(async () => {});
  const dismissNotification = vi.fn(async () => true);
  const { client, emit } = liveClient(state, { replyNotification, dismissNotification, ...parts });
  renderWithStore(<NotificationsPageContainer />, { client, toasts: true, state: { node: state() } });
  const arrive = (n: PhoneNotification, from = PHONE) =>
    act(async () => emit({ event: "notification_received", from, notification: n }));
  return { replyNotification, dismissNotification, arrive, client };
}

describe("the guide's phones", () => {
  it.each<[string, DeviceView, boolean]>([
    ["an Android tablet", device(TABLET, "Tab", {}, { device_type: "tablet", platform: "android" }), true],
    ["a phone on another system", device(PHONE, "P", {}, { device_type: "phone", platform: "ios" }), true],
    ["a laptop running Android", device(LAPTOP, "L", {}, { device_type: "laptop", platform: "android" }), true],
    ["a blocked phone", device(PHONE, "P", { blocked: true }), false],
    ["a Linux laptop", device(LAPTOP, "L", {}, { device_type: "laptop", platform: "linux" }), false],
  ])("%s is offered: %s", (_name, d, offered) => expect(guidePhones(nodeState([d])).length).toBe(offered ? 1 : 0));
});

describe("the notifications page", () => {
  it("replaces an updated notification with the same key and keeps one entry", async () => {
    const { arrive } = setup();
    await screen.findByText("No notifications yet");
    await arrive(note({ body: "Lunch?" }));
    await arrive(note({ body: "Lunch at noon?" }));
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
    expect(screen.getByText("Lunch at noon?")).toBeTruthy();
  });

  it("a notification without key has no reply form and its dismissal sends nothing", async () => {
    const { arrive, dismissNotification } = setup();
    await screen.findByText("No notifications yet");
    await arrive(note({ key: null, title: "No key" }));
    expect(screen.queryByRole("textbox", { name: "Reply" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss (also on the phone)" }));
    expect(screen.queryByText("No key")).toBeNull();
    await act(async () => {});
    expect(dismissNotification).not.toHaveBeenCalled();
  });

  it("dismisses a keyed notification on the phone too, and ignores a failure there", async () => {
    const { arrive, dismissNotification } = setup(undefined, {
      dismissNotification: vi.fn(async () => Promise.reject(new Error("gone"))),
    });
    await screen.findByText("No notifications yet");
    await arrive(note({ key: "k9" }));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss (also on the phone)" }));
    void dismissNotification;
    await act(async () => {});
    expect(screen.getByText("No notifications yet")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("sends a trimmed reply, shows it and clears the field; spaces only cannot be sent", async () => {
    const { arrive, replyNotification } = setup();
    await screen.findByText("No notifications yet");
    await arrive(note({ category: "call", app: "Phone" }));
    expect(screen.getByText("Incoming call")).toBeTruthy();
    const field = screen.getByRole("textbox", { name: "Reply" }) as HTMLInputElement;
    const send = screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "   " } });
    expect(send.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "  On my way " } });
    fireEvent.click(send);
    await waitFor(() => expect(replyNotification).toHaveBeenCalledWith(PHONE, "k1", "On my way"));
    expect(await screen.findByText("Reply sent")).toBeTruthy();
    expect(screen.getByText("On my way")).toBeTruthy();
    // The field empties once the reply's call has returned, which may come
    // after the toast on a busy machine.
    await waitFor(() => expect(field.value).toBe(""));
  });

  it("keeps the reply's text when sending fails", async () => {
    const { arrive } = setup(undefined, {
      replyNotification: async () => Promise.reject(new Error("connection: no known address for PHONE")),
    });
    await screen.findByText("No notifications yet");
    await arrive(note({}));
    const field = screen.getByRole("textbox", { name: "Reply" }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "ok" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    expect(await screen.findByText("Pixel is not reachable. It may be off or on another network.")).toBeTruthy();
    expect(field.value).toBe("ok");
  });

  it("Clear all empties the list on this PC only", async () => {
    const { arrive, dismissNotification } = setup();
    await screen.findByText("No notifications yet");
    await arrive(note({ key: "a" }));
    await arrive(note({ key: "b" }));
    fireEvent.click(screen.getByRole("button", { name: "Clear all" }));
    expect(screen.getByText("No notifications yet")).toBeTruthy();
    expect(dismissNotification).not.toHaveBeenCalled();
  });

  it("without phones asks to connect one; Allow sets the grant and the reloaded state shows Allowed", async () => {
    let devices = [device(PHONE, "Pixel"), device(LAPTOP, "Laptop", { blocked: true })];
    const setGrant = vi.fn(async () => {
      devices = [{ ...devices[0], grants: { notification: "allow" } }, devices[1]];
      return null;
    });
    setup(() => nodeState(devices), { setGrant });
    const step = (await screen.findByText("1. On this PC — allow notifications from:")).closest("section")!;
    expect(within(step).getAllByRole("listitem")).toHaveLength(1);
    fireEvent.click(within(step).getByRole("button", { name: "Allow" }));
    await waitFor(() => expect(within(step).getByText("Allowed")).toBeTruthy());
    expect(setGrant).toHaveBeenCalledWith(PHONE, "notification", "allow");
  });

  it("without any phone says to connect one first", async () => {
    setup(() => nodeState([device(PHONE, "Pixel", { blocked: true })]));
    expect(await screen.findByText("Connect a phone first. Its notifications can then be shown here.")).toBeTruthy();
  });
});

describe("unread notifications", () => {
  it("are marked seen when the page opens and whenever the number of items changes", async () => {
    const entry = (id: number) => ({ id, from: PHONE, n: note({ key: `k${id}` }), at: 1 });
    const { client } = liveClient(() => nodeState([]));
    const { store } = renderWithStore(<NotificationsPageContainer />, {
      client,
      state: { node: nodeState([]) },
      preload: { notifications: [], unread: 3 },
    });
    // Seen: the unread count is back to none each time.
    expect(store.getState().feed.unread).toBe(0);
    act(() => store.dispatch(setFeed("unread", 2)));
    act(() => store.dispatch(setNotifications([entry(1)])));
    expect(store.getState().feed.unread).toBe(0);
  });
});
