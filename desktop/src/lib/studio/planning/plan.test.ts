import { describe, expect, it } from "vitest";
import {
  LOCAL_EXPLANATION,
  PLANNING_MESSAGES as M,
  localReason,
  offlinePlan,
  validateProposal,
  type PlannedItem,
  type PlanningConstraints,
  type PlanningTrack,
} from "./plan";
import { seededRandom } from "../../../test/seeded-random";

const id = (n: number) => n.toString(16).padStart(64, "0");

const track = (n: number, extra: Partial<PlanningTrack> = {}): PlanningTrack => ({
  id: id(n),
  durationSec: 300,
  bpm: 120,
  key: "A minor",
  rms: 0.2,
  ...extra,
});

const item = (n: number, startSec: number, durationSec: number, extra: Partial<PlannedItem> = {}): PlannedItem => ({
  trackId: id(n),
  startSec,
  durationSec,
  locked: false,
  reason: "Picked by hand",
  ...extra,
});

const proposal = (items: unknown[], extra: Record<string, unknown> = {}) => ({
  schemaVersion: 1,
  baseRevision: 7,
  explanation: "A plan.",
  items,
  ...extra,
});

const NO_LIMITS: PlanningConstraints = { totalSec: 600, bpmRange: null, maxOriginalPlaySec: null };
const CATALOG = [track(1), track(2), track(3)];

/** Two entries that fill 600 s: 0 to 300 on track 1, then 300 to 600 on track 2. */
const check = (items: unknown[], totalSec = 600, catalog = CATALOG, current: PlannedItem[] = []) =>
  () => validateProposal(proposal(items), 7, catalog, current, totalSec, NO_LIMITS);

describe("validateProposal timing tolerances", () => {
  it.each([
    ["starts 0.0005 s before the running end", 299.9995, 300.0005, M.overlap],
    ["starts 0.0005 s after the running end", 300.0005, 299.9995, null],
    ["starts 0.002 s after the running end", 300.002, 299.998, M.gap],
  ])("a second entry that %s", (_label, start, duration, failure) => {
    const run = check([item(1, 0, 300), item(2, start, duration)]);
    if (failure) expect(run).toThrow(failure);
    else expect(run).not.toThrow();
  });

  it.each([
    [0.0009, null],
    [0.0011, M.gap],
  ])("a first entry starting at %d s", (start, failure) => {
    const run = check([item(1, start, 300 - start), item(2, 300, 300)]);
    if (failure) expect(run).toThrow(failure);
    else expect(run).not.toThrow();
  });

  it.each([
    ["plays its track 0.001 s longer than measured", [item(1, 0, 300.001), item(2, 300.001, 299.999)], null],
    ["plays its track 0.0011 s longer than measured", [item(1, 0, 300.0011), item(2, 300.0011, 299.9989)], M.overlap],
    ["ends 0.001 s after the set length", [item(1, 0, 300), item(2, 300, 300.001)], null],
    ["ends 0.0015 s after the set length", [item(1, 0, 300), item(2, 300, 300.0015)], M.overlap],
    ["ends 0.0009 s short of the set length", [item(1, 0, 300), item(2, 300, 299.9991)], null],
    ["ends 0.0011 s short of the set length", [item(1, 0, 300), item(2, 300, 299.9989)], M.unfilled],
  ])("a timeline that %s", (_label, items, failure) => {
    const catalog = [track(1, { durationSec: 300 }), track(2, { durationSec: 400 })];
    const run = check(items, 600, catalog);
    if (failure) expect(run).toThrow(failure);
    else expect(run).not.toThrow();
  });

  it.each([
    [60, null],
    [86400, null],
    [59, M.duration],
    [86401, M.duration],
    [0, M.duration],
    [Number.NaN, M.duration],
    [Number.POSITIVE_INFINITY, M.duration],
  ])("a set length of %d s", (totalSec, failure) => {
    const run = () =>
      validateProposal(proposal([item(1, 0, totalSec)]), 7, [track(1, { durationSec: 86400 })], [], totalSec, null);
    if (failure) expect(run).toThrow(failure);
    else expect(run).not.toThrow(M.duration);
  });
});

