/**
 * Reads a DJ's free-text brief into planning constraints by fixed rules.
 *
 * Pure and total: every text, the empty one included, gives a complete record.
 * The parser runs on every keystroke over texts of up to 4,000 characters, so
 * every pattern here is written to stay linear on hostile text: gaps are
 * bounded and stop at a full stop, no two whitespace quantifiers stand next to
 * each other, and patterns that begin with a number never start inside a run
 * of digits (a match from inside the run would also match from its start, which
 * lies further left, so nothing is lost).
 */

export type VocalPreference = "any" | "prefer" | "avoid";
export type ControlPointKind = "open" | "peak" | "reset" | "close";
export type BriefWarningCode = "no-length" | "no-shape" | "interpreted";

export interface ControlPoint {
  atSec: number;
  energy: number;
  kind: ControlPointKind;
  source: string;
}

export interface BriefWarning {
  code: BriefWarningCode;
  message: string;
}

export interface BriefConstraints {
  totalSec: number | null;
  bpmRange: [number, number] | null;
  maxOriginalPlaySec: number | null;
  generatedBudget: number;
  mashupBudget: number;
  adventurousness: number;
  energyCeiling: number | null;
  vocals: VocalPreference;
  controlPoints: ControlPoint[];
  unparsed: string[];
  warnings: BriefWarning[];
  refinedBy: "rules" | "rules+model";
}

export const DEFAULTS = Object.freeze({
  generatedBudget: 0.15,
  mashupBudget: 0.35,
  adventurousness: 0.4,
});

/** Replaced in this order, one word at a time; "forty-five" has its own rule. */
export const NUMBER_WORDS: readonly (readonly [string, string])[] = Object.freeze([
  ["one", "1"],
  ["two", "2"],
  ["three", "3"],
  ["four", "4"],
  ["five", "5"],
  ["six", "6"],
  ["seven", "7"],
  ["eight", "8"],
  ["nine", "9"],
  ["ten", "10"],
  ["eleven", "11"],
  ["twelve", "12"],
  ["fifteen", "15"],
  ["twenty", "20"],
  ["thirty", "30"],
  ["forty", "40"],
  ["fifty", "50"],
  ["sixty", "60"],
  ["ninety", "90"],
  ["hundred", "100"],
  ["a couple of", "2"],
  ["half", "0.5"],
] as const);

export const WARNING_MESSAGES: Readonly<Record<BriefWarningCode, string>> = Object.freeze({
  "no-length": "No length found. Add a set duration to your brief.",
  interpreted: "Energy must be between 0 and 10. Correct the energy ceiling in your brief.",
  "no-shape": "No energy points found. Describe an opening, peak or reset to shape the set.",
});

const NUMBER_WORD_PATTERNS: readonly (readonly [RegExp, string])[] = NUMBER_WORDS.map(
  ([word, digits]) => [new RegExp(`\\b${word}\\b`, "g"), digits] as const,
);

/** Lower-cases the text and writes number words as digits. */
export function normalise(text: string): string {
  let out = text.toLowerCase().replace(/forty[-\s]?five/g, "45");
  for (const [pattern, digits] of NUMBER_WORD_PATTERNS) out = out.replace(pattern, digits);
  return out;
}

/** Whole seconds, halves upward (every value here is 0 or more). */
function wholeSeconds(seconds: number): number {
  return Math.round(seconds);
}

// A number that does not start inside a run of digits.
const NUM = String.raw`(?<![0-9])([0-9]+(?:\.[0-9]+)?)`;
// The same number where it may start anywhere (after a gap that can hold digits).
const GAP_NUM = String.raw`([0-9]+(?:\.[0-9]+)?)`;
const DURATION_UNIT = String.raw`(hours|hour|hrs|hr|h|minutes|minute|mins|min|m)\b`;
const LEADING_UNIT = String.raw`(hours|hour|hrs|hr|h|minutes|minute|mins|min)\b`;
const ANCHOR = String.raw`\b(?:set|mix|night|party|session)\b`;

const DURATION_NUMBER_FIRST = new RegExp(`${NUM}\\s*-?${DURATION_UNIT}[^.]{0,24}?${ANCHOR}`);
const DURATION_ANCHOR_FIRST = new RegExp(`${ANCHOR}[^.]{0,24}?${GAP_NUM}\\s*-?${DURATION_UNIT}`);
const DURATION_LEADING = new RegExp(`^\\s*${NUM}\\s*${LEADING_UNIT}`);

/** The set length in whole seconds, or null when the text states none. */
export function parseDuration(text: string): number | null {
  const found =
    DURATION_NUMBER_FIRST.exec(text) ?? DURATION_ANCHOR_FIRST.exec(text) ?? DURATION_LEADING.exec(text);
  if (!found) return null;
  const value = Number(found[1]);
  const unit = found[2] as string;
  const minutes = unit.startsWith("h") ? value * 60 : value;
  return wholeSeconds(minutes * 60);
}

