import { describe, expect, it } from "vitest";
import { DEFAULTS, WARNING_MESSAGES, normalise, parseBrief, type BriefConstraints } from "./parse";

// The six ready-made briefs of the Brief screen, by tag.
const PRESETS = {
  "HOUSE PARTY":
    "3 hours for thirty people in a living room. Recognisable songs, keep the vocals, no long build-ups, nothing that clears the room.",
  "BAR OR RESTAURANT":
    "5 hours at low volume. No drops, no transitions anyone can hear, energy capped around 4, instrumental where there is a choice.",
  WEDDING:
    "4 hours. Dinner, first dance, then a climb through the decades. Keep every vocal intact and never cut a chorus short.",
  CLUB: "3 hours, one slow climb, minimal generated material, and let a good track run its full length.",
  "WARM-UP":
    "60 minutes that ends exactly where the headliner starts. Stay two BPM under and leave the big records alone.",
  FESTIVAL:
    "Create a 90-minute set. Start melodic, build gradually, hit the first major peak around 20 minutes, bring the energy down around 45 minutes, then build toward a huge final 20 minutes. Make original mashups and edits. Avoid playing more than two minutes of most original tracks.",
} as const;

const codes = (record: BriefConstraints) => record.warnings.map((w) => w.code);

const EMPTY_RECORD: BriefConstraints = {
  totalSec: null,
  bpmRange: null,
  maxOriginalPlaySec: null,
  generatedBudget: 0.15,
  mashupBudget: 0.35,
  adventurousness: 0.4,
  energyCeiling: null,
  vocals: "any",
  controlPoints: [],
  unparsed: [],
  warnings: [
    { code: "no-length", message: "No length found. Add a set duration to your brief." },
    { code: "no-shape", message: "No energy points found. Describe an opening, peak or reset to shape the set." },
  ],
  refinedBy: "rules",
};

describe("parseBrief on the presets", () => {
  it("reads the festival brief completely, with members in their order", () => {
    const record = parseBrief(PRESETS.FESTIVAL);
    expect(record).toEqual({
      totalSec: 5400,
      bpmRange: null,
      maxOriginalPlaySec: 120,
      generatedBudget: 0.15,
      mashupBudget: 0.5,
      adventurousness: 0.4,
      energyCeiling: null,
      vocals: "any",
      controlPoints: [
        { atSec: 0, energy: 3, kind: "open", source: "start melodic" },
        { atSec: 1200, energy: 9, kind: "peak", source: "first major peak around 20 minutes" },
        { atSec: 2700, energy: 4, kind: "reset", source: "bring the energy down around 45 minutes" },
        { atSec: 4200, energy: 9.5, kind: "close", source: "final 20 minutes" },
      ],
      unparsed: [],
      warnings: [],
      refinedBy: "rules",
    });
    expect(Object.keys(record)).toEqual(Object.keys(EMPTY_RECORD));
    expect(Object.keys(record.controlPoints[0] ?? {})).toEqual(["atSec", "energy", "kind", "source"]);
  });

  it.each([
    ["HOUSE PARTY", { totalSec: 10800, vocals: "prefer", adventurousness: 0.15, unparsed: [] }],
    ["BAR OR RESTAURANT", { totalSec: 18000, energyCeiling: 4, vocals: "avoid", unparsed: [] }],
    [
      "WEDDING",
      { totalSec: 14400, vocals: "prefer", unparsed: ["Dinner, first dance, then a climb through the decades."] },
    ],
    ["CLUB", { totalSec: 10800, generatedBudget: 0.05, unparsed: [] }],
    ["WARM-UP", { totalSec: 3600, bpmRange: null, unparsed: [] }],
  ] as const)("%s", (tag, expected) => {
    const record = parseBrief(PRESETS[tag]);
    expect(record).toMatchObject(expected);
    expect(record.controlPoints).toEqual([]);
    expect(record.warnings).toEqual([{ code: "no-shape", message: WARNING_MESSAGES["no-shape"] }]);
  });
});

