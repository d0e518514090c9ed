import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { holdBelowFold, showBelowFold, useBelowFold } from "../../src/ui";

describe("parts below the fold", () => {
  // The hold is the page's own: no other test may find it left on.
  afterEach(() => showBelowFold());

  it("render at once when nothing holds them", () => {
    const { result } = renderHook(() => useBelowFold());
    expect(result.current).toBe(true);
  });

  it("wait while the start holds them, then render, and later ones render at once", () => {
    holdBelowFold();
    const first = renderHook(() => useBelowFold());
    const second = renderHook(() => useBelowFold());
    expect(first.result.current).toBe(false);
    second.unmount();
    act(() => showBelowFold());
    expect(first.result.current).toBe(true);
    expect(renderHook(() => useBelowFold()).result.current).toBe(true);
  });
});
