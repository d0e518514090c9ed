import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { installFocusManager, Modal, Segmented } from "../../../src/ui";
import { renderIn } from "../../support/palette-ctx";

let uninstall: () => void = () => {};
beforeEach(() => {
  uninstall = installFocusManager();
});
afterEach(() => uninstall());

const press = (key: string, extra: object = {}) =>
  fireEvent.keyDown(document.activeElement ?? document.body, { key, ...extra });
const focused = () => document.activeElement;

describe("Tab inside the top dialog", () => {
  function Dialogs() {
    const [second, setSecond] = useState(false);
    return (
      <>
        <button type="button">outside</button>
        <div role="dialog" aria-modal="true" aria-label="first">
          <button type="button">one</button>
          <input aria-label="two" />
          <button type="button" disabled>
            off
          </button>
          <button type="button" hidden>
            gone
          </button>
          <div inert>
            <button type="button">inert</button>
          </div>
          <button type="button" tabIndex={-1}>
            skipped
          </button>
          <button type="button" onClick={() => setSecond(true)}>
            three
          </button>
        </div>
        {second && (
          <div role="dialog" aria-modal="true" aria-label="second">
            <a href="#x">link</a>
            <div tabIndex={0} contentEditable suppressContentEditableWarning>
              editable
            </div>
          </div>
        )}
      </>
    );
  }

  it("cycles through the dialog's focusable elements and comes in from outside", () => {
    render(<Dialogs />);
    screen.getByText("outside").focus();
    press("Tab");
    expect(focused()).toBe(screen.getByText("one"));
    press("Tab");
    expect(focused()).toBe(screen.getByLabelText("two"));
    press("Tab");
    expect(focused()).toBe(screen.getByText("three"));
    press("Tab");
    expect(focused()).toBe(screen.getByText("one"));
    press("Tab", { shiftKey: true });
    expect(focused()).toBe(screen.getByText("three"));
    screen.getByText("outside").focus();
    press("Tab", { shiftKey: true });
    expect(focused()).toBe(screen.getByText("three"));
  });

  it("only the top-most dialog counts; Ctrl+Tab and handled keys are left alone", async () => {
    render(<Dialogs />);
    fireEvent.click(screen.getByText("three"));
    await waitFor(() => expect(focused()).toBe(screen.getByText("link")));
    press("Tab");
    expect(focused()).toBe(screen.getByText("editable"));
    press("Tab");
    expect(focused()).toBe(screen.getByText("link"));
    expect(press("Tab", { ctrlKey: true })).toBe(true);
    expect(focused()).toBe(screen.getByText("link"));
  });

  it("a dialog with nothing to focus keeps the focus on itself", () => {
    render(
      <div role="dialog" aria-modal="true" aria-label="empty">
        <p>text</p>
      </div>,
    );
    press("Tab");
    expect(focused()).toBe(screen.getByRole("dialog"));
  });
});

