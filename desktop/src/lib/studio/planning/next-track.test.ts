import { describe, expect, it } from "vitest";
import { camelot, camelotCode, suggestNext, tempoFit, wheelDistance, type Candidate } from "./next-track";
import { seededRandom } from "../../../test/seeded-random";

const candidate = (id: string, extra: Partial<Candidate> = {}): Candidate => ({
  id,
  name: `Track ${id}`,
  bpm: 120,
  key: "A minor",
  rms: 0.5,
  ...extra,
});

/** The one suggestion for `to` after `from`. */
const only = (from: Candidate, to: Candidate, lift: "up" | "hold" | "down" = "hold") => {
  const [suggestion] = suggestNext({ from, library: [to], lift });
  if (!suggestion) throw new Error("no suggestion");
  return suggestion;
};

describe("camelot", () => {
  it.each([
    ["C major", "8B"],
    ["C# major", "3B"],
    ["D major", "10B"],
    ["D# major", "5B"],
    ["E major", "12B"],
    ["F major", "7B"],
    ["F# major", "2B"],
    ["G major", "9B"],
    ["G# major", "4B"],
    ["A major", "11B"],
    ["A# major", "6B"],
    ["B major", "1B"],
    ["C minor", "5A"],
    ["C# minor", "12A"],
    ["D minor", "7A"],
    ["D# minor", "2A"],
    ["E minor", "9A"],
    ["F minor", "4A"],
    ["F# minor", "11A"],
    ["G minor", "6A"],
    ["G# minor", "1A"],
    ["A minor", "8A"],
    ["A# minor", "3A"],
    ["B minor", "10A"],
  ])("%s is %s", (key, code) => {
    expect(camelotCode(key)).toBe(code);
    expect(camelot(key)).toEqual({ number: Number.parseInt(code, 10), letter: code.slice(-1) });
  });

  it.each([
    ["  F# minor\t", "11A"],
    ["C#  major", "3B"],
    ["G\u00a0minor", "6A"],
  ])("reads %j with white space as %s", (key, code) => {
    expect(camelotCode(key)).toBe(code);
  });

  it.each([
    ["a flat name", "Bb major"],
    ["a lower-case pitch", "c major"],
    ["E#", "E# minor"],
    ["B#", "B# major"],
    ["a word after the mode", "A minor key"],
    ["another mode word", "A min"],
    ["a capitalised mode", "A Minor"],
    ["no blank", "Aminor"],
    ["a double sharp", "C## major"],
    ["empty", ""],
    ["null", null],
    ["undefined", undefined],
  ])("refuses %s", (_label, key) => {
    expect(camelot(key)).toBeNull();
    expect(camelotCode(key)).toBeNull();
  });
});

describe("wheel distance and tempo fit", () => {
  it.each([
    [8, 8, 0],
    [1, 12, 1],
    [12, 1, 1],
    [2, 8, 6],
    [3, 10, 5],
  ])("%d to %d is %d steps", (a, b, steps) => {
    expect(wheelDistance(a, b)).toBe(steps);
  });

  it.each([
    [174, 87, "half", 0],
    [87, 174, "double", 0],
    [120, 123, "same", 2.5],
    [90, 120, "same", 100 / 3],
    [100, 80, "same", 20],
    [100, 300, "double", 50],
  ] as const)("playing %d, candidate %d: %s", (from, to, relation, percent) => {
    const fit = tempoFit(from, to);
    expect(fit.relation).toBe(relation);
    expect(fit.percent).toBeCloseTo(percent, 9);
  });
});