// The preposition, number and optional unit that place a peak or a reset in time.
const CLOCK_TAIL = String.raw`[^.]{0,30}?\b(?:at|around|about|near)\s+([0-9]+(?:\.[0-9]+)?)\s*(minutes|minute|mins|min|hours|hour|hrs|hr)?`;

export interface ClockPattern {
  kind: "peak" | "reset";
  energy: number;
  pattern: RegExp;
}

/** Peaks and resets, each read at every occurrence. */
export const CLOCK_PATTERNS: readonly ClockPattern[] = Object.freeze([
  {
    kind: "peak",
    energy: 9,
    pattern: new RegExp(
      String.raw`\b(?:(?:first|second|third|main|major|big)\s*)?(?:major\s+)?(?:peak|climax|drop)\b` + CLOCK_TAIL,
      "g",
    ),
  },
  {
    kind: "reset",
    energy: 4,
    pattern: new RegExp(
      String.raw`\b(?:bring[^.]{0,20}down|reset|breakdown|come down|breather|calm)\b` + CLOCK_TAIL,
      "g",
    ),
  },
]);

const OPENING = /\b(?:start|open|begin)(?:s|ing)?\s+(melodic|deep|ambient|soft|slow|dark|hard|big|loud)\b/;
const QUIET_MOODS: ReadonlySet<string> = new Set(["melodic", "deep", "ambient", "soft", "slow"]);
const CLOSING = new RegExp(String.raw`\b(?:final|last|closing)\s+${NUM}\s*(?:minutes|minute|mins|min)\b`);
const BIG_FINISH = /\b(?:huge|massive|big|enormous)\b/;

/** The energy arc: peaks, resets, the opening and the closing, ordered by time. */
export function parseControlPoints(text: string, totalSec: number | null): ControlPoint[] {
  const points: ControlPoint[] = [];
  for (const { kind, energy, pattern } of CLOCK_PATTERNS) {
    for (const found of text.matchAll(pattern)) {
      const value = Number(found[1]);
      const unit = found[2];
      const minutes = unit !== undefined && unit.startsWith("h") ? value * 60 : value;
      const atSec = wholeSeconds(minutes * 60);
      if (!Number.isFinite(atSec)) continue;
      points.push({ atSec, energy, kind, source: found[0].trim() });
    }
  }
  const opening = OPENING.exec(text);
  if (opening) {
    const energy = QUIET_MOODS.has(opening[1] as string) ? 3 : 6;
    points.push({ atSec: 0, energy, kind: "open", source: opening[0].trim() });
  }
  if (totalSec !== null) {
    const closing = CLOSING.exec(text);
    if (closing) {
      const atSec = Math.max(0, totalSec - Number(closing[1]) * 60);
      const energy = BIG_FINISH.test(text) ? 9.5 : 8;
      points.push({ atSec, energy, kind: "close", source: closing[0].trim() });
    }
  }
  // Array sort is stable: points at equal times keep their collection order.
  return points.sort((a, b) => a.atSec - b.atSec);
}

const MAX_PLAY = new RegExp(
  String.raw`\b(?:(?:no|never)\s*|avoid[^.]{0,20}\s*)(?:more than|longer than|over)\s+([0-9]+(?:\.[0-9]+)?)\s*(minutes|minute|mins|min|seconds|second|secs|sec)\b`,
);

/** The longest time one record may play, in whole seconds, or null. */
export function parseMaxOriginalPlay(text: string): number | null {
  const found = MAX_PLAY.exec(text);
  if (!found) return null;
  const value = Number(found[1]);
  const seconds = (found[2] as string).startsWith("s") ? value : value * 60;
  return wholeSeconds(seconds);
}

const BPM_RANGE = /\b([0-9]{2,3})(?![0-9])\s*(?:to|-|\u2013|\u2014)\s*([0-9]{2,3})(?![0-9])\s*bpm\b/;
const BPM_SINGLE = /\b(?:around|about|at)\s+([0-9]{2,3})(?![0-9])\s*bpm\b/;

/** The tempo range as (low, high), or null. A descending range is no range. */
export function parseBpmRange(text: string): [number, number] | null {
  const range = BPM_RANGE.exec(text);
  if (range) {
    const low = Number(range[1]);
    const high = Number(range[2]);
    if (low < high) return [low, high];
  }
  const single = BPM_SINGLE.exec(text);
  if (single) {
    const tempo = Number(single[1]);
    return [tempo - 4, tempo + 4];
  }
  return null;
}

const VOCALS_AVOID = /\b(?:no vocal|no vocals|instrumental only|instrumental where)\b/;
const VOCALS_PREFER = /\b(?:keep (?:(?:the|every) )?(?:vocal|vocals)|vocal[- ]heavy|lots of (?:vocal|vocals))\b/;

