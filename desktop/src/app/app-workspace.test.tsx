import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeWorkspace, type FakeWorkspace } from "../test/fake-workspace";
import { setHash } from "../test/hash";
import { App } from "./app";

// The real page around the Brief screen: nothing stubbed but the back end.
vi.setConfig({ testTimeout: 20_000 });

let fake: FakeWorkspace;

beforeEach(() => {
  vi.useFakeTimers();
  setHash("#/studio/brief");
});
afterEach(() => {
  vi.useRealTimers();
  fake.uninstall();
  setHash("");
  document.documentElement.removeAttribute("data-theme");
});

async function elapse(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("the page with its providers", () => {
  it("reads header, workspace strip, main region; a brief typed on the Brief screen is stored once edits pause", async () => {
    fake = installFakeWorkspace();
    render(<App />);
    await elapse();
    const header = document.querySelector("header")!;
    const strip = screen.getByTestId("workspace-strip");
    const main = document.getElementById("main")!;
    expect(header.compareDocumentPosition(strip) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(strip.compareDocumentPosition(main) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(main.querySelector("h1")!.textContent).toBe("Describe the night");

    const box = screen.getByLabelText("Describe the set you want") as HTMLTextAreaElement;
    expect(box.value).toBe("");
    fireEvent.change(box, { target: { value: "2h set" } });
    expect(strip.querySelector('[role="status"]')!.textContent).toBe("Unsaved changes");
    await elapse(500);
    expect(fake.saves().map((s) => s.project.brief)).toEqual(["2h set"]);
    expect(strip.querySelector('[role="status"]')!.textContent).toBe("Saved on this computer");
    expect(strip.textContent).toContain("Revision 1");
  });
});