describe("suggestNext tempo", () => {
  it.each([
    [174, 87, 55, "87 BPM \u2014 the same tempo at half time"],
    [87, 174, 55, "174 BPM \u2014 the same tempo at double time"],
    [120, 123, 32, "123 BPM \u2014 2.5% on the fader"],
    [120, 120.5, 51, "121 BPM \u2014 the same tempo"],
    [100, 106, 0, "106 BPM \u2014 6.0% on the fader"],
    [100, 130, 0, "130 BPM \u2014 30.0% on the fader"],
    [100, 100.45, 51, "100 BPM \u2014 the same tempo"],
    [100, 99.5, 50, "100 BPM \u2014 0.5% on the fader"],
  ])("playing %d, candidate %d: %d tempo points", (fromBpm, toBpm, points, reason) => {
    // Keys unmeasured and the level moving the wrong way leave the tempo points alone.
    const suggestion = only(candidate("a", { bpm: fromBpm, key: null }), candidate("b", { bpm: toBpm, key: null }), "up");
    expect(suggestion.score).toBe(points);
    expect(suggestion.reasons).toEqual([reason, "Key not measured yet"]);
  });

  it.each([
    ["the candidate", { bpm: 128 }, { bpm: null }],
    ["the playing record", { bpm: null }, { bpm: 128 }],
    ["a zero tempo", { bpm: 128 }, { bpm: 0 }],
    ["a playing zero tempo", { bpm: 0 }, { bpm: 128 }],
    ["a non-finite tempo", { bpm: 128 }, { bpm: Number.NaN }],
    ["an infinite playing tempo", { bpm: Number.POSITIVE_INFINITY }, { bpm: 128 }],
  ])("%s without a measured tempo earns no tempo points", (_label, from, to) => {
    const suggestion = only(candidate("a", { ...from, key: null }), candidate("b", { ...to, key: null }), "up");
    expect(suggestion.score).toBe(0);
    expect(suggestion.reasons).toEqual(["Tempo not measured yet", "Key not measured yet"]);
  });
});

describe("suggestNext key", () => {
  it.each([
    ["A minor", 30, "8A \u2014 the same key"],
    ["C major", 27, "8B \u2014 relative major"],
    ["E minor", 22.5, "9A \u2014 one step round the wheel"],
    ["D minor", 22.5, "7A \u2014 one step round the wheel"],
    ["G major", 0, "9B \u2014 1 steps away, needs a cut or an effect"],
    ["D# minor", 0, "2A \u2014 6 steps away, needs a cut or an effect"],
  ])("playing 8A, candidate %s", (key, points, reason) => {
    const suggestion = only(candidate("a", { bpm: null }), candidate("b", { bpm: null, key }), "up");
    expect(suggestion.score).toBe(Math.round(points));
    expect(suggestion.reasons).toEqual(["Tempo not measured yet", reason]);
  });

  it("names the relative minor and wraps the wheel", () => {
    expect(only(candidate("a", { key: "C major" }), candidate("b", { key: "A minor" })).reasons[1]).toBe(
      "8A \u2014 relative minor",
    );
    expect(only(candidate("a", { key: "G# minor" }), candidate("b", { key: "C# minor" })).reasons[1]).toBe(
      "12A \u2014 one step round the wheel",
    );
  });

  it.each([
    ["the playing record has no key", null, "A minor"],
    ["the playing key does not parse", "A moll", "A minor"],
    ["the candidate has no key", "A minor", null],
  ])("when %s every candidate reads not measured", (_label, fromKey, toKey) => {
    const suggestion = only(candidate("a", { key: fromKey }), candidate("b", { key: toKey }));
    expect(suggestion.reasons[1]).toBe("Key not measured yet");
  });
});

describe("suggestNext energy", () => {
  it.each([
    ["hold", 0.5, 0.5, "Sits at the same level"],
    ["hold", 0.5, 0.515, "Sits at the same level"],
    ["hold", 0, 0.02, null],
    ["up", 0.5, 0.5, null],
    ["up", 0.5, 0.6, "Louder than the one playing"],
    ["down", 0.5, 0.6, null],
    ["down", 0.5, 0.4, "Quieter than the one playing"],
  ] as const)("%s from %d to %d", (lift, fromRms, toRms, reason) => {
    const suggestion = only(candidate("a", { bpm: null, key: null, rms: fromRms }), candidate("b", { bpm: null, key: null, rms: toRms }), lift);
    expect(suggestion.score).toBe(reason ? 15 : 0);
    expect(suggestion.reasons.slice(2)).toEqual(reason ? [reason] : []);
  });

  it("gives 100 for the same tempo, the same key and the energy rule met", () => {
    const suggestion = only(candidate("a"), candidate("b"));
    expect(suggestion).toEqual({
      candidate: candidate("b"),
      score: 100,
      reasons: ["120 BPM \u2014 the same tempo", "8A \u2014 the same key", "Sits at the same level"],
    });
  });
});

