import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installStubBridge } from "../../../test/bridge";
import { audio, FALLBACK_MESSAGE, message, workspace, type Project } from "./client";

const ID = "a".repeat(64);
const PROJECT: Project = {
  schemaVersion: 1,
  name: "Untitled set",
  brief: "",
  items: [{ trackId: ID, startSec: 0, durationSec: 60, locked: false, reason: "opener" }],
};

let stub: ReturnType<typeof installStubBridge>;
let answer: unknown;

beforeEach(() => {
  answer = { answered: true };
  stub = installStubBridge(() => answer);
});
afterEach(() => stub.uninstall());

describe("workspace and audio wrappers send the exact command and argument object", () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ["workspace.load", () => workspace.load(), "studio_workspace", { request: { operation: "load" } }],
    [
      "workspace.save",
      () => workspace.save(7, PROJECT),
      "studio_workspace",
      { request: { operation: "save", expected: 7, project: PROJECT } },
    ],
    [
      "workspace.library()",
      () => workspace.library(),
      "studio_workspace",
      { request: { operation: "library", query: "", offset: 0, limit: 100 } },
    ],
    [
      "workspace.library(query, offset, limit)",
      () => workspace.library("house", 200, 50),
      "studio_workspace",
      { request: { operation: "library", query: "house", offset: 200, limit: 50 } },
    ],
    [
      "workspace.library(query)",
      () => workspace.library("deep"),
      "studio_workspace",
      { request: { operation: "library", query: "deep", offset: 0, limit: 100 } },
    ],
    ["workspace.track", () => workspace.track(ID), "studio_workspace", { request: { operation: "track", id: ID } }],
    ["workspace.import", () => workspace.import(), "studio_import", {}],
    ["workspace.relink", () => workspace.relink(ID), "studio_relink", { id: ID }],
    [
      "workspace.cancelImport",
      () => workspace.cancelImport(),
      "studio_workspace",
      { request: { operation: "cancelImport" } },
    ],
    [
      "workspace.importStatus",
      () => workspace.importStatus(),
      "studio_workspace",
      { request: { operation: "importStatus" } },
    ],
    ["workspace.history", () => workspace.history(), "studio_workspace", { request: { operation: "history" } }],
    [
      "workspace.restore",
      () => workspace.restore(3, 7),
      "studio_workspace",
      { request: { operation: "restore", revision: 3, expected: 7 } },
    ],
    ["workspace.analyze", () => workspace.analyze(ID), "studio_analysis", { request: { operation: "analyze", id: ID } }],
    ["workspace.cancelAnalysis", () => workspace.cancelAnalysis(), "studio_analysis", { request: { operation: "cancel" } }],
    [
      "workspace.correct",
      () => workspace.correct(ID, 120, null, 0.5),
      "studio_analysis",
      { request: { operation: "correct", id: ID, bpm: 120, key: null, beat_offset_sec: 0.5 } },
    ],
    [
      "workspace.correct with a key",
      () => workspace.correct(ID, 98.5, "F# minor", 0),
      "studio_analysis",
      { request: { operation: "correct", id: ID, bpm: 98.5, key: "F# minor", beat_offset_sec: 0 } },
    ],
    ["audio.status", () => audio.status(), "studio_audio", { request: { operation: "status" } }],
    ["audio.devices", () => audio.devices(), "studio_audio", { request: { operation: "devices" } }],
    ["audio.command stopAll", () => audio.command({ operation: "stopAll" }), "studio_audio", { request: { operation: "stopAll" } }],
    [
      "audio.command eq",
      () => audio.command({ operation: "eq", slot: 1, low: 1, mid: 0.5, high: 2 }),
      "studio_audio",
      { request: { operation: "eq", slot: 1, low: 1, mid: 0.5, high: 2 } },
    ],
    [
      "audio.command loop",
      () => audio.command({ operation: "loop", slot: 0, start: null, end: null }),
      "studio_audio",
      { request: { operation: "loop", slot: 0, start: null, end: null } },
    ],
  ])("%s", async (_label, call, name, args) => {
    await call();
    expect(stub.calls).toHaveLength(1);
    expect(stub.calls[0]!.name).toBe(name);
    // Exact: no extra, missing or renamed member, and key order as written.
    expect(JSON.stringify(stub.calls[0]!.args)).toBe(JSON.stringify(args));
    expect(stub.calls[0]!.args).toStrictEqual(args);
  });

  it("correct sends beat_offset_sec and never beatOffsetSec", async () => {
    await workspace.correct(ID, 120, null, 0.5);
    const request = stub.calls[0]!.args.request as Record<string, unknown>;
    expect(request).toHaveProperty("beat_offset_sec", 0.5);
    expect(request).not.toHaveProperty("beatOffsetSec");
    expect(request).toHaveProperty("key", null);
  });

  it("audio.command sends the caller's record unchanged", async () => {
    const record = { operation: "transport", slot: 2, playing: true } as const;
    await audio.command(record);
    expect((stub.calls[0]!.args as { request: unknown }).request).toStrictEqual(record);
  });
});

describe("answers and failures pass unchanged", () => {
  it("completes with the answer", async () => {
    answer = { revision: 4, project: PROJECT };
    await expect(workspace.load()).resolves.toStrictEqual({ revision: 4, project: PROJECT });
    answer = true;
    await expect(workspace.relink(ID)).resolves.toBe(true);
    answer = [{ id: 0, name: "Built-in Output" }];
    await expect(audio.devices()).resolves.toStrictEqual([{ id: 0, name: "Built-in Output" }]);
  });

  it("operations answered with null complete with nothing", async () => {
    answer = null;
    await expect(audio.command({ operation: "stopAll" })).resolves.toBeUndefined();
    await expect(workspace.cancelImport()).resolves.toBeUndefined();
    await expect(workspace.cancelAnalysis()).resolves.toBeUndefined();
  });

  it("fails with the back end's text, unchanged", async () => {
    stub.uninstall();
    stub = installStubBridge(() => Promise.reject("An import is already running."));
    await expect(workspace.import()).rejects.toBe("An import is already running.");
    await expect(audio.command({ operation: "recordStart" })).rejects.toBe("An import is already running.");
  });
});

describe("message", () => {
  it.each<[string, unknown, string]>([
    ["a text", "Project storage busy.", "Project storage busy."],
    ["an empty text", "", ""],
    ["an error raised by the page", new Error("Wait for the project to finish opening."), "Wait for the project to finish opening."],
    ["a TypeError", new TypeError("bad"), "bad"],
    ["null", null, FALLBACK_MESSAGE],
    ["undefined", undefined, FALLBACK_MESSAGE],
    ["a number", 42, FALLBACK_MESSAGE],
    ["an object", { message: "not an error" }, FALLBACK_MESSAGE],
    ["a list", ["x"], FALLBACK_MESSAGE],
  ])("%s", (_label, failure, text) => {
    expect(message(failure)).toBe(text);
  });

  it("the fallback sentence", () => {
    expect(FALLBACK_MESSAGE).toBe("The operation could not be completed.");
  });
});