describe("validateProposal rules in order", () => {
  it("refuses a proposal for another revision as stale", () => {
    expect(() => validateProposal(proposal([item(1, 0, 300)]), 8, CATALOG, [], 300, NO_LIMITS)).toThrow(M.stale);
  });

  it("refuses a track outside the catalog", () => {
    expect(check([item(1, 0, 300), item(9, 300, 300)])).toThrow(M.outsideLibrary);
  });

  it("checks the set length before anything else", () => {
    expect(() => validateProposal("not a proposal", 7, CATALOG, [], 30, NO_LIMITS)).toThrow(M.duration);
  });

  it.each([
    ["play time", { maxOriginalPlaySec: 299 }, M.playTime],
    ["play time within tolerance", { maxOriginalPlaySec: 299.9995 }, null],
    ["play time capped at 0", { maxOriginalPlaySec: 0 }, M.playTime],
    ["tempo range", { bpmRange: [100, 119] as [number, number] }, M.bpm],
    ["tempo range inclusive", { bpmRange: [120, 120] as [number, number] }, null],
  ])("%s of the brief", (_label, limits, failure) => {
    const run = () =>
      validateProposal(proposal([item(1, 0, 300), item(2, 300, 300)]), 7, CATALOG, [], 600, {
        ...NO_LIMITS,
        ...limits,
      });
    if (failure) expect(run).toThrow(failure);
    else expect(run).not.toThrow();
  });

  it("refuses a track without tempo when the brief gives a range, and skips both brief checks without constraints", () => {
    const catalog = [track(1, { bpm: null }), track(2)];
    const items = [item(1, 0, 300), item(2, 300, 300)];
    expect(() =>
      validateProposal(proposal(items), 7, catalog, [], 600, { ...NO_LIMITS, bpmRange: [60, 200] }),
    ).toThrow(M.bpm);
    expect(() => validateProposal(proposal(items), 7, catalog, [], 600)).not.toThrow();
    expect(() =>
      validateProposal(proposal(items), 7, catalog, [], 600, { ...NO_LIMITS, maxOriginalPlaySec: 10 }),
    ).toThrow(M.playTime);
  });

  it("returns a checked copy holding exactly the declared members", () => {
    const raw = proposal([item(1, 0, 300), item(2, 300, 300)]);
    const checked = validateProposal(raw, 7, CATALOG, [], 600, NO_LIMITS);
    expect(checked).toEqual(raw);
    expect(checked).not.toBe(raw);
    expect(Object.keys(checked)).toEqual(["schemaVersion", "baseRevision", "explanation", "items"]);
  });
});

describe("validateProposal locked entries", () => {
  const locked = item(2, 300, 300, { locked: true, reason: "Keep this one" });
  const before = item(1, 0, 300);

  it.each([
    ["kept exactly", locked, null],
    ["with its reason changed by one character", { ...locked, reason: "Keep this onE" }, M.locked],
    ["with its start moved by the last bit", { ...locked, startSec: 300.00000000000006 }, M.locked],
    ["with its duration changed", { ...locked, durationSec: 299.9999 }, M.locked],
    ["with its locked flag cleared", { ...locked, locked: false }, M.locked],
    ["on another track", { ...locked, trackId: id(3) }, M.locked],
  ])("a locked item %s", (_label, entry, failure) => {
    const run = check([before, entry], 600, CATALOG, [before, locked]);
    if (failure) expect(run).toThrow(failure);
    else expect(run).not.toThrow();
  });

  it("ignores unlocked items of the current set", () => {
    expect(check([item(3, 0, 300), item(1, 300, 300)], 600, CATALOG, [item(2, 0, 300)])).not.toThrow();
  });
});