export function parseVocals(text: string): VocalPreference {
  if (VOCALS_AVOID.test(text)) return "avoid";
  if (VOCALS_PREFER.test(text)) return "prefer";
  return "any";
}

const GENERATED_NONE = /\b(?:no|zero|without)\s+(?:generated|ai|new)\s+(?:material|audio|music)\b/;
const GENERATED_MINIMAL = /\bminimal\s+generated\b/;
const GENERATED_LOTS = /\b(?:lots of|plenty of|heavy on)\s+generated\b/;

function parseGeneratedBudget(text: string): number {
  if (GENERATED_NONE.test(text)) return 0;
  if (GENERATED_MINIMAL.test(text)) return 0.05;
  if (GENERATED_LOTS.test(text)) return 0.4;
  return DEFAULTS.generatedBudget;
}

const MASHUPS_NONE = /\bno\s+(?:mashup|mashups)\b/;
const MASHUPS_MORE = /\b(?:make|lots of|plenty of|many)\s+(?:original\s+)?(?:mashup|mashups)\b/;

function parseMashupBudget(text: string): number {
  if (MASHUPS_NONE.test(text)) return 0;
  if (MASHUPS_MORE.test(text)) return 0.5;
  return DEFAULTS.mashupBudget;
}

const PLAY_SAFE = /\b(?:recognisable|recognizable|familiar|safe|crowd[- ]pleas)/;
const SURPRISE = /\b(?:surprise|unexpected|experimental|adventurous|weird)\b/;

function parseAdventurousness(text: string): number {
  let value: number = DEFAULTS.adventurousness;
  if (PLAY_SAFE.test(text)) value = 0.15;
  if (SURPRISE.test(text)) value = 0.8;
  return value;
}

// "capped", "limited" and "kept" take their optional preposition after any
// spaces; the run of spaces before the number is then a single quantifier.
const ENERGY_CEILING = new RegExp(
  String.raw`\benergy\s+(?:(?:capped|limited|kept)(?:\s*(?:at|around|about|to|near|under|below))?|no higher than|under|below|(?:max|maximum)(?:\s+of)?)\s+(-?[0-9]+(?:\.[0-9]+)?)\b`,
);

/** The stated ceiling, or "out of range" when one is stated outside 0 to 10. */
function parseEnergyCeiling(text: string): number | null | "out-of-range" {
  const found = ENERGY_CEILING.exec(text);
  if (!found) return null;
  const value = Number(found[1]);
  return value >= 0 && value <= 10 ? value : "out-of-range";
}

const SENTENCE_BREAK = /(?<=[.!?])\s+/;
const DIRECTIVE =
  /[0-9]|\b(?:mashup|generated|vocal|bpm|peak|reset|drop|breakdown|breather|energy|instrumental|melodic|dark|deep|ambient|surpris|unexpected|experimental|adventurous|recognis|recogniz|familiar|crowd|final|last|closing)/;

/** The sentences, as typed, that hold nothing the rules could read. */
function unreadSentences(brief: string): string[] {
  return brief
    .split(SENTENCE_BREAK)
    .map((sentence) => sentence.trim())
    .filter((sentence) => sentence !== "" && !DIRECTIVE.test(normalise(sentence)));
}

function clampUnit(value: number): number {
  return Math.min(1, Math.max(0, value));
}

function warning(code: BriefWarningCode): BriefWarning {
  return { code, message: WARNING_MESSAGES[code] };
}

/** Turns the brief as typed into a new constraints record. Never fails. */
export function parseBrief(brief: string): BriefConstraints {
  const text = normalise(brief);
  const warnings: BriefWarning[] = [];

  const totalSec = parseDuration(text);
  if (totalSec === null) warnings.push(warning("no-length"));

  const controlPoints = parseControlPoints(text, totalSec);
  const maxOriginalPlaySec = parseMaxOriginalPlay(text);
  const bpmRange = parseBpmRange(text);
  const generatedBudget = parseGeneratedBudget(text);
  const mashupBudget = parseMashupBudget(text);
  const adventurousness = parseAdventurousness(text);

  const ceiling = parseEnergyCeiling(text);
  const energyCeiling = typeof ceiling === "number" ? ceiling : null;
  if (ceiling === "out-of-range") warnings.push(warning("interpreted"));

  const unparsed = unreadSentences(brief);
  if (controlPoints.length === 0) warnings.push(warning("no-shape"));

  return {
    totalSec,
    bpmRange,
    maxOriginalPlaySec,
    generatedBudget: clampUnit(generatedBudget),
    mashupBudget: clampUnit(mashupBudget),
    adventurousness: clampUnit(adventurousness),
    energyCeiling,
    vocals: parseVocals(text),
    controlPoints:
      energyCeiling === null
        ? controlPoints
        : controlPoints.map((point) => ({ ...point, energy: Math.min(point.energy, energyCeiling) })),
    unparsed,
    warnings,
    refinedBy: "rules",
  };
}
