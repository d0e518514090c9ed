import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { resetClientsForTests } from "../../../src/client";
import type { Printer, PrintersReply } from "../../../src/types";
import { createShellClient } from "../../../src/client/shell";
import { I18nProvider } from "../../../src/i18n/i18n";
import { translator } from "../../../src/i18n/translate";
import { PrintCard, isValidPageRange } from "../../../src/components/control";
import { clampCopies, optionsOf, printerLine } from "../../../src/components/control/print";
import { controlCalls } from "../../../src/state/ducks/control";
import { createAppStore } from "../../../src/state/store";
import { rpcParams } from "./rpc";
import { FakeShell } from "../../support/fake-shell";

// The control calls bound to a store on the page's client, which each test sets.
const calls = controlCalls(createAppStore().dispatch);

const LAPTOP = "LAPTO-11111-22222-33333-44444-5";
const t = translator("en");
const printer = (name: string, more: Partial<Printer> = {}): Printer => ({
  name,
  description: null,
  location: null,
  is_default: false,
  online: true,
  color: false,
  duplex: false,
  papers: ["a4"],
  ...more,
});
const OFFICE = printer("Office", { description: "Office printer", location: "2F", duplex: true, is_default: true });
const PHOTO = printer("Photo", { color: true, online: false });
const REPLY = (more: Partial<PrintersReply> = {}): PrintersReply => ({
  available: true,
  printers: [OFFICE, PHOTO],
  recommendation: {
    printer: "Office",
    reasons: ["default_printer", "duplex_saves_paper"],
    options: {
      printer: "Office",
      copies: 1,
      color: "auto",
      duplex: "long_edge",
      pages: null,
      paper: "a4",
      orientation: null,
      pages_per_sheet: 1,
      fit: true,
    },
  },
  ...more,
});

