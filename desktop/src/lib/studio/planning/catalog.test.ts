import { describe, expect, it } from "vitest";
import { planningCatalog } from "./catalog";
import { PLANNING_MESSAGES as M, type PlannedItem, type PlanningConstraints, type PlanningTrack } from "./plan";

const id = (n: number) => n.toString(16).padStart(64, "0");
const track = (n: number, extra: Partial<PlanningTrack> = {}): PlanningTrack => ({
  id: id(n),
  durationSec: 300,
  bpm: 120,
  key: "A minor",
  rms: 0.2,
  ...extra,
});
const item = (n: number, startSec = 0): PlannedItem => ({
  trackId: id(n),
  startSec,
  durationSec: 10,
  locked: false,
  reason: "r",
});
const BRIEF: PlanningConstraints = { totalSec: 3600, bpmRange: null, maxOriginalPlaySec: null };
const range = (low: number, high: number): PlanningConstraints => ({ ...BRIEF, bpmRange: [low, high] });

describe("planningCatalog", () => {
  it.each([null, 0, 59, 86401, Number.NaN])("refuses a set length of %j", (totalSec) => {
    expect(() => planningCatalog([track(1)], [], { ...BRIEF, totalSec })).toThrow(M.duration);
  });

  it("sends the set's tracks first, then tracks in the tempo range, in library order", () => {
    const library = [
      track(1, { bpm: 90 }),
      track(2, { bpm: 125 }),
      track(3, { bpm: null }),
      track(4, { bpm: 60 }),
      track(5, { bpm: 130 }),
    ];
    const sent = planningCatalog(library, [item(4), item(1), item(4)], range(120, 130));
    expect(sent.map((t) => t.id)).toEqual([id(1), id(4), id(2), id(5)]);
  });

  it("sends tracks without tempo when the brief gives no range", () => {
    expect(planningCatalog([track(1, { bpm: null })], [], BRIEF)).toEqual([track(1, { bpm: null })]);
  });

  it("reduces each track to exactly the planning measurements", () => {
    const rich = { ...track(1), name: "Secret name.wav", relativePath: "a/b.wav" } as PlanningTrack;
    const [sent] = planningCatalog([rich], [], BRIEF);
    expect(Object.keys(sent ?? {})).toEqual(["id", "durationSec", "bpm", "key", "rms"]);
  });

  it("keeps at most 200 tracks", () => {
    const library = Array.from({ length: 250 }, (_, i) => track(i + 1));
    const sent = planningCatalog(library, [item(250)], BRIEF);
    expect(sent).toHaveLength(200);
    expect(sent[0]?.id).toBe(id(250));
    expect(sent[199]?.id).toBe(id(199));
  });

  it.each([
    [200, null],
    [201, M.tooManyCurrent],
  ])("a current set of %d distinct tracks", (count, failure) => {
    const library = Array.from({ length: 300 }, (_, i) => track(i + 1));
    const current = Array.from({ length: count }, (_, i) => item(i + 1, i * 10));
    const run = () => planningCatalog(library, current, BRIEF);
    if (failure) {
      expect(run).toThrow(failure);
    } else {
      expect(run().map((t) => t.id)).toEqual(current.map((entry) => entry.trackId));
    }
  });

  it("refuses a set track missing from the catalog", () => {
    expect(() => planningCatalog([track(1), track(2)], [item(1), item(3)], BRIEF)).toThrow(M.missingCurrent);
  });

  it("refuses an empty set with no track in the tempo range", () => {
    expect(() => planningCatalog([track(1, { bpm: 90 })], [], range(120, 130))).toThrow(M.noMatch);
    expect(() => planningCatalog([], [], BRIEF)).toThrow(M.noMatch);
  });

  it("keeps a set track outside the tempo range", () => {
    expect(planningCatalog([track(1, { bpm: 90 })], [item(1)], range(120, 130))).toHaveLength(1);
  });

  it.each([
    ["an rms above 8", { rms: 8.5 }, /catalog, 0, rms: /],
    ["a key longer than 20 characters", { key: "A minor with a long note" }, /catalog, 0, key: /],
    ["a tempo below 40", { bpm: 20 }, /catalog, 0, bpm: /],
    ["a duration of 0", { durationSec: 0 }, /catalog, 0, durationSec: /],
    ["an upper-case id", { id: "F".repeat(64) }, /catalog, 0, id: /],
  ])("stops the request with the validator's report for %s", (_label, extra, pattern) => {
    expect(() => planningCatalog([track(1, extra)], [], BRIEF)).toThrow(pattern);
  });

  it("may send a track of 1 s or shorter", () => {
    expect(planningCatalog([track(1, { durationSec: 0.5 })], [], BRIEF)).toHaveLength(1);
  });
});
