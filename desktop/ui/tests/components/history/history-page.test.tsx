import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { HistoryPage } from "../../../src/components/history/HistoryPage";
import type { DeviceView, TransferRecord } from "../../../src/types";
import { device, fakeMain, PHONE, record, renderEn } from "../../containers/history/fakes";
import { fakeSendFiles } from "../../support/fake-sends";

// The page on its props: the records given, the node's devices, and a send
// that is taken as started once the client has answered.
function showPage(records: TransferRecord[]) {
  const main = fakeMain();
  const toast = vi.fn((_text: string, _error?: boolean, _detail?: string | null, _tag?: string) => {});
  const calls = {
    onRemove: vi.fn(async () => {}),
    onSetEnabled: vi.fn(async () => {}),
    onClear: vi.fn(async () => {}),
    onOpen: vi.fn(async () => "opened" as const),
    onReveal: vi.fn(async () => {}),
    onSendTo: vi.fn(),
    onSendFiles: fakeSendFiles(),
  };
  renderEn(
    <HistoryPage
      records={records}
      enabled
      devices={[device(PHONE, "Pixel")] as unknown as DeviceView[]}
      toast={toast}
      {...calls}
    />,
  );
  return { main, toast, ...calls };
}

describe("the history page on its props", () => {
  it("sending again to a known device sends the saved paths and says so", async () => {
    const { main, toast } = showPage([
      record({
        direction: "send",
        peer_name: "Pixel",
        files: [
          { name: "a.pdf", path: "", size: 1 },
          { name: "b.pdf", path: "/d/b.pdf", size: 1 },
        ],
        file_count: 2,
      }),
    ]);
    fireEvent.click(await screen.findByRole("button", { name: "Send again" }));
    // Said once the send has started, not before.
    await waitFor(() => expect(toast).toHaveBeenCalledWith("Sending again to Pixel…", false, null, "t-started"));
    expect(main.sendFiles).toHaveBeenCalledWith(PHONE, ["/d/b.pdf"]);
  });
});
