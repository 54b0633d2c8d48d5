/**
 * What the What-next screen derives from the library listing. Kept apart from
 * the component so the derivations can be measured on a large library without
 * a page around them.
 */
import type { NativeTrack } from "../../../../lib/studio/native/types";
import { suggestNext, type Candidate, type Lift, type Suggestion } from "../../../../lib/studio/planning/next-track";

export interface LiftChoice {
  id: Lift;
  label: string;
}

/** The three energy choices, in display order. */
export const LIFTS: readonly LiftChoice[] = Object.freeze([
  Object.freeze({ id: "up", label: "Lift it" }),
  Object.freeze({ id: "hold", label: "Hold it" }),
  Object.freeze({ id: "down", label: "Bring it down" }),
] as const);

/** How many suggestions the screen shows. */
export const SUGGESTION_COUNT = 10;

/** A library row as the ranking sees it; a track without analysis ranks at RMS 0. */
export function toCandidate(track: NativeTrack): Candidate {
  const analysis = track.analysis ?? null;
  return {
    id: track.id,
    name: track.name,
    bpm: analysis?.bpm ?? null,
    key: analysis?.key ?? null,
    rms: analysis?.rms ?? 0,
  };
}

function hasTempo(track: Pick<Candidate, "bpm">): boolean {
  return track.bpm !== null && track.bpm !== undefined;
}

/** The record to start from: the first with a measured tempo, else the first at all, else none (""). */
export function defaultPlayingId(tracks: readonly NativeTrack[]): string {
  const measured = tracks.find((track) => track.analysis != null && track.analysis.bpm != null);
  return (measured ?? tracks[0])?.id ?? "";
}

/** A drop-down entry: the name, and the rounded tempo when one is measured. */
export function playingLabel(track: NativeTrack): string {
  const bpm = track.analysis?.bpm;
  return typeof bpm === "number" && bpm !== 0 ? `${track.name} · ${Math.round(bpm)} BPM` : track.name;
}

export function analysedCount(candidates: readonly Candidate[]): number {
  let count = 0;
  for (const candidate of candidates) if (hasTempo(candidate)) count++;
  return count;
}

/** The count line under the controls. */
export function countLine(analysed: number, total: number): string {
  const line = `${analysed.toLocaleString()} of ${total.toLocaleString()} tracks analysed.`;
  return analysed < total ? `${line} Unanalysed tracks rank last and say so.` : line;
}

/** The best followers of the record playing now; none while no record is playing. */
export function rankFrom(
  candidates: readonly Candidate[],
  fromId: string,
  played: readonly string[],
  lift: Lift,
): Suggestion[] {
  const from = candidates.find((candidate) => candidate.id === fromId);
  if (from === undefined) return [];
  return suggestNext({ from, library: candidates, played, lift, limit: SUGGESTION_COUNT });
}

/** A row's place: "01" to "10". */
export function place(index: number): string {
  return String(index + 1).padStart(2, "0");
}
