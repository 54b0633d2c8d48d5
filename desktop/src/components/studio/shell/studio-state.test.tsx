import { act, render, renderHook, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { DEFAULT_BRIEF } from "../../../content/studio/fixtures";
import { StudioStateProvider, useStudio, type StudioState } from "./studio-state";

describe("useStudio", () => {
  it("outside its provider throws the Part's text", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useStudio())).toThrow("useStudio must be used inside StudioStateProvider");
    vi.restoreAllMocks();
  });

  it("starts with the expert view off and the default brief", () => {
    const { result } = renderHook(() => useStudio(), { wrapper: StudioStateProvider });
    expect(result.current.expert).toBe(false);
    expect(result.current.brief).toBe(DEFAULT_BRIEF);
    expect(DEFAULT_BRIEF.startsWith("Create a 90-minute set.")).toBe(true);
  });

  it("toggleExpert flips the flag and setBrief replaces the brief", () => {
    const { result } = renderHook(() => useStudio(), { wrapper: StudioStateProvider });
    act(() => result.current.toggleExpert());
    expect(result.current.expert).toBe(true);
    act(() => result.current.toggleExpert());
    expect(result.current.expert).toBe(false);
    act(() => result.current.setBrief(""));
    expect(result.current.brief).toBe("");
    act(() => result.current.setBrief("two hours"));
    expect(result.current.brief).toBe("two hours");
  });

  it("rebuilds the value only when a member changes", () => {
    const values: StudioState[] = [];
    function Reader() {
      values.push(useStudio());
      return <span>{String(values.length)}</span>;
    }
    const { rerender } = render(
      <StudioStateProvider>
        <Reader />
      </StudioStateProvider>,
    );
    rerender(
      <StudioStateProvider>
        <Reader />
      </StudioStateProvider>,
    );
    expect(values.length).toBe(2);
    expect(values[1]).toBe(values[0]);
    act(() => values[0]!.setBrief(DEFAULT_BRIEF)); // same text: no change
    act(() => values[0]!.setBrief("new"));
    expect(values.at(-1)!.brief).toBe("new");
    expect(values.at(-1)).not.toBe(values[0]);
    expect(values.at(-1)!.toggleExpert).toBe(values[0]!.toggleExpert);
    expect(screen.getByText(String(values.length))).toBeInTheDocument();
  });
});