describe("parseBrief on hostile and blank input", () => {
  it.each([
    ["empty", ""],
    ["spaces", " ".repeat(4000)],
    ["CRLF lines", "\r\n".repeat(2000)],
    ["Unicode spaces", "\u00a0\u2003\u3000\u2028\u202f\ufeff".repeat(600)],
  ])("%s text gives the default record", (_label, text) => {
    expect(parseBrief(text)).toEqual(EMPTY_RECORD);
  });

  it("reads across CRLF line breaks and Unicode spaces as whitespace", () => {
    const record = parseBrief("A\u00a090\u2003minute\r\nset.\r\nPeak\u3000at\u200a30 minutes.");
    expect(record.totalSec).toBe(5400);
    expect(record.controlPoints).toEqual([{ atSec: 1800, energy: 9, kind: "peak", source: "peak\u3000at\u200a30 minutes" }]);
  });

  it.each([
    ["digits", "7".repeat(4000)],
    ["digits and dots", "1.".repeat(2000)],
    ["number then spaces", "5" + " ".repeat(3999)],
    ["repeated anchors", "set ".repeat(1000)],
    ["repeated peaks", "peak at ".repeat(500)],
    ["repeated resets", "bring ".repeat(666)],
    ["energy then spaces", "energy capped" + " ".repeat(3987)],
    ["avoid then spaces", "avoid" + " ".repeat(3995)],
    ["repeated tempo fragments", "12 to ".repeat(666)],
  ])("4,000 characters of %s still give a complete record", (_label, text) => {
    const record = parseBrief(text);
    expect(Object.keys(record)).toEqual(Object.keys(EMPTY_RECORD));
    expect(record.refinedBy).toBe("rules");
  });

  it("returns a fresh record each time", () => {
    const first = parseBrief(PRESETS.FESTIVAL);
    first.controlPoints.pop();
    expect(parseBrief(PRESETS.FESTIVAL).controlPoints).toHaveLength(4);
  });
});

describe("normalise", () => {
  it.each([
    ["Forty-Five minutes", "45 minutes"],
    ["forty five", "45"],
    ["fortyfive", "45"],
    ["forty  five", "40  5"],
    ["twenty-five", "20-5"],
    ["two hundred", "2 100"],
    ["a couple of hours", "2 hours"],
    ["a  couple of hours", "a  couple of hours"],
    ["half hour", "0.5 hour"],
    ["someone tonight", "someone tonight"],
    ["ONE", "1"],
  ])("%j becomes %j", (text, expected) => {
    expect(normalise(text)).toBe(expected);
  });
});

describe("set length", () => {
  it.each([
    ["twenty-five minute set", 300],
    ["a 2 hour warm-up then a 90 minute set", 5400],
    ["The set should peak at 30 minutes, and a 2 hour mix overall.", 1800],
    ["2h for a bar", 7200],
    ["90m for a bar", null],
    ["90-minute warm-up", null],
    ["half hour set", 1800],
    ["set 0 minutes", 0],
    ["a 1.6666 minute set", 100],
    ["a 90 m set", 5400],
    ["a 2 - hour party", null],
    ["night of 3 hrs", 10800],
    ["session: 1.5 hours", 5400],
    ["  45 mins of house", 2700],
    ["45 -mins of house", null],
    ["1.5.5 hours set", 19800],
    ["3 hours. A long night", 10800],
    ["a 3 hours. night", null],
    ["the set. 3 hours later", null],
    ["setlist of 3 hours", null],
  ])("%j gives %j", (text, expected) => {
    const record = parseBrief(text);
    expect(record.totalSec).toBe(expected);
    expect(codes(record).includes("no-length")).toBe(expected === null);
  });
});

