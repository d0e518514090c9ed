import { act, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import goldens from "../../../../src/agent/tests/reply_goldens.txt?raw";
import { resetClientsForTests } from "../../src/client";
import { createShellClient } from "../../src/client/shell";
import { App } from "../../src/app/App";
import { I18nProvider } from "../../src/i18n/i18n";
import { useAppView } from "../support/store-view";
import { renderHookWithStore } from "../support/store-harness";
import { FakeShell } from "../support/fake-shell";

// The back end's own record of what it answers and pushes: each case must
// reach the page's consumer of it without a failure, nulls included.
const CASES = goldens
  .split("\n")
  .filter((l) => l !== "" && !l.startsWith("#"))
  .map((l) => {
    const [name, text] = l.split("\t");
    return { name, text };
  });
const pushes = CASES.filter((c) => c.name.startsWith("push-"));
const states = CASES.filter((c) => c.name.startsWith("get-state"));

describe("the back end's goldens", () => {
  it("are there to read", () => {
    expect(pushes.length).toBeGreaterThan(10);
    expect(states.length).toBeGreaterThan(1);
  });

  it.each(pushes.map((c) => [c.name, c.text]))("%s reaches the state holder", async (_name, text) => {
    const { type, payload } = JSON.parse(text) as { type: string; payload: unknown };
    const shell = new FakeShell().answer("rpc:get_state", () => JSON.parse(states[0].text));
    resetClientsForTests({ node: createShellClient(shell) });
    const errors = vi.spyOn(console, "error");
    const { result } = renderHookWithStore(() => useAppView());
    await waitFor(() => expect(shell.listening("edge-state")).toBe(1));
    act(() => shell.emit(type, payload));
    await act(async () => {});
    expect(result.current.state).not.toBeNull();
    expect(errors).not.toHaveBeenCalled();
  });

  it.each(states.map((c) => [c.name, c.text]))("%s shows in the sidebar", async (_name, text) => {
    const state = JSON.parse(text);
    resetClientsForTests({ node: createShellClient(new FakeShell().answer("rpc:get_state", () => state)) });
    render(
      <I18nProvider initial={{ pref: "en", lang: "en" }}>
        <App />
      </I18nProvider>,
    );
    await screen.findByText("My devices");
    for (const device of state.devices) expect(screen.getAllByText(device.display_name).length).toBeGreaterThan(0);
  });
});
