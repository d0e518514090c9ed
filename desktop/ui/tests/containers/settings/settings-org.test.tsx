import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Client } from "../../../src/client";
import { AuditLogCardContainer, OrganisationCardContainer } from "../../../src/containers/OrganisationCard";
import type { AuditEntry, PolicyStatus } from "../../../src/types";
import { demoClient, renderSettings } from "../../support/settings-kit";

const POLICY = {
  organization: null,
  disabled_capabilities: [],
  max_file_bytes: null,
  blocked_extensions: [],
  allowed_extensions: [],
  clipboard_block: [],
  lan_only: false,
  audit_required: false,
  allowed_fingerprints: [],
};
const TEAM = { organization: "Acme Field Office", admin_key: "0123456789abcdef0123456789abcdef", enrolled_at: 1 };
const status = (over: Partial<PolicyStatus> = {}, policy: Partial<PolicyStatus["policy"]> = {}): PolicyStatus => ({
  policy: { ...POLICY, ...policy },
  team: null,
  errors: [],
  audit_enabled: true,
  ...over,
});

function withStatus(s: PolicyStatus): Client {
  const client = demoClient();
  vi.spyOn(client, "policy").mockResolvedValue(s);
  vi.spyOn(client, "auditRecent").mockResolvedValue([]);
  return client;
}

const choose = (input: HTMLElement, name: string, text: string) =>
  fireEvent.change(input, { target: { files: [new File([text], name, { type: "application/json" })] } });

describe("organisation card", () => {
  it("a personal PC enrolls after confirming, with both fields trimmed", async () => {
    const client = withStatus(status());
    const enroll = vi.spyOn(client, "teamEnroll");
    const { toast } = renderSettings(<OrganisationCardContainer />);
    expect(await screen.findByText(/This is a personal device/)).toBeTruthy();
    const button = screen.getByRole("button", { name: "Enroll" }) as HTMLButtonElement;
    const org = screen.getByLabelText("Organisation", { selector: "input" });
    fireEvent.change(org, { target: { value: "  Acme  " } });
    expect(button.disabled).toBe(true);
    fireEvent.submit(button.closest("form")!);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    fireEvent.change(screen.getByLabelText("Admin key"), { target: { value: " k3y " } });
    fireEvent.click(button);
    const dialog = await screen.findByRole("alertdialog", { name: "Enroll in “Acme”?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Enroll" }));
    await waitFor(() => expect(toast).toHaveBeenCalledWith("Enrolled in the organisation", false, null));
    expect(enroll).toHaveBeenCalledWith("Acme", "k3y");
  });

  it("an enrolment without the policy naming the organisation still shows who manages the PC", async () => {
    withStatus(
      status(
        { team: TEAM, errors: ["/etc/vhb/policy.json: bad JSON"] },
        { clipboard_block: ["Credit-Card", "카드번호", "iban"], max_file_bytes: 0 },
      ),
    );
    renderSettings(<OrganisationCardContainer />);
    expect(await screen.findByText("Managed by Acme Field Office")).toBeTruthy();
    expect(screen.getByText("Clipboard blocks: card numbers, card numbers, custom rule")).toBeTruthy();
    expect(screen.queryByText(/Incoming files up to/)).toBeNull();
    expect(within(screen.getByRole("alert")).getByText("/etc/vhb/policy.json: bad JSON")).toBeTruthy();
    const key = screen.getByText("0123456789abcdef…");
    expect(key.getAttribute("title")).toBe(TEAM.admin_key);
  });

  it.each([
    ["an array", JSON.stringify([{ signature: "s", policy: {} }])],
    ["an object without a signature", JSON.stringify({ policy: {} })],
    ["text that is not JSON", "signature policy"],
  ])("refuses %s before sending it", async (_what, text) => {
    const client = withStatus(status({ team: TEAM }));
    const apply = vi.spyOn(client, "teamApply");
    const { toast } = renderSettings(<OrganisationCardContainer />);
    await screen.findByText("Managed by Acme Field Office");
    choose(screen.getByTestId("policy-file"), "p.json", text);
    await waitFor(() => expect(toast).toHaveBeenCalledWith("This is not a signed policy file (JSON)", true, null));
    expect(apply).not.toHaveBeenCalled();
  });

  it("the same file chosen twice is applied twice", async () => {
    const client = withStatus(status({ team: TEAM }));
    const apply = vi.spyOn(client, "teamApply");
    const { toast } = renderSettings(<OrganisationCardContainer />);
    await screen.findByText("Managed by Acme Field Office");
    const input = screen.getByTestId("policy-file") as HTMLInputElement;
    const signed = { organization: "Acme Field Office", policy: POLICY, issued_at: 2, admin_key: "k", signature: "s" };
    for (const n of [1, 2]) {
      choose(input, "team.json", JSON.stringify(signed));
      await waitFor(() => expect(apply).toHaveBeenCalledTimes(n));
      expect(input.value).toBe("");
    }
    expect(apply).toHaveBeenLastCalledWith(signed);
    await waitFor(() => expect(toast.mock.calls.filter((c) => c[0] === "Organisation policy applied")).toHaveLength(2));
  });

  it("leaving asks first; a refusal is a toast and the card stays", async () => {
    const client = withStatus(status({ team: TEAM }));
    const leave = vi.spyOn(client, "teamLeave").mockRejectedValueOnce("the policy requires the audit log");
    const { toast } = renderSettings(<OrganisationCardContainer />);
    fireEvent.click(await screen.findByRole("button", { name: "Leave organisation" }));
    const dialog = await screen.findByRole("alertdialog", { name: "Leave the organisation?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Leave organisation" }));
    await waitFor(() =>
      expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "the policy requires the audit log"),
    );
    expect(leave).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Managed by Acme Field Office")).toBeTruthy();
  });

  it("a failed load keeps the title and a spinner", async () => {
    const client = demoClient();
    vi.spyOn(client, "policy").mockRejectedValue("agent not running");
    const { toast } = renderSettings(<OrganisationCardContainer />);
    await waitFor(() => expect(toast).toHaveBeenCalledWith("That did not work. Try again.", true, "agent not running"));
    expect(screen.getByRole("heading", { name: "Organisation" })).toBeTruthy();
    expect(screen.getByRole("status")).toBeTruthy();
  });
});