describe("control points", () => {
  it("lets the length's gap hold a peak's own number and unit", () => {
    const record = parseBrief("The set should peak at 30 minutes, and a 2 hour mix overall.");
    expect(record.totalSec).toBe(1800);
    expect(record.controlPoints).toEqual([{ atSec: 1800, energy: 9, kind: "peak", source: "peak at 30 minutes" }]);
  });

  it("reads a soft start and a safe play, and still lists both sentences as unread", () => {
    const record = parseBrief("Start soft. Play it safe.");
    expect(record.controlPoints).toEqual([{ atSec: 0, energy: 3, kind: "open", source: "start soft" }]);
    expect(record.adventurousness).toBe(0.15);
    expect(record.unparsed).toEqual(["Start soft.", "Play it safe."]);
  });

  it("reads a peak's time as minutes when no unit follows", () => {
    expect(parseBrief("peak at 90 seconds").controlPoints).toEqual([
      { atSec: 5400, energy: 9, kind: "peak", source: "peak at 90" },
    ]);
  });

  it.each([
    ["big climax near 1.5 hours", 5400, "big climax near 1.5 hours"],
    ["drop about 10min", 600, "drop about 10min"],
    ["second  peak, then at 12 hrs", 43200, "second  peak, then at 12 hrs"],
    ["major peak around 3 h", 180, "major peak around 3"],
    ["main major peak at 5 minutesque", 300, "main major peak at 5 minutes"],
  ])("peak %j at %d s", (text, atSec, source) => {
    expect(parseBrief(text).controlPoints).toEqual([{ atSec, energy: 9, kind: "peak", source }]);
  });

  it.each(["drops at 10", "peaks at 10", "peak. at 10", "peak that 10", "peak " + "x".repeat(30) + " at 10"])(
    "%j gives no peak",
    (text) => {
      expect(parseBrief(text).controlPoints).toEqual([]);
    },
  );

  it.each([
    ["reset at 30", "reset at 30"],
    ["breakdown around 30 minutes", "breakdown around 30 minutes"],
    ["come down near 30", "come down near 30"],
    ["a breather at 30", "breather at 30"],
    ["calm about 30", "calm about 30"],
    ["bring it all the way down at 30", "bring it all the way down at 30"],
  ])("reset %j", (text, source) => {
    expect(parseBrief(text).controlPoints).toEqual([{ atSec: 1800, energy: 4, kind: "reset", source }]);
  });

  it("takes the longest gap after bring that still completes the phrase", () => {
    expect(parseBrief("bring down, down at 5").controlPoints).toEqual([
      { atSec: 300, energy: 4, kind: "reset", source: "bring down, down at 5" },
    ]);
  });

  it("takes every peak and every reset, then sorts stably by time", () => {
    const record = parseBrief("reset at 10, peak at 30, drop at 10, then calm at 30.");
    expect(record.controlPoints.map((p) => [p.kind, p.atSec, p.source])).toEqual([
      ["peak", 600, "drop at 10"],
      ["reset", 600, "reset at 10"],
      ["peak", 1800, "peak at 30"],
      ["reset", 1800, "calm at 30"],
    ]);
  });

  it("skips a time too large to be a finite number", () => {
    expect(parseBrief(`peak at ${"9".repeat(400)} and peak at 5`).controlPoints).toEqual([
      { atSec: 300, energy: 9, kind: "peak", source: "peak at 5" },
    ]);
  });

  it.each([
    ["begins dark", 6, "begins dark"],
    ["Start soft", 3, "start soft"],
    ["opening  ambient", 3, "opening  ambient"],
    ["starting loud", 6, "starting loud"],
  ])("opening %j has energy %d", (text, energy, source) => {
    expect(parseBrief(text).controlPoints).toEqual([{ atSec: 0, energy, kind: "open", source }]);
  });

  it.each(["beginning dark", "restart melodic", "start melodically", "start, melodic"])("%j gives no opening", (text) => {
    expect(parseBrief(text).controlPoints).toEqual([]);
  });

  it("places an opening and a closing both at 0, the opening first", () => {
    expect(parseBrief("open dark, 20 minute set, last 20 minutes").controlPoints).toEqual([
      { atSec: 0, energy: 6, kind: "open", source: "open dark" },
      { atSec: 0, energy: 8, kind: "close", source: "last 20 minutes" },
    ]);
  });

  it.each([
    ["a 60 minute set, closing 12.5 mins", 2850, 8],
    ["a 60 minute set with a massive last 10 min", 3000, 9.5],
    ["a 60 minute set, final 90 minutes", 0, 8],
  ])("closing of %j at %d s, energy %d", (text, atSec, energy) => {
    const close = parseBrief(text).controlPoints.find((p) => p.kind === "close");
    expect(close?.atSec).toBe(atSec);
    expect(close?.energy).toBe(energy);
  });

  it("reads no closing without a length", () => {
    const record = parseBrief("final 20 minutes");
    expect(record.controlPoints).toEqual([]);
    expect(codes(record)).toEqual(["no-length", "no-shape"]);
  });

  it("keeps points beyond the set length", () => {
    expect(parseBrief("a 10 minute set, peak at 30").controlPoints).toEqual([
      { atSec: 1800, energy: 9, kind: "peak", source: "peak at 30" },
    ]);
  });
});

describe("longest play per record", () => {
  it.each([
    ["no track over 4 minutes", null],
    ["never longer than 90 seconds", 90],
    ["no more than 3 mins", 180],
    ["avoid playing more than 2 minutes", 120],
    ["avoid more than 2 minutes over 3 minutes", 180],
    ["no more than 1.5 min", 90],
    ["never over 45 secs", 45],
    ["no more than 0 minutes", 0],
    ["no more  than 3 minutes", null],
  ])("%j gives %j", (text, expected) => {
    expect(parseBrief(text).maxOriginalPlaySec).toBe(expected);
  });
});