function setup(
  reply: () => unknown = () => REPLY(),
  result: () => unknown = () => ({ ok: true, job: "1", printer: "Office", message: null, applied: [], ignored: [] }),
) {
  const shell = new FakeShell().answer("rpc:list_printers", reply).answer("rpc:print_file", result);
  shell.openAnswer = ["/home/me/report.pdf", "/home/me/second.pdf"];
  resetClientsForTests({ node: createShellClient(shell) });
  const toast = vi.fn();
  const wrap = (node: ReactNode) => <I18nProvider initial={{ pref: "en", lang: "en" }}>{node}</I18nProvider>;
  render(wrap(<PrintCard device={LAPTOP} name="Laptop" toast={toast} calls={calls} />));
  const params = (method: string) => rpcParams(shell, method);
  return { shell, toast, params };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const chooseFile = async () => {
  fireEvent.click(button("Choose a file to print"));
  await screen.findByRole("radiogroup", { name: "Printer" });
};

describe("page ranges", () => {
  it.each([
    ["", true],
    ["   ", true],
    ["5", true],
    ["1-3,5", true],
    ["7-", true],
    ["2 - 4 , 9", true],
    [" 1 ,2- ", true],
    ["1-3-5", false],
    ["a", false],
    ["1,,2", false],
    ["-3", false],
    ["1,", false],
    [",1", false],
    ["1 2", false],
  ])("%j is valid: %s", (text, ok) => expect(isValidPageRange(text)).toBe(ok));
});

describe("print options", () => {
  it("without a suggestion the first printer and the plain defaults; none listed gives no printer", () => {
    expect(optionsOf(REPLY({ recommendation: null }))).toEqual({
      printer: "Office",
      copies: 1,
      color: "auto",
      duplex: "off",
      pages_per_sheet: 1,
      fit: true,
      pages: null,
      paper: null,
      orientation: null,
    });
    expect(optionsOf({ available: true, printers: [], recommendation: null }).printer).toBeNull();
  });

  it.each([
    [0, 1],
    [1, 1],
    [50, 50],
    [99, 99],
    [100, 99],
    [-4, 1],
    [Number.NaN, 1],
  ])("copies %s become %s", (n, clamped) => expect(clampCopies(n)).toBe(clamped));

  it("a printer's line: state, colour, sides, location", () => {
    expect(printerLine(t, OFFICE)).toBe("Ready · Black & white · Two-sided · 2F");
    expect(printerLine(t, PHOTO)).toBe("Offline · Colour");
    expect(printerLine(t, { ...OFFICE, color: undefined as unknown as boolean, duplex: false, location: "" })).toBe(
      "Ready",
    );
  });
});

describe("the print card", () => {
  it("lists the printers for the chosen document with the suggestion marked and its reasons", async () => {
    const { shell, params } = setup();
    await chooseFile();
    expect(shell.opened[0]).toMatchObject({
      filters: [
        {
          name: "Printable documents (PDF, HWP, photos, text)",
          extensions: ["pdf", "hwp", "hwpx", "jpg", "jpeg", "png", "txt"],
        },
        { name: "*", extensions: ["*"] },
      ],
    });
    expect(params("list_printers")).toEqual([{ device: LAPTOP, doc: "/home/me/report.pdf" }]);
    expect(screen.getByText("report.pdf")).toBeTruthy();
    const office = screen.getByRole("radio", { name: /Office printer/ });
    expect(office.getAttribute("aria-checked")).toBe("true");
    expect(office.textContent).toContain("Recommended");
    expect(screen.getByRole("radio", { name: /Photo/ }).className).toContain("offline");
    expect(screen.getByText(/^Why:/).textContent).toBe("Why: default printer · two-sided saves paper");
    expect(screen.getByRole("radio", { name: "Long edge" }).getAttribute("aria-checked")).toBe("true");
  });

  it("keeps copies between 1 and 99 whatever the clicks", async () => {
    const reply = REPLY();
    reply.recommendation!.options.copies = 97;
    setup(() => reply);
    await chooseFile();
    const output = screen.getByRole("group", { name: "Copies" }).querySelector("output")!;
    const [minus, plus] = [button("Copies −"), button("Copies +")];
    for (let i = 0; i < 5; i++) fireEvent.click(plus);
    expect([output.textContent, plus.disabled]).toEqual(["99", true]);
    for (let i = 0; i < 101; i++) fireEvent.click(minus);
    expect([output.textContent, minus.disabled]).toEqual(["1", true]);
  });

  it("a suggested printer that is not listed marks none, and printing stays possible", async () => {
    const reply = REPLY();
    reply.recommendation!.printer = "Gone";
    reply.recommendation!.options.printer = "Gone";
    const { params } = setup(() => reply);
    await chooseFile();
    expect(screen.getAllByRole("radio", { checked: true }).filter((r) => r.closest(".print-printers"))).toEqual([]);
    expect(screen.queryByText("Recommended")).toBeNull();
    expect(button("Print").disabled).toBe(false);
    await act(async () => fireEvent.click(button("Print")));
    expect(params("print_file")[0]).toMatchObject({ options: { printer: "Gone" } });
  });

  it("a reply without printers says so and shows no controls", async () => {
    setup(() => ({ available: true, printers: [], recommendation: null }));
    fireEvent.click(button("Show printers"));
    expect(await screen.findByText("No printers are installed on this device.")).toBeTruthy();
    expect(screen.queryByRole("radiogroup", { name: "Printer" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Print" })).toBeNull();
  });

  it("a device without a print system says so", async () => {
    const { params } = setup(() => ({ available: false, printers: [], recommendation: null }));
    fireEvent.click(button("Show printers"));
    expect(await screen.findByText("This device has no print system.")).toBeTruthy();
    expect(params("list_printers")).toEqual([{ device: LAPTOP, doc: null }]);
  });

  it("an invalid page range blocks printing; a valid one goes out trimmed, an empty one as nothing", async () => {
    const { params } = setup();
    await chooseFile();
    const pages = screen.getByPlaceholderText("All (e.g. 1-3,5)");
    fireEvent.change(pages, { target: { value: "1-3-5" } });
    expect(pages.getAttribute("aria-invalid")).toBe("true");
    expect(button("Print").disabled).toBe(true);
    fireEvent.change(pages, { target: { value: "  2 - 4 , 9 " } });
    expect(button("Print").disabled).toBe(false);
    fireEvent.click(screen.getByRole("radio", { name: "Black & white" }));
    await act(async () => fireEvent.click(button("Print")));
    expect(params("print_file")).toEqual([
      {
        device: LAPTOP,
        path: "/home/me/report.pdf",
        options: {
          printer: "Office",
          copies: 1,
          color: "mono",
          duplex: "long_edge",
          pages: "2 - 4 , 9",
          paper: "a4",
          orientation: null,
          pages_per_sheet: 1,
          fit: true,
        },
      },
    ]);
  });

  it("a sent job names what the print path ignored and forgets the document", async () => {
    const { toast } = setup(undefined, () => ({
      ok: true,
      job: "7",
      printer: "Office",
      message: null,
      applied: ["copies"],
      ignored: ["duplex"],
    }));
    await chooseFile();
    await act(async () => fireEvent.click(button("Print")));
    expect(toast).toHaveBeenCalledWith("Sent to Office · not supported by this print path: duplex");
    expect(button("Choose a file to print")).toBeTruthy();
    expect(button("Print").disabled).toBe(true);
  });

  it("a refused job is an error and keeps the document", async () => {
    const { toast } = setup(undefined, () => ({
      ok: false,
      job: null,
      printer: "Office",
      message: "paper jam",
      applied: [],
      ignored: [],
    }));
    await chooseFile();
    await act(async () => fireEvent.click(button("Print")));
    expect(document.querySelector(".ctl-failure .failure-text")!.textContent).toBe("Laptop did not print report.pdf.");
    expect(document.querySelector(".ctl-failure code")!.textContent).toBe("paper jam");
    expect(toast).not.toHaveBeenCalled();
    expect(screen.getAllByText("report.pdf").length).toBeGreaterThan(0);
  });

  it("a failing printer list is said on the card, its text behind Details, and keeps the card as it was", async () => {
    const { toast } = setup(() => Promise.reject("print: printing is not available on that device"));
    fireEvent.click(button("Show printers"));
    await waitFor(() =>
      expect(document.querySelector(".ctl-failure .failure-text")!.textContent).toBe("Laptop cannot do “Print”."),
    );
    expect(document.querySelector(".ctl-failure code")!.textContent).toBe(
      "print: printing is not available on that device",
    );
    expect(toast).not.toHaveBeenCalled();
    expect(button("Show printers").disabled).toBe(false);
  });

  it("every load replaces the adjustments; Change file keeps the list", async () => {
    setup();
    await chooseFile();
    fireEvent.click(button("Copies +"));
    fireEvent.click(button("Change file"));
    expect(screen.getByRole("radiogroup", { name: "Printer" })).toBeTruthy();
    expect(button("Print").disabled).toBe(true);
    fireEvent.click(button("Choose a file to print"));
    await waitFor(() => expect(screen.getByRole("group", { name: "Copies" }).textContent).toContain("1"));
    expect(screen.getByRole("group", { name: "Copies" }).querySelector("output")!.textContent).toBe("1");
  });
});