describe("validateProposal strict records", () => {
  const good = [item(1, 0, 300), item(2, 300, 300)];

  it.each([
    ["an extra member in the proposal", proposal(good, { note: "x" }), /top level: .*note/],
    ["an extra member in an entry", proposal([good[0], { ...good[1], energy: 9 }]), /items, 1: .*energy/],
    ["a missing member", { schemaVersion: 1, baseRevision: 7, items: good }, /explanation/],
    ["baseRevision 1.5", proposal(good, { baseRevision: 1.5 }), /baseRevision/],
    ["baseRevision -1", proposal(good, { baseRevision: -1 }), /baseRevision/],
    ["baseRevision above 2^53 - 1", proposal(good, { baseRevision: 2 ** 53 }), /baseRevision/],
    ["schemaVersion 2", proposal(good, { schemaVersion: 2 }), /schemaVersion/],
    ["an empty explanation", proposal(good, { explanation: "" }), /explanation/],
    ["an explanation of 2001 characters", proposal(good, { explanation: "x".repeat(2001) }), /explanation/],
    ["no entries", proposal([]), /items/],
    ["an upper-case track id", proposal([{ ...good[0], trackId: id(1).toUpperCase().replace(/0/g, "A") }]), /items, 0, trackId/],
    ["a null where none is allowed", proposal([{ ...good[0], reason: null }]), /items, 0, reason/],
    ["an empty reason", proposal([{ ...good[0], reason: "" }]), /items, 0, reason/],
    ["a reason of 501 characters", proposal([{ ...good[0], reason: "r".repeat(501) }]), /items, 0, reason/],
    ["a start above 24 hours", proposal([{ ...good[0], startSec: 86400.5 }]), /items, 0, startSec/],
    ["a zero duration", proposal([{ ...good[0], durationSec: 0 }]), /items, 0, durationSec/],
    ["a duration above 6 hours", proposal([{ ...good[0], durationSec: 21601 }]), /items, 0, durationSec/],
    ["an infinite start", proposal([{ ...good[0], startSec: Infinity }]), /items, 0, startSec/],
    ["a text for locked", proposal([{ ...good[0], locked: "no" }]), /items, 0, locked/],
    ["not an object", [good], /top level/],
  ])("refuses %s with the validator's report", (_label, raw, pattern) => {
    expect(() => validateProposal(raw, 7, CATALOG, [], 600, NO_LIMITS)).toThrow(pattern);
  });

  it("names every broken rule in one report", () => {
    const raw = proposal([{ ...good[0], reason: "" }, { ...good[1], durationSec: -1 }], { baseRevision: -1 });
    const failure = () => validateProposal(raw, 7, CATALOG, [], 600, NO_LIMITS);
    expect(failure).toThrow(/baseRevision: .*; items, 0, reason: .*; items, 1, durationSec: /);
  });

  it("counts reason length in UTF-16 code units", () => {
    const emoji = "\u{1F3B5}";
    const ok = proposal([{ ...item(1, 0, 600), reason: emoji.repeat(250) }]);
    const long = proposal([{ ...item(1, 0, 600), reason: emoji.repeat(250) + "x" }]);
    const catalog = [track(1, { durationSec: 600 })];
    expect(() => validateProposal(ok, 7, catalog, [], 600, NO_LIMITS)).not.toThrow();
    expect(() => validateProposal(long, 7, catalog, [], 600, NO_LIMITS)).toThrow(/items, 0, reason/);
  });

  it.each([
    [500, null],
    [501, /items/],
  ])("a proposal of %d entries", (count, failure) => {
    const catalog = [track(1, { durationSec: 10 })];
    const items = Array.from({ length: count }, (_, i) => item(1, i * 10, 10));
    const run = () => validateProposal(proposal(items), 7, catalog, [], count * 10, null);
    if (failure) expect(run).toThrow(failure);
    else expect(run).not.toThrow();
  });
});

