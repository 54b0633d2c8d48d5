import { afterEach, describe, expect, it, vi } from "vitest";
import { saveSetList } from "./save-text";

afterEach(() => {
  delete window.__HALVANE_BRIDGE__;
});

function bridge(answer: () => Promise<unknown>) {
  const invoke = vi.fn((_name: string, _args: Record<string, unknown>) => answer());
  window.__HALVANE_BRIDGE__ = { invoke, listen: () => () => undefined };
  return invoke;
}

describe("saveSetList", () => {
  it("sends the two top-level arguments and completes with the answer", async () => {
    const invoke = bridge(() => Promise.resolve(true));
    await expect(saveSetList("\uFEFF\"Set\",\"Position\"", "Friday-set-list.csv")).resolves.toBe(true);
    expect(invoke).toHaveBeenCalledWith("studio_save_set_list", {
      contents: "\uFEFF\"Set\",\"Position\"",
      filename: "Friday-set-list.csv",
    });
  });

  it("completes with false for a cancelled dialog", async () => {
    bridge(() => Promise.resolve(false));
    await expect(saveSetList("x", "y.csv")).resolves.toBe(false);
  });

  it("passes the back end's refusal on unchanged", async () => {
    bridge(() => Promise.reject("Invalid CSV set list."));
    await expect(saveSetList("x", "y.csv")).rejects.toBe("Invalid CSV set list.");
  });
});
