/**
 * What the Set screen derives from the library listing and the project. Kept
 * apart from the component so the derivations can be measured on a large
 * library without a page around them.
 */
import type { PlanningTrack } from "../../../../lib/studio/planning/plan";
import type { NativeTrack, Project, SetItem } from "../../../../lib/studio/native/types";
import { UNAVAILABLE_TRACK } from "../../../../lib/studio/set-list";

export { UNAVAILABLE_TRACK };

/** The analysed tracks in library order, reduced to what the planners read. */
export function catalogOf(tracks: readonly NativeTrack[]): PlanningTrack[] {
  const catalog: PlanningTrack[] = [];
  for (const track of tracks) {
    const analysis = track.analysis;
    if (analysis === null || analysis === undefined) continue;
    catalog.push({
      id: track.id,
      durationSec: analysis.durationSec,
      bpm: analysis.bpm ?? null,
      key: analysis.key ?? null,
      rms: analysis.rms,
    });
  }
  return catalog;
}

/** Track id to track name, over the whole listing. */
export function namesOf(tracks: readonly NativeTrack[]): ReadonlyMap<string, string> {
  const names = new Map<string, string>();
  for (const track of tracks) names.set(track.id, track.name);
  return names;
}

export function nameFor(names: ReadonlyMap<string, string>, trackId: string): string {
  return names.get(trackId) ?? UNAVAILABLE_TRACK;
}

/** A number with a fixed count of decimals, rounded to nearest with halves upward (times are never negative). */
export function fixed(value: number, decimals: number): string {
  return value.toFixed(decimals);
}

function minutes(seconds: number): string {
  return fixed(seconds / 60, 2);
}

/** Where a proposed entry sits: "12.50 min · 245.3 s". */
export function entryTiming(item: Pick<SetItem, "startSec" | "durationSec">): string {
  return `${minutes(item.startSec)} min · ${fixed(item.durationSec, 1)} s`;
}

/** The span of a timeline entry: "0.00–4.25 min". */
export function timelineSpan(item: Pick<SetItem, "startSec" | "durationSec">): string {
  return `${minutes(item.startSec)}\u2013${minutes(item.startSec + item.durationSec)} min`;
}

/** The project with one entry's lock flipped and nothing else changed. */
export function withLockFlipped(project: Project, index: number): Project {
  return {
    ...project,
    items: project.items.map((item, at) => (at === index ? { ...item, locked: !item.locked } : item)),
  };
}

/** The distinct track ids of a set, in first-use order. */
export function distinctTrackIds(items: readonly SetItem[]): string[] {
  return [...new Set(items.map((item) => item.trackId))];
}