describe("arrow keys in groups", () => {
  function Groups() {
    const [size, setSize] = useState("m");
    const [tab, setTab] = useState("a");
    const [seg, setSeg] = useState("x");
    return (
      <>
        <Segmented
          label="size"
          value={size}
          onChange={setSize}
          options={[
            { v: "s", l: "S" },
            { v: "m", l: "M" },
            { v: "l", l: "L" },
          ]}
        />
        <div role="tablist" aria-label="tabs">
          {["a", "b", "c"].map((v) => (
            <button key={v} type="button" role="tab" aria-selected={tab === v} onClick={() => setTab(v)}>
              tab {v}
            </button>
          ))}
        </div>
        <div className="segmented">
          {["x", "y"].map((v) => (
            <button key={v} type="button" aria-pressed={seg === v} onClick={() => setSeg(v)}>
              seg {v}
            </button>
          ))}
        </div>
        <ul data-roving>
          <li>
            <button type="button">row 1</button>
          </li>
          <li>
            <button type="button" disabled>
              row 2
            </button>
          </li>
          <li>
            <button type="button">row 3</button>
            <input aria-label="filter" />
          </li>
        </ul>
        <output>{`${size} ${tab} ${seg}`}</output>
      </>
    );
  }

  it.each([
    // start, key, focused after, shown after (selection follows focus except in the roving list)
    ["M", "ArrowRight", "L", "l a x"],
    ["M", "ArrowDown", "L", "l a x"],
    ["M", "ArrowUp", "S", "s a x"],
    ["S", "ArrowLeft", "L", "l a x"],
    ["M", "Home", "S", "s a x"],
    ["tab a", "ArrowRight", "tab b", "m b x"],
    ["tab a", "ArrowLeft", "tab c", "m c x"],
    ["tab b", "End", "tab c", "m c x"],
    ["tab a", "ArrowDown", "tab a", "m a x"],
    ["seg x", "ArrowRight", "seg y", "m a y"],
    ["seg x", "ArrowUp", "seg x", "m a x"],
    ["row 1", "ArrowDown", "row 3", "m a x"],
    ["row 1", "ArrowUp", "filter", "m a x"],
    ["row 3", "Home", "row 1", "m a x"],
    ["row 1", "ArrowRight", "row 1", "m a x"],
  ])("from %j, %s focuses %j and shows %j", (start, key, after, shown) => {
    render(<Groups />);
    const byName = (name: string) => (name === "filter" ? screen.getByLabelText("filter") : screen.getByText(name));
    byName(start).focus();
    press(key);
    expect(focused()).toBe(byName(after));
    expect(screen.getByRole("status").textContent).toBe(shown);
  });

  it("arrows typed into a text field move its cursor, not the focus", () => {
    render(<Groups />);
    const field = screen.getByLabelText("filter");
    field.focus();
    expect(press("ArrowDown")).toBe(true);
    expect(press("Home")).toBe(true);
    expect(focused()).toBe(field);
  });
});

describe("focus given back", () => {
  function Opener({ steal }: { steal?: boolean }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          open
        </button>
        <button type="button">elsewhere</button>
        {open && (
          <div role="dialog" aria-modal="true" aria-label="raw">
            <button
              type="button"
              data-autofocus
              onClick={() => {
                setOpen(false);
                if (steal) screen.getByText("elsewhere").focus();
              }}
            >
              close
            </button>
            <button type="button">first</button>
          </div>
        )}
      </>
    );
  }

  it("a dialog takes the focus on its marked element and gives it back when it goes", async () => {
    render(<Opener />);
    screen.getByText("open").focus();
    fireEvent.click(screen.getByText("open"));
    await waitFor(() => expect(focused()).toBe(screen.getByText("close")));
    fireEvent.click(screen.getByText("close"));
    await waitFor(() => expect(focused()).toBe(screen.getByText("open")));
  });

  it("the focus stays where something else put it", async () => {
    render(<Opener steal />);
    screen.getByText("open").focus();
    fireEvent.click(screen.getByText("open"));
    await waitFor(() => expect(focused()).toBe(screen.getByText("close")));
    fireEvent.click(screen.getByText("close"));
    await act(() => new Promise((r) => setTimeout(r, 30)));
    expect(focused()).toBe(screen.getByText("elsewhere"));
  });

  it("the shared dialog takes the focus, keeps Tab inside and gives the focus back to its opener", async () => {
    function WithModal() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            opener
          </button>
          {open && (
            <Modal title="Dialog" onClose={() => setOpen(false)}>
              <button type="button">inside</button>
            </Modal>
          )}
        </>
      );
    }
    renderIn(<WithModal />);
    screen.getByText("opener").focus();
    fireEvent.click(screen.getByText("opener"));
    expect(focused()).toBe(screen.getByRole("dialog"));
    press("Tab");
    expect(focused()).toBe(screen.getByRole("button", { name: "Close" }));
    press("Tab");
    expect(focused()).toBe(screen.getByText("inside"));
    press("Tab");
    expect(focused()).toBe(screen.getByRole("button", { name: "Close" }));
    press("Escape");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(focused()).toBe(screen.getByText("opener"));
  });

  it("installs once; the uninstalled manager leaves keys alone", () => {
    expect(installFocusManager()).toBe(uninstall);
    uninstall();
    render(
      <div role="dialog" aria-modal="true" aria-label="d">
        <button type="button">only</button>
      </div>,
    );
    const spy = vi.fn();
    document.addEventListener("keydown", spy);
    expect(press("Tab")).toBe(true);
    expect(spy).toHaveBeenCalled();
    document.removeEventListener("keydown", spy);
    uninstall = installFocusManager();
  });
});
