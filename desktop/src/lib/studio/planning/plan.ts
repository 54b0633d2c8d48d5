/**
 * The strict planning records, the proposal check and the local fallback
 * planner. Every proposal, hosted or local, passes `validateProposal` before
 * the user sees it, so the planner is held to exactly the same rules.
 */
import { z } from "zod";
import type { BriefConstraints } from "../brief/parse";
import type { SetItem } from "../native/types";

const TRACK_ID = /^[0-9a-f]{64}$/;

/**
 * A text measured in UTF-16 code units, the unit of the page's text limits.
 * zod's own length checks count code points, which would let a text of
 * characters outside the Basic Multilingual Plane through at twice the limit.
 */
function text(min: number, max: number) {
  let schema = z.string();
  if (min > 0) {
    schema = schema.refine((value) => value.length >= min, {
      message: `Too small: expected string to have >=${min} UTF-16 code units`,
    });
  }
  return schema.refine((value) => value.length <= max, {
    message: `Too big: expected string to have <=${max} UTF-16 code units`,
  });
}

// zod's number type already refuses NaN and the infinities.
export const CatalogTrackSchema = z.strictObject({
  id: z.string().regex(TRACK_ID),
  durationSec: z.number().gt(0).lte(21600),
  bpm: z.number().gte(40).lte(220).nullable(),
  key: text(0, 20).nullable(),
  rms: z.number().gte(0).lte(8),
});

export const ItemSchema = z.strictObject({
  trackId: z.string().regex(TRACK_ID),
  startSec: z.number().gte(0).lte(86400),
  durationSec: z.number().gt(0).lte(21600),
  locked: z.boolean(),
  reason: text(1, 500),
});

export const ProposalSchema = z.strictObject({
  schemaVersion: z.literal(1),
  baseRevision: z.number().int().gte(0).lte(Number.MAX_SAFE_INTEGER),
  explanation: text(1, 2000),
  items: z.array(ItemSchema).min(1).max(500),
});

export type CatalogTrack = z.infer<typeof CatalogTrackSchema>;
export type ProposalItem = z.infer<typeof ItemSchema>;
export type Proposal = z.infer<typeof ProposalSchema>;

/** The three members of a parsed brief that the planners read. */
export type PlanningConstraints = Pick<BriefConstraints, "totalSec" | "bpmRange" | "maxOriginalPlaySec">;

/** A set item as the planners read it (the saved project's items). */
export type PlannedItem = SetItem;

/** A track as the planners read it; the strict check applies only to what is sent or proposed. */
export interface PlanningTrack {
  id: string;
  durationSec: number;
  bpm: number | null;
  key: string | null;
  rms: number;
}

export const PLANNING_MESSAGES = Object.freeze({
  duration: "Specify a set duration between one minute and 24 hours.",
  tooManyCurrent: "Hosted planning supports at most 200 distinct tracks in the current set.",
  missingCurrent: "Analyze or relink every current set track before requesting a revision.",
  noMatch: "No analyzed music matches this brief.",
  stale: "This proposal is stale. Ask for a new revision before applying it.",
  outsideLibrary: "The proposal references a track outside the analyzed library.",
  overlap: "The proposal contains overlapping or out-of-bounds audio.",
  gap: "The proposal leaves a gap in the requested set.",
  playTime: "The proposal exceeds the maximum track play time.",
  bpm: "The proposal includes a track outside the requested BPM range.",
  locked: "The proposal changes a locked selection.",
  unfilled: "The proposal does not fill the requested set duration.",
  notEnough:
    "Not enough analyzed music matches this brief. Import/analyze more tracks or shorten the set; no partial plan was applied.",
  playTimePositive: "Maximum track play time must be positive.",
  lockedConflict: "A locked entry conflicts with the requested set duration.",
});

export const LOCAL_EXPLANATION =
  "Offline fallback based on measured tempo and source duration. Mood, genre, energy and transition quality have not been inferred. Review each selection.";

/** Timing tolerance of the check, in seconds. */
const TOLERANCE = 0.001;

/** True for a set length that planning accepts: 60 s to 24 hours. */
export function isPlannableLength(totalSec: number | null | undefined): totalSec is number {
  return typeof totalSec === "number" && Number.isFinite(totalSec) && totalSec >= 60 && totalSec <= 86400;
}

/**
 * The validator's report: every broken rule with the path of the member that
 * breaks it, for example "items, 3, reason: Too big: ...".
 */
export function recordReport(subject: string, error: z.ZodError, prefix: readonly string[] = []): string {
  const rules = error.issues.map((issue) => {
    const path = [...prefix, ...issue.path.map(String)];
    return `${path.length > 0 ? path.join(", ") : "top level"}: ${issue.message}`;
  });
  return `${subject} breaks its record rules: ${rules.join("; ")}.`;
}

function inRange(bpm: number | null, range: readonly [number, number]): boolean {
  return bpm !== null && bpm >= range[0] && bpm <= range[1];
}

/**
 * Checks any value as a proposal for `revision` against the catalog, the
 * locked items of `current`, the set length and the brief. Returns a checked
 * copy holding exactly the declared members; raises the first broken rule.
 */
