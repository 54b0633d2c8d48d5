import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useNativeService, type NativeServiceContext } from "../../../lib/studio/native/service-context";
import { installStubBridge, type RecordedCall } from "../../../test/bridge";
import { BUSY, deferred } from "../../../test/fake-workspace";
import { NativeServiceProvider } from "./service-provider";

type Stub = ReturnType<typeof installStubBridge>;
let stub: Stub;
let service: NativeServiceContext;
let serviceRunning = false;
let gate = deferred<unknown>();

// The back end's service door: one request at a time, the second refused at once.
async function backEnd(call: RecordedCall): Promise<unknown> {
  if (call.name !== "studio_service") throw `unexpected command ${call.name}`;
  if (serviceRunning) throw BUSY;
  serviceRunning = true;
  try {
    return await gate.promise;
  } finally {
    serviceRunning = false;
  }
}

function Probe({ label }: { label: string }) {
  service = useNativeService();
  return <span data-testid={label}>{String(service.busy)}</span>;
}

function mount() {
  render(
    <NativeServiceProvider>
      <Probe label="set" />
      <Probe label="brief" />
    </NativeServiceProvider>,
  );
}

const busyEverywhere = () => [screen.getByTestId("set").textContent, screen.getByTestId("brief").textContent];

async function settle() {
  await act(async () => {
    await Promise.resolve();
  });
}

beforeEach(() => {
  serviceRunning = false;
  gate = deferred<unknown>();
  stub = installStubBridge(backEnd);
});
afterEach(() => stub.uninstall());

describe("NativeServiceProvider", () => {
  it("sends nothing on its own and starts not busy", () => {
    mount();
    expect(stub.calls).toEqual([]);
    expect(busyEverywhere()).toEqual(["false", "false"]);
  });

  it("plan: busy on every screen while out, completes with the whole reply, then not busy", async () => {
    mount();
    const request = { schemaVersion: 1, revision: 3, brief: "b", instruction: "", totalSec: 600, catalog: [], current: [] };
    let reply: unknown;
    act(() => void service.plan(request).then((r) => (reply = r)));
    expect(busyEverywhere()).toEqual(["true", "true"]);
    expect(stub.calls).toEqual([{ name: "studio_service", args: { request: { operation: "plan", input: request } } }]);
    const whole = { proposal: { items: [] }, model: "m", extra: [1] };
    gate.resolve(whole);
    await settle();
    expect(reply).toBe(whole);
    expect(busyEverywhere()).toEqual(["false", "false"]);
  });

  it("refine sends exactly the brief, nothing else the caller's record carries", async () => {
    mount();
    act(() => void service.refine({ brief: "4 hours.", note: "x" } as { brief: string }));
    expect(stub.calls).toEqual([
      { name: "studio_service", args: { request: { operation: "refine", input: { brief: "4 hours." } } } },
    ]);
    gate.resolve({ constraints: {}, refined: false, reason: "r" });
    await settle();
  });

  it("a refine while a plan is out is refused by the back end; the plan goes on and busy stays until it ends", async () => {
    mount();
    let planReply: unknown;
    let refineFailure: unknown;
    act(() => void service.plan({}).then((r) => (planReply = r)));
    act(() => void service.refine({ brief: "b" }).catch((f) => (refineFailure = f)));
    await settle();
    expect(refineFailure).toBe(BUSY);
    expect(busyEverywhere()).toEqual(["true", "true"]);
    gate.resolve({ proposal: null });
    await settle();
    expect(planReply).toEqual({ proposal: null });
    expect(busyEverywhere()).toEqual(["false", "false"]);
  });

  it.each(["Invalid planning request.", "Studio could not be reached. Local playback is unaffected."])(
    "a refusal (%s) reaches the caller as that text, and busy is false afterwards",
    async (refusal) => {
      mount();
      let failure: unknown;
      act(() => void service.plan({}).catch((f) => (failure = f)));
      gate.reject(refusal);
      await settle();
      expect(failure).toBe(refusal);
      expect(busyEverywhere()).toEqual(["false", "false"]);
    },
  );

  it("sends the same request again when asked again: nothing is cached", async () => {
    mount();
    gate.resolve({ constraints: {}, refined: false, reason: "r" });
    await act(async () => {
      await service.refine({ brief: "same" });
      await service.refine({ brief: "same" });
    });
    expect(stub.calls).toHaveLength(2);
  });
});