const ENTRY = (seq: number, over: Partial<AuditEntry> = {}): AuditEntry => ({
  seq,
  ts: Date.now() - 120_000,
  kind: "transfer_done",
  peer: "PHONA-11111-22222-33333",
  detail: { files: 2 },
  prev: "",
  hash: "",
  ...over,
});

describe("audit log card", () => {
  it.each([
    ["required and on", true, true, true],
    ["required and off", false, true, false],
    ["optional and on", false, false, true],
  ])("%s: the switch is disabled: %s", async (_what, disabled, required, enabled) => {
    withStatus(status({ audit_enabled: enabled }, { audit_required: required }));
    renderSettings(
      <AuditLogCardContainer
        status={status({ audit_enabled: enabled }, { audit_required: required })}
        reload={vi.fn(async () => {})}
      />,
    );
    expect((screen.getByRole("switch") as HTMLButtonElement).disabled).toBe(disabled);
    expect(screen.getByText(required ? /requires the audit log/ : /tamper-evident record/)).toBeTruthy();
    await screen.findByText(enabled ? "No entries yet." : "The audit log is off.");
  });

  it("switching on does not ask; switching off does, and both reload the status", async () => {
    const client = withStatus(status());
    const set = vi.spyOn(client, "setAudit");
    const reload = vi.fn(async () => {});
    const view = renderSettings(
      <AuditLogCardContainer status={status({ audit_enabled: false }, { audit_required: true })} reload={reload} />,
    );
    fireEvent.click(screen.getByRole("switch"));
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
    expect(set).toHaveBeenLastCalledWith(true);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    view.rerender(<AuditLogCardContainer status={status({ audit_enabled: true })} reload={reload} />);
    fireEvent.click(screen.getByRole("switch"));
    const dialog = await screen.findByRole("alertdialog", { name: "Turn off the audit log?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Turn off" }));
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(2));
    expect(set).toHaveBeenLastCalledWith(false);
  });

  it("lists entries with short peers and non-empty details, and shows a broken chain", async () => {
    const client = withStatus(status());
    vi.mocked(client.auditRecent).mockResolvedValue([
      ENTRY(7),
      ENTRY(6, { peer: null, detail: {} }),
      ENTRY(5, { detail: null }),
    ]);
    vi.spyOn(client, "auditVerify")
      .mockResolvedValueOnce({ entries: 3, files: 1, broken: null })
      .mockResolvedValueOnce({ entries: 3, files: 1, broken: "audit-2.log line 4" });
    renderSettings(<AuditLogCardContainer status={status()} reload={vi.fn(async () => {})} />);
    const rows = (await screen.findAllByRole("row")).slice(1).map((r) =>
      within(r)
        .getAllByRole("cell")
        .map((c) => c.textContent),
    );
    expect(rows).toEqual([
      ["7", "2 min ago", "transfer_done", "PHONA-11111", "files: 2"],
      ["6", "2 min ago", "transfer_done", "—", ""],
      ["5", "2 min ago", "transfer_done", "PHONA-11111", ""],
    ]);
    expect(client.auditRecent).toHaveBeenCalledWith(50);
    fireEvent.click(screen.getByRole("button", { name: "Verify integrity" }));
    expect(await screen.findByText("Intact · 3 entries in 1 file")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Verify integrity" }));
    expect(await screen.findByText("Tampered")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Problem at: audit-2.log line 4");
  });
});

describe("audit times", () => {
  // Noon UTC is the same calendar day in nearly every zone the suite runs in.
  it.each([
    ["en", "Dec 17, 2026", "3 h ago"],
    ["ko", "2026. 12. 17.", "3시간 전"],
  ] as const)("in %s the tooltip is the full date and time, the cell its age", async (lang, day, age) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const ts = Date.UTC(2026, 11, 17, 12, 4, 5);
    vi.setSystemTime(ts + 3 * 3600_000 + 60_000);
    const client = withStatus(status());
    vi.mocked(client.auditRecent).mockResolvedValue([ENTRY(1, { ts })]);
    renderSettings(<AuditLogCardContainer status={status()} reload={vi.fn(async () => {})} />, { lang });
    const cell = (await screen.findAllByRole("cell"))[1];
    expect(cell.getAttribute("title")).toContain(day);
    expect(cell.getAttribute("title")).toMatch(/:05/);
    expect(cell.textContent).toBe(age);
  });
});