describe("suggestNext ranking", () => {
  it("leaves out the playing record and played ones, even when listed twice", () => {
    const from = candidate("a");
    const library = [candidate("a"), candidate("b"), candidate("c"), candidate("d")];
    const ids = suggestNext({ from, library, played: ["c", "c"] }).map((s) => s.candidate.id);
    expect(ids).toEqual(["b", "d"]);
  });

  it.each([
    ["only the playing record", [candidate("a")], []],
    ["only played records", [candidate("p"), candidate("q")], ["p", "q"]],
  ])("gives an empty list for a library of %s", (_label, library, played) => {
    expect(suggestNext({ from: candidate("a"), library, played })).toEqual([]);
  });

  it("orders by score, then by name in the locale's collation, then by library order", () => {
    const from = candidate("x", { bpm: 120, key: null, rms: 0.5 });
    const library = [
      candidate("1", { name: "beta", bpm: 130 }),
      candidate("2", { name: "Alpha", bpm: 130 }),
      candidate("3", { name: "zulu", bpm: 120 }),
      candidate("4", { name: "alpha", bpm: 130 }),
      candidate("5", { name: "Alpha", bpm: 130 }),
    ];
    const names = suggestNext({ from, library }).map((s) => `${s.candidate.name}/${s.candidate.id}`);
    const collator = new Intl.Collator();
    const tied = ["beta/1", "Alpha/2", "alpha/4", "Alpha/5"].sort((a, b) => collator.compare(a.split("/")[0] ?? "", b.split("/")[0] ?? ""));
    expect(names).toEqual(["zulu/3", ...tied]);
    expect(names.indexOf("Alpha/2")).toBeLessThan(names.indexOf("Alpha/5"));
  });

  it("keeps 8 results without a limit and honours a given one", () => {
    const library = Array.from({ length: 20 }, (_, i) => candidate(`c${i}`));
    expect(suggestNext({ from: candidate("a"), library })).toHaveLength(8);
    expect(suggestNext({ from: candidate("a"), library, limit: 10 })).toHaveLength(10);
  });

  it("ranks a candidate without any measurement on the energy rule alone", () => {
    const suggestion = only(candidate("a"), candidate("b", { bpm: null, key: null, rms: 0.5 }));
    expect(suggestion.score).toBe(15);
    expect(suggestion.reasons).toEqual(["Tempo not measured yet", "Key not measured yet", "Sits at the same level"]);
  });

  it("rounds the total, halves upward", () => {
    // 55 x (1 - 2.5/6) + 22.5 = 54.58..., and 22.5 + 15 = 37.5 rounds to 38.
    expect(only(candidate("a", { bpm: 120 }), candidate("b", { bpm: 123, key: "E minor", rms: 0 }), "up").score).toBe(55);
    expect(only(candidate("a", { bpm: null }), candidate("b", { bpm: null, key: "E minor" })).score).toBe(38);
  });
});

describe("suggestNext over random libraries", () => {
  const generator = seededRandom;
  const KEYS = [null, "A minor", "C major", "E minor", "F# major", "Bb major"];
  const NAMES = ["alpha", "Alpha", "beta", "Beta", "gamma", "\u00e9cho", "echo"];

  it("keeps exactly the first entries of the whole ranking for every limit", () => {
    for (let seed = 1; seed <= 60; seed++) {
      const random = generator(seed);
      const pick = <T,>(list: readonly T[]) => list[Math.floor(random() * list.length)] as T;
      const library = Array.from({ length: 5 + Math.floor(random() * 150) }, (_, i) =>
        candidate(`t${i}`, {
          name: pick(NAMES),
          bpm: random() < 0.2 ? null : pick([120, 121, 124, 60, 240, 130]),
          key: pick(KEYS),
          rms: pick([0.1, 0.2, 0.2, 0.3]),
        }),
      );
      const from = candidate("t0", { bpm: 120, key: pick(KEYS), rms: 0.2 });
      const played = library.filter(() => random() < 0.1).map((c) => c.id);
      const lift = pick(["up", "hold", "down"] as const);
      const whole = suggestNext({ from, library, played, lift, limit: library.length });
      for (const limit of [1, 3, 8, 10, 63]) {
        expect(suggestNext({ from, library, played, lift, limit }), `seed ${seed}, limit ${limit}`).toEqual(
          whole.slice(0, limit),
        );
      }
      for (let i = 1; i < whole.length; i++) {
        expect(whole[i - 1]!.score).toBeGreaterThanOrEqual(whole[i]!.score);
      }
    }
  });
});