describe("offlinePlan", () => {
  const plan = (catalog: PlanningTrack[], limits: Partial<PlanningConstraints> = {}, current: PlannedItem[] = []) =>
    offlinePlan(catalog, { ...NO_LIMITS, ...limits }, 3, current);

  it("fills the set in tempo order with its fixed texts", () => {
    const catalog = [
      track(1, { bpm: 128, key: "C major", durationSec: 400 }),
      track(2, { bpm: 127.25, key: null, durationSec: 250 }),
    ];
    expect(plan(catalog)).toEqual({
      schemaVersion: 1,
      baseRevision: 3,
      explanation: LOCAL_EXPLANATION,
      items: [
        {
          trackId: id(2),
          startSec: 0,
          durationSec: 250,
          locked: false,
          reason: "Local fallback: 127.3 BPM, key unknown. Ordered by measured tempo; musical fit needs DJ review.",
        },
        {
          trackId: id(1),
          startSec: 250,
          durationSec: 350,
          locked: false,
          reason: "Local fallback: 128.0 BPM, C major. Ordered by measured tempo; musical fit needs DJ review.",
        },
      ],
    });
  });

  it.each([
    [128, "128.0 BPM"],
    [127.25, "127.3 BPM"],
    [99.95, "100.0 BPM"],
    [null, "tempo unknown"],
  ])("writes a tempo of %j as %j", (bpm, text) => {
    expect(localReason(track(1, { bpm }))).toContain(`: ${text}, `);
  });

  it("puts tracks without tempo first, then equal tempos in id order", () => {
    const catalog = [track(0xb, { bpm: 100 }), track(0xa, { bpm: 100 }), track(3, { bpm: null }), track(0x10, { bpm: 90 })];
    const order = plan(catalog, { totalSec: 1200 }).items.map((entry) => entry.trackId);
    expect(order).toEqual([id(3), id(0x10), id(0xa), id(0xb)]);
  });

  it("never uses a track of 1 s or shorter", () => {
    const catalog = [track(1, { durationSec: 1, bpm: 60 }), track(2, { durationSec: 600 })];
    expect(plan(catalog).items.map((entry) => entry.trackId)).toEqual([id(2)]);
  });

  it("keeps to the brief's tempo range and play time", () => {
    const catalog = [track(1, { bpm: 90 }), track(2, { bpm: 125 }), track(3, { bpm: null }), track(4, { bpm: 130 })];
    const result = plan(catalog, { bpmRange: [120, 130], maxOriginalPlaySec: 200, totalSec: 400 });
    expect(result.items.map((entry) => [entry.trackId, entry.startSec, entry.durationSec])).toEqual([
      [id(2), 0, 200],
      [id(4), 200, 200],
    ]);
  });

  it("places locked items where they stand and fills around them", () => {
    const locked = item(9, 200, 100, { locked: true, reason: "Hold" });
    const result = plan([track(1), track(2), track(9)], {}, [locked]);
    expect(result.items).toEqual([
      expect.objectContaining({ trackId: id(1), startSec: 0, durationSec: 200 }),
      locked,
      expect.objectContaining({ trackId: id(2), startSec: 300, durationSec: 300 }),
    ]);
  });

  it("keeps a locked item that fills the whole set", () => {
    const locked = item(1, 0, 600, { locked: true });
    expect(plan([track(1, { durationSec: 600 })], {}, [locked]).items).toEqual([locked]);
  });

  it("does not let a rounded fill run into the next locked item", () => {
    // 1072.141072 + (6516.667439 - 1072.141072) rounds to just above 6516.667439.
    const start = 6516.667439;
    const locked = item(9, start, 1000, { locked: true });
    const catalog = [
      track(1, { bpm: 100, durationSec: 1072.141072 }),
      track(2, { bpm: 110, durationSec: 21600 }),
      track(3, { bpm: 111, durationSec: 600 }),
      track(9, { durationSec: 1000 }),
    ];
    const result = plan(catalog, { totalSec: 8000 }, [locked]);
    expect(result.items.map((entry) => entry.trackId)).toEqual([id(1), id(2), id(9), id(3)]);
    const filler = result.items[1];
    expect(filler && filler.startSec + filler.durationSec).toBeLessThanOrEqual(start);
    expect(storeRefusal(result.items)).toBeNull();
  });

  it.each([
    ["no set length", { totalSec: null }, M.duration],
    ["a set length of 59 s", { totalSec: 59 }, M.duration],
    ["a play time capped at 0", { maxOriginalPlaySec: 0 }, M.playTimePositive],
    ["too little music", { totalSec: 1000 }, M.notEnough],
  ])("refuses %s", (_label, limits, failure) => {
    expect(() => plan(CATALOG, limits)).toThrow(failure);
  });

  it.each([
    ["two locked items with the same start", [item(1, 0, 100, { locked: true }), item(2, 0, 100, { locked: true })]],
    ["a locked item that ends after the set length", [item(1, 500, 101, { locked: true })]],
    ["locked items that overlap", [item(1, 0, 300, { locked: true }), item(2, 299, 100, { locked: true })]],
  ])("refuses %s as a conflict", (_label, current) => {
    expect(() => plan(CATALOG, {}, current)).toThrow(M.lockedConflict);
  });

  it("refuses when candidates run out before a locked item's start", () => {
    expect(() => plan([track(1, { durationSec: 100 }), track(9)], {}, [item(9, 300, 300, { locked: true })])).toThrow(
      M.notEnough,
    );
  });

  it("holds the local proposal to the track rules: a locked track that lost its analysis", () => {
    expect(() => plan(CATALOG, {}, [item(9, 0, 100, { locked: true })])).toThrow(M.outsideLibrary);
  });

  it("holds the local proposal to the tempo range for locked items too", () => {
    const current = [item(1, 0, 300, { locked: true })];
    const catalog = [track(1, { bpm: 90 }), track(2, { bpm: 125 })];
    expect(() => plan(catalog, { bpmRange: [120, 130], totalSec: 600 }, current)).toThrow(M.bpm);
  });

  it("fails with the validator's report when the set needs more than 500 entries", () => {
    const catalog = Array.from({ length: 600 }, (_, i) => track(i + 1, { durationSec: 10 }));
    expect(() => plan(catalog, { totalSec: 5010 })).toThrow(/items: /);
  });
});

