/**
 * Ranks the records that could follow the one playing now, on stored
 * measurements only: tempo, key and RMS level. Every reason names a
 * measurement; none claims that two records sound good together.
 */

export interface Candidate {
  id: string;
  name: string;
  bpm: number | null | undefined;
  key: string | null | undefined;
  rms: number;
}

export interface Suggestion {
  candidate: Candidate;
  score: number;
  reasons: string[];
}

export interface CamelotPosition {
  number: number;
  letter: "A" | "B";
}

export type Lift = "up" | "hold" | "down";

export interface SuggestOptions {
  from: Candidate;
  library: readonly Candidate[];
  played?: readonly string[];
  lift?: Lift;
  limit?: number;
}

export type TempoRelation = "same" | "half" | "double";

export interface TempoFit {
  relation: TempoRelation;
  percent: number;
}

export const WEIGHTS = Object.freeze({ tempo: 55, key: 30, energy: 15 });

export const PITCH_CLASSES: readonly string[] = Object.freeze([
  "C",
  "C#",
  "D",
  "D#",
  "E",
  "F",
  "F#",
  "G",
  "G#",
  "A",
  "A#",
  "B",
]);

/** A tempo difference of this many percent or more earns no tempo points. */
const TEMPO_CREDIT_LIMIT = 6;
/** Below this many percent the tempo reads as the same. */
const SAME_TEMPO_PERCENT = 0.5;
const RELATIVE_KEY_FRACTION = 0.9;
const NEIGHBOUR_KEY_FRACTION = 0.75;
/** An RMS difference strictly below this counts as the same level. */
const LEVEL_TOLERANCE = 0.02;
const DEFAULT_LIMIT = 8;