describe("tempo range", () => {
  it.each([
    ["128 to 120 bpm", null],
    ["around 124 bpm", [120, 128]],
    ["120-128 BPM", [120, 128]],
    ["120 \u2013 128bpm", [120, 128]],
    ["120\u2014128 bpm", [120, 128]],
    ["stay at 95 bpm", [91, 99]],
    ["128 to 120 bpm, around 100 bpm", [96, 104]],
    ["1200-128 bpm", null],
    ["120-1280 bpm", null],
    ["x120-128 bpm", null],
    ["about 2 bpm", null],
    ["120 to 128 bpms", null],
  ])("%j gives %j", (text, expected) => {
    expect(parseBrief(text).bpmRange).toEqual(expected);
  });
});

describe("budgets, adventurousness and vocals", () => {
  it.each([
    ["no generated material", { generatedBudget: 0 }],
    ["without AI music", { generatedBudget: 0 }],
    ["zero new audio", { generatedBudget: 0 }],
    ["minimal generated", { generatedBudget: 0.05 }],
    ["heavy on generated stuff", { generatedBudget: 0.4 }],
    ["no generated material but lots of generated", { generatedBudget: 0 }],
    ["no mashups", { mashupBudget: 0 }],
    ["many mashups", { mashupBudget: 0.5 }],
    ["make original mashup", { mashupBudget: 0.5 }],
    ["no mashups, make mashups", { mashupBudget: 0 }],
    ["Play it safe", { adventurousness: 0.15 }],
    ["crowd-pleasers", { adventurousness: 0.15 }],
    ["crowd pleasing but weird", { adventurousness: 0.8 }],
    ["something unexpected", { adventurousness: 0.8 }],
    ["unsafe", { adventurousness: 0.4 }],
    ["no vocals", { vocals: "avoid" }],
    ["instrumental only, keep the vocals", { vocals: "avoid" }],
    ["keep vocals", { vocals: "prefer" }],
    ["vocal-heavy", { vocals: "prefer" }],
    ["lots of vocal", { vocals: "prefer" }],
    ["keep the  vocals", { vocals: "any" }],
    ["no vocalists", { vocals: "any" }],
  ] as const)("%j", (text, expected) => {
    expect(parseBrief(text)).toMatchObject({ ...DEFAULTS, vocals: "any", ...expected });
  });
});

describe("energy ceiling", () => {
  it.each([
    ["energy below ten", 10, []],
    ["energy capped around 4", 4, []],
    ["energy limited 6", 6, []],
    ["energy kept under 7.5", 7.5, []],
    ["energy no higher than 5", 5, []],
    ["energy max of 3", 3, []],
    ["energy maximum 2", 2, []],
    ["energy under 0", 0, []],
    ["Energy under -3.", null, ["interpreted"]],
    ["energy below 11, energy below 5", null, ["interpreted"]],
    ["energy way below 5", null, []],
  ])("%j gives %j", (text, expected, warnings) => {
    const record = parseBrief(`a 60 minute set. ${text}`);
    expect(record.energyCeiling).toBe(expected);
    expect(codes(record).filter((c) => c === "interpreted")).toEqual(warnings);
  });

  it("caps every control point at the ceiling", () => {
    const record = parseBrief("a 60 minute set. peak at 20, energy capped around 4, start soft");
    expect(record.controlPoints.map((p) => p.energy)).toEqual([3, 4]);
  });

  it("orders the warnings no-length, interpreted, no-shape", () => {
    expect(codes(parseBrief("energy under 20"))).toEqual(["no-length", "interpreted", "no-shape"]);
    expect(parseBrief("energy under 20").warnings[1]?.message).toBe(
      "Energy must be between 0 and 10. Correct the energy ceiling in your brief.",
    );
  });
});

describe("unread sentences", () => {
  it.each([
    ["Start soft. Play it safe.", ["Start soft.", "Play it safe."]],
    ["One for the road.", []],
    ["Keep it   warm!  Really?\nYes", ["Keep it   warm!", "Really?", "Yes"]],
    ["Dark room. Deep cuts. Weird stuff.", ["Weird stuff."]],
    ["Mr.Smith plays", ["Mr.Smith plays"]],
    ["  ...  ", ["..."]],
    ["Nothing surprising. A crowd. The final call", []],
  ])("%j lists %j", (text, expected) => {
    expect(parseBrief(text).unparsed).toEqual(expected);
  });
});