export function validateProposal(
  raw: unknown,
  revision: number,
  catalog: readonly PlanningTrack[],
  current: readonly PlannedItem[],
  totalSec: number,
  constraints?: PlanningConstraints | null,
): Proposal {
  if (!isPlannableLength(totalSec)) throw new Error(PLANNING_MESSAGES.duration);

  const parsed = ProposalSchema.safeParse(raw);
  if (!parsed.success) throw new Error(recordReport("The proposal", parsed.error));
  const proposal = parsed.data;

  if (proposal.baseRevision !== revision) throw new Error(PLANNING_MESSAGES.stale);

  const tracks = new Map<string, PlanningTrack>();
  for (const track of catalog) if (!tracks.has(track.id)) tracks.set(track.id, track);

  const maxPlay = constraints?.maxOriginalPlaySec ?? null;
  const range = constraints?.bpmRange ?? null;
  let runningEnd = 0;
  for (const item of proposal.items) {
    const track = tracks.get(item.trackId);
    if (!track) throw new Error(PLANNING_MESSAGES.outsideLibrary);
    if (
      item.startSec < runningEnd ||
      item.durationSec > track.durationSec + TOLERANCE ||
      item.startSec + item.durationSec > totalSec + TOLERANCE
    ) {
      throw new Error(PLANNING_MESSAGES.overlap);
    }
    if (item.startSec - runningEnd > TOLERANCE) throw new Error(PLANNING_MESSAGES.gap);
    if (maxPlay !== null && item.durationSec > maxPlay + TOLERANCE) throw new Error(PLANNING_MESSAGES.playTime);
    if (range !== null && !inRange(track.bpm, range)) throw new Error(PLANNING_MESSAGES.bpm);
    runningEnd = item.startSec + item.durationSec;
  }

  for (const kept of current) {
    if (!kept.locked) continue;
    const found = proposal.items.some(
      (item) =>
        item.locked &&
        item.trackId === kept.trackId &&
        item.startSec === kept.startSec &&
        item.durationSec === kept.durationSec &&
        item.reason === kept.reason,
    );
    if (!found) throw new Error(PLANNING_MESSAGES.locked);
  }

  if (Math.abs(runningEnd - totalSec) > TOLERANCE) throw new Error(PLANNING_MESSAGES.unfilled);
  return proposal;
}

const scratch = new Float64Array(1);
const scratchBits = new BigUint64Array(scratch.buffer);

/** The largest double below a positive finite value. */
function previousDouble(value: number): number {
  scratch[0] = value;
  scratchBits[0] = (scratchBits[0] as bigint) - 1n;
  return scratch[0] as number;
}

/** The reason of a filled entry: the measurements it was chosen by, and no more. */
export function localReason(track: PlanningTrack): string {
  // toFixed rounds the exact value to nearest, an exact half upward.
  const tempo = track.bpm === null ? "tempo unknown" : `${track.bpm.toFixed(1)} BPM`;
  const key = track.key ?? "key unknown";
  return `Local fallback: ${tempo}, ${key}. Ordered by measured tempo; musical fit needs DJ review.`;
}

/**
 * The local fallback planner: locked items stay where they are, and the time
 * around them is filled with unused tracks in order of measured tempo.
 */
export function offlinePlan(
  catalog: readonly PlanningTrack[],
  constraints: PlanningConstraints,
  revision: number,
  current: readonly PlannedItem[] = [],
): Proposal {
  const totalSec = constraints.totalSec;
  if (!isPlannableLength(totalSec)) throw new Error(PLANNING_MESSAGES.duration);

  const locked = current.filter((item) => item.locked).sort((a, b) => a.startSec - b.startSec);
  const lockedIds = new Set(locked.map((item) => item.trackId));
  const range = constraints.bpmRange;
  const maxPlay = constraints.maxOriginalPlaySec;

  const candidates = catalog
    .filter(
      (track) => !lockedIds.has(track.id) && track.durationSec > 1 && (range === null || inRange(track.bpm, range)),
    )
    .sort((a, b) => (a.bpm ?? 0) - (b.bpm ?? 0) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));

  const items: PlannedItem[] = [];
  let next = 0;
  let cursor = 0;

  const fillTo = (end: number): void => {
    while (end - cursor > TOLERANCE) {
      const track = candidates[next++];
      if (track === undefined) throw new Error(PLANNING_MESSAGES.notEnough);
      let length = Math.min(track.durationSec, maxPlay ?? Infinity, end - cursor);
      if (!(length > 0)) throw new Error(PLANNING_MESSAGES.playTimePositive);
      // cursor + (end - cursor) can round to just past end; an entry that ran
      // into the next locked item would then fail the overlap rule, and one
      // past 24 hours would be refused by the project store.
      while (cursor + length > end) length = previousDouble(length);
      items.push({ trackId: track.id, startSec: cursor, durationSec: length, locked: false, reason: localReason(track) });
      cursor += length;
    }
  };

  for (const item of locked) {
    if (item.startSec < cursor || item.startSec + item.durationSec > totalSec) {
      throw new Error(PLANNING_MESSAGES.lockedConflict);
    }
    fillTo(item.startSec);
    items.push(item);
    cursor = item.startSec + item.durationSec;
  }
  fillTo(totalSec);

  const proposal = { schemaVersion: 1, baseRevision: revision, explanation: LOCAL_EXPLANATION, items };
  return validateProposal(proposal, revision, catalog, current, totalSec, constraints);
}
