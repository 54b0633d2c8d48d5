import { afterEach, describe, expect, it, vi } from "vitest";
import { installStubBridge } from "../../test/bridge";
import { isDesktop } from "./platform";
import { BRIDGE_UNAVAILABLE, invoke, listen, storageLabel } from "./runtime";

afterEach(() => {
  delete window.__HALVANE_BRIDGE__;
});

describe("isDesktop", () => {
  it("is true exactly when the bridge is present", () => {
    expect(isDesktop()).toBe(false);
    const stub = installStubBridge();
    expect(isDesktop()).toBe(true);
    stub.uninstall();
    expect(isDesktop()).toBe(false);
  });
});

describe("invoke", () => {
  it("sends the name and argument object and completes with the answer", async () => {
    const stub = installStubBridge(() => ({ ok: 1 }));
    await expect(invoke("studio_workspace", { request: { operation: "load" } })).resolves.toEqual({ ok: 1 });
    expect(stub.calls).toEqual([{ name: "studio_workspace", args: { request: { operation: "load" } } }]);
  });

  it("sends an empty object when no arguments are given", async () => {
    const stub = installStubBridge();
    await invoke("studio_recording_status");
    expect(stub.calls).toEqual([{ name: "studio_recording_status", args: {} }]);
  });

  it("fails with the failure value exactly as the bridge delivers it", async () => {
    installStubBridge(() => Promise.reject("Project storage busy."));
    await expect(invoke("studio_workspace", {})).rejects.toBe("Project storage busy.");
  });

  it("a bridge that throws synchronously becomes a failed call", async () => {
    window.__HALVANE_BRIDGE__ = {
      invoke: () => {
        throw "boom";
      },
      listen: () => () => {},
    };
    await expect(invoke("x")).rejects.toBe("boom");
  });

  it("runs calls side by side", async () => {
    const resolvers: ((v: unknown) => void)[] = [];
    window.__HALVANE_BRIDGE__ = {
      invoke: () => new Promise((resolve) => resolvers.push(resolve)),
      listen: () => () => {},
    };
    const a = invoke("a");
    const b = invoke("b");
    expect(resolvers.length).toBe(2);
    resolvers[1]!("second");
    resolvers[0]!("first");
    await expect(Promise.all([a, b])).resolves.toEqual(["first", "second"]);
  });

  it("without a bridge fails with a text", async () => {
    await expect(invoke("studio_workspace")).rejects.toBe(BRIDGE_UNAVAILABLE);
  });
});

describe("listen", () => {
  it("delivers {payload} to the handler until unsubscribed", async () => {
    const stub = installStubBridge();
    const handler = vi.fn();
    const unlisten = await listen<string>("studio-exit-blocked", handler);
    stub.emit("studio-exit-blocked", "Save pending edits and stop playback, recording and export before quitting.");
    expect(handler).toHaveBeenCalledWith({
      payload: "Save pending edits and stop playback, recording and export before quitting.",
    });
    unlisten();
    expect(stub.handlerCount("studio-exit-blocked")).toBe(0);
    stub.emit("studio-exit-blocked", "again");
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it("removed before any event arrives leaves no handler behind", async () => {
    const stub = installStubBridge();
    const handler = vi.fn();
    const unlisten = await listen("studio-exit-blocked", handler);
    unlisten();
    unlisten(); // a second removal is harmless
    expect(stub.handlerCount("studio-exit-blocked")).toBe(0);
    stub.emit("studio-exit-blocked", "late");
    expect(handler).not.toHaveBeenCalled();
  });

  it("calls nothing after removal even when the shell still delivers", async () => {
    let delivered: ((e: { payload: unknown }) => void) | undefined;
    window.__HALVANE_BRIDGE__ = {
      invoke: () => Promise.resolve(null),
      listen: (_event, handler) => {
        delivered = handler;
        return () => {}; // a shell that keeps the handler
      },
    };
    const handler = vi.fn();
    const unlisten = await listen("studio-exit-blocked", handler);
    unlisten();
    delivered!({ payload: "late" });
    expect(handler).not.toHaveBeenCalled();
  });

  it("accepts a bridge whose listen completes asynchronously", async () => {
    const off = vi.fn();
    window.__HALVANE_BRIDGE__ = {
      invoke: () => Promise.resolve(null),
      listen: () => Promise.resolve(off),
    };
    const unlisten = await listen("e", () => {});
    unlisten();
    expect(off).toHaveBeenCalledTimes(1);
  });

  it("without a bridge fails", async () => {
    await expect(listen("e", () => {})).rejects.toBe(BRIDGE_UNAVAILABLE);
  });
});

describe("storageLabel", () => {
  it("says where the project is stored", () => {
    expect(storageLabel()).toBe("on this computer");
  });
});
