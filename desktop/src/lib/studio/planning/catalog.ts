/**
 * What leaves the machine with a hosted planning request: opaque track ids and
 * the measurements the planner needs, never a name, a path or audio.
 */
import { z } from "zod";
import {
  CatalogTrackSchema,
  PLANNING_MESSAGES,
  isPlannableLength,
  recordReport,
  type CatalogTrack,
  type PlannedItem,
  type PlanningConstraints,
  type PlanningTrack,
} from "./plan";

/** The hosted planner's limit on the catalog it receives. */
export const MAX_CATALOG_TRACKS = 200;

const CatalogSchema = z.array(CatalogTrackSchema);

/**
 * The catalog to send: every track of the current set first, then the other
 * tracks that fit the brief's tempo range, in library order, at most 200.
 */
export function planningCatalog(
  catalog: readonly PlanningTrack[],
  current: readonly PlannedItem[],
  constraints: PlanningConstraints,
): CatalogTrack[] {
  if (!isPlannableLength(constraints.totalSec)) throw new Error(PLANNING_MESSAGES.duration);

  const wanted = new Set(current.map((item) => item.trackId));
  if (wanted.size > MAX_CATALOG_TRACKS) throw new Error(PLANNING_MESSAGES.tooManyCurrent);

  const required = catalog.filter((track) => wanted.has(track.id));
  const found = new Set(required.map((track) => track.id));
  if (found.size < wanted.size) throw new Error(PLANNING_MESSAGES.missingCurrent);

  const range = constraints.bpmRange;
  const candidates = catalog.filter(
    (track) =>
      !wanted.has(track.id) && (range === null || (track.bpm !== null && track.bpm >= range[0] && track.bpm <= range[1])),
  );

  const chosen = [...required, ...candidates].slice(0, MAX_CATALOG_TRACKS);
  if (chosen.length === 0) throw new Error(PLANNING_MESSAGES.noMatch);

  const reduced = chosen.map(({ id, durationSec, bpm, key, rms }) => ({ id, durationSec, bpm, key, rms }));
  const checked = CatalogSchema.safeParse(reduced);
  if (!checked.success) throw new Error(recordReport("The planning catalog", checked.error, ["catalog"]));
  return checked.data;
}