const KEY_NAME = /^([A-G]#?)\s+(major|minor)$/;

/** The Camelot wheel position of a key name such as "A minor", or null. */
export function camelot(key: string | null | undefined): CamelotPosition | null {
  if (!key) return null;
  const parts = KEY_NAME.exec(key.trim());
  if (!parts) return null;
  const pitch = PITCH_CLASSES.indexOf(parts[1] as string);
  if (pitch < 0) return null;
  const minor = parts[2] === "minor";
  const number = ((((pitch * 7) % 12) + (minor ? 4 : 7)) % 12) + 1;
  return { number, letter: minor ? "A" : "B" };
}

/** The Camelot code of a key name ("8B", "12A"), or null. */
export function camelotCode(key: string | null | undefined): string | null {
  const position = camelot(key);
  return position === null ? null : `${position.number}${position.letter}`;
}

/** Steps round the wheel between two Camelot numbers, 0 to 6; 12 and 1 are neighbours. */
export function wheelDistance(a: number, b: number): number {
  const raw = Math.abs(a - b);
  return Math.min(raw, 12 - raw);
}

/**
 * How closely the candidate's tempo meets the playing one, also at half and
 * double time. The relation names the candidate: "half" when doubling its tempo
 * matches, so it is the half-time record.
 */
export function tempoFit(from: number, to: number): TempoFit {
  let best: TempoFit = { relation: "same", percent: (Math.abs(to - from) / from) * 100 };
  const half = (Math.abs(to * 2 - from) / from) * 100;
  if (half < best.percent) best = { relation: "half", percent: half };
  const double = (Math.abs(to / 2 - from) / from) * 100;
  if (double < best.percent) best = { relation: "double", percent: double };
  return best;
}

const GEAR_ENDINGS: Readonly<Record<TempoRelation, string>> = Object.freeze({
  same: "",
  double: " at double time",
  half: " at half time",
});

export function tempoReason(_from: number, to: number, fit: TempoFit): string {
  const tempo = Math.round(to);
  const gear = GEAR_ENDINGS[fit.relation];
  if (fit.percent < SAME_TEMPO_PERCENT) return `${tempo} BPM \u2014 the same tempo${gear}`;
  return `${tempo} BPM \u2014 ${fit.percent.toFixed(1)}% on the fader${gear}`;
}

/** A tempo of 0, below 0 or not finite is no measurement: it would divide by zero or invert the scale. */
function measuredTempo(bpm: number | null | undefined): bpm is number {
  return typeof bpm === "number" && Number.isFinite(bpm) && bpm > 0;
}

function energyMet(lift: Lift, delta: number): boolean {
  if (lift === "up") return delta > 0;
  if (lift === "down") return delta < 0;
  return Math.abs(delta) < LEVEL_TOLERANCE;
}

const ENERGY_REASONS: Readonly<Record<Lift, string>> = Object.freeze({
  up: "Louder than the one playing",
  down: "Quieter than the one playing",
  hold: "Sits at the same level",
});

function keyVerdict(from: CamelotPosition, to: CamelotPosition): { points: number; reason: string } {
  const steps = wheelDistance(from.number, to.number);
  const code = `${to.number}${to.letter}`;
  const sameLetter = from.letter === to.letter;
  if (steps === 0 && sameLetter) return { points: WEIGHTS.key, reason: `${code} \u2014 the same key` };
  if (steps === 0) {
    const mode = to.letter === "A" ? "minor" : "major";
    return { points: WEIGHTS.key * RELATIVE_KEY_FRACTION, reason: `${code} \u2014 relative ${mode}` };
  }
  if (steps === 1 && sameLetter) {
    return { points: WEIGHTS.key * NEIGHBOUR_KEY_FRACTION, reason: `${code} \u2014 one step round the wheel` };
  }
  return { points: 0, reason: `${code} \u2014 ${steps} steps away, needs a cut or an effect` };
}

/** What one candidate earns, with the reasons built only when asked for. */
function rank(
  from: Candidate,
  fromKey: CamelotPosition | null,
  toKey: CamelotPosition | null,
  candidate: Candidate,
  lift: Lift,
  reasons: string[] | null,
): number {
  let total = 0;

  if (measuredTempo(from.bpm) && measuredTempo(candidate.bpm)) {
    const fit = tempoFit(from.bpm, candidate.bpm);
    total += WEIGHTS.tempo * Math.max(0, 1 - fit.percent / TEMPO_CREDIT_LIMIT);
    reasons?.push(tempoReason(from.bpm, candidate.bpm, fit));
  } else {
    reasons?.push("Tempo not measured yet");
  }

  if (fromKey !== null && toKey !== null) {
    const verdict = keyVerdict(fromKey, toKey);
    total += verdict.points;
    reasons?.push(verdict.reason);
  } else {
    reasons?.push("Key not measured yet");
  }

  if (energyMet(lift, candidate.rms - from.rms)) {
    total += WEIGHTS.energy;
    reasons?.push(ENERGY_REASONS[lift]);
  }

  return Math.round(Math.min(100, total));
}

interface Scored {
  candidate: Candidate;
  toKey: CamelotPosition | null;
  score: number;
}

/** Above this many results a full sort is cheaper than keeping the best few in order. */
const SELECTION_LIMIT = 64;

/**
 * The library ranked as followers of `from`, best first, at most `limit`.
 * `from` and the played records are left out, not scored low. Order: score
 * descending, then name in the user's collation, then library order.
 */
export function suggestNext(options: SuggestOptions): Suggestion[] {
  const { from, library, played = [], lift = "hold", limit = DEFAULT_LIMIT } = options;
  const excluded = new Set<string>(played);
  excluded.add(from.id);
  const fromKey = camelot(from.key);
  const collator = new Intl.Collator();
  // Libraries hold a handful of distinct key texts; parse each once.
  const keys = new Map<string | null | undefined, CamelotPosition | null>();
  const before = (a: Scored, b: Scored) => b.score - a.score || collator.compare(a.candidate.name, b.candidate.name);

  let best: Scored[] = [];
  const selecting = limit < SELECTION_LIMIT;
  for (const candidate of library) {
    if (excluded.has(candidate.id)) continue;
    let toKey = keys.get(candidate.key);
    if (toKey === undefined) {
      toKey = fromKey === null ? null : camelot(candidate.key);
      keys.set(candidate.key, toKey);
    }
    const scored: Scored = { candidate, toKey, score: rank(from, fromKey, toKey, candidate, lift, null) };
    if (!selecting) {
      best.push(scored);
      continue;
    }
    // Keep the best `limit` in order; an entry that ties with one already kept
    // goes after it, which is the library order a stable sort would give.
    if (best.length >= limit) {
      const last = best[best.length - 1];
      if (last === undefined || before(scored, last) >= 0) continue;
      best.pop();
    }
    let at = best.length;
    while (at > 0 && before(scored, best[at - 1] as Scored) < 0) at--;
    best.splice(at, 0, scored);
  }
  if (!selecting) {
    // Array sort is stable, so equal scores and names keep the library's order.
    best = best.sort(before).slice(0, limit);
  }

  return best.map(({ candidate, toKey }) => {
    const reasons: string[] = [];
    const score = rank(from, fromKey, toKey, candidate, lift, reasons);
    return { candidate, score, reasons };
  });
}