function generator(seed: number) {
  const next = seededRandom(seed);
  return {
    next,
    between: (low: number, high: number) => low + next() * (high - low),
    chance: (p: number) => next() < p,
  };
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/** The project store's own checks of a set (the back end refuses anything else). */
function storeRefusal(items: readonly PlannedItem[]): string | null {
  if (items.length > 10000) return "too many items";
  let previousEnd = 0;
  for (const [index, entry] of items.entries()) {
    if (!/^[0-9a-fA-F]{64}$/.test(entry.trackId)) return `item ${index}: track id`;
    if (!Number.isFinite(entry.startSec) || entry.startSec < previousEnd) return `item ${index}: start`;
    if (!Number.isFinite(entry.durationSec) || !(entry.durationSec > 0)) return `item ${index}: duration`;
    const end = entry.startSec + entry.durationSec;
    if (end > 86400) return `item ${index}: end`;
    if (utf8Length(entry.reason) > 2000) return `item ${index}: reason`;
    previousEnd = end;
  }
  return null;
}

// Locked items may break the brief's tempo range or play time; the planner must then refuse, not mend them.
const EXPECTED_REFUSALS = new Set<string>([M.notEnough, M.lockedConflict, M.playTimePositive, M.bpm, M.playTime]);

describe("offlinePlan over random libraries and locks", () => {
  it("gives only proposals that pass the check and the project store", () => {
    let planned = 0;
    for (let seed = 1; seed <= 400; seed++) {
      const random = generator(seed);
      const count = Math.floor(random.between(1, 120));
      const catalog = Array.from({ length: count }, (_, i) =>
        track(seed * 1000 + i, {
          durationSec: random.chance(0.05) ? random.between(0.2, 1.2) : random.between(1, 900),
          bpm: random.chance(0.15) ? null : random.between(60, 180),
          key: random.chance(0.2) ? null : "F# minor",
          rms: random.between(0, 1),
        }),
      );
      const totalSec = Math.round(random.between(60, random.chance(0.2) ? 86400 : 20000));
      const constraints: PlanningConstraints = {
        totalSec,
        bpmRange: random.chance(0.3) ? [Math.round(random.between(60, 120)), Math.round(random.between(120, 180))] : null,
        maxOriginalPlaySec: random.chance(0.3) ? Math.round(random.between(30, 600)) : null,
      };
      // Locked items at arbitrary times, in order, as a hosted proposal could have left them.
      const current: PlannedItem[] = [];
      let at = random.between(0, totalSec / 4);
      for (const candidate of catalog) {
        if (!random.chance(0.08)) continue;
        const duration = Math.min(candidate.durationSec, random.between(1, 400));
        if (at + duration > totalSec) break;
        current.push(item(0, at, duration, { trackId: candidate.id, locked: true, reason: `Locked at ${at}` }));
        at += duration + (random.chance(0.3) ? 0 : random.between(0, totalSec / 3));
      }

      let result;
      try {
        result = offlinePlan(catalog, constraints, seed, current);
      } catch (failure) {
        const text = (failure as Error).message;
        const expected = EXPECTED_REFUSALS.has(text) || /breaks its record rules: items: /.test(text);
        expect(expected, `seed ${seed}: ${text}`).toBe(true);
        continue;
      }
      planned++;
      expect(() => validateProposal(result, seed, catalog, current, totalSec, constraints), `seed ${seed}`).not.toThrow();
      expect(storeRefusal(result.items), `seed ${seed}`).toBeNull();
    }
    // The generator must actually reach the success path often enough to mean something.
    expect(planned).toBeGreaterThan(100);
  });
});
