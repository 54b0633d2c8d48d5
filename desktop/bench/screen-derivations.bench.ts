/**
 * Speed of what the Set and What-next screens derive from a 10,000-track
 * library, run by hand:
 *   npx vitest bench --run bench/screen-derivations.bench.ts
 * Targets, each inside one frame: the catalog and the name lookup under 10 ms
 * (once per listing); the candidates and the default playing record under
 * 10 ms (once per visit); the drop-down labels under 5 ms; one ranking (a
 * change of the playing record, the energy choice or the played list) under
 * 10 ms; the project key of a 500-entry set (every project change) under 2 ms.
 * The screens memoise all of these on the listing, so a render that changes
 * none of their inputs costs nothing.
 */
import { bench, describe } from "vitest";
import type { NativeTrack, Project } from "../src/lib/studio/native/types";
import { projectKey } from "../src/lib/studio/native/project-key";
import { catalogOf, namesOf } from "../src/components/studio/native/set/derive";
import {
  analysedCount,
  defaultPlayingId,
  playingLabel,
  rankFrom,
  toCandidate,
} from "../src/components/studio/native/next/derive";
import { seededRandom } from "../src/test/seeded-random";

const generator = seededRandom;

const PITCHES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"] as const;

function library(count: number): NativeTrack[] {
  const random = generator(count);
  return Array.from({ length: count }, (_, i) => ({
    id: i.toString(16).padStart(64, "0"),
    name: `Track ${String(i).padStart(5, "0")} ${PITCHES[i % 12]}.wav`,
    source: "Crates",
    relativePath: `crates/${i}.wav`,
    error: null,
    analysis:
      random() < 0.1
        ? null
        : {
            schemaVersion: 1,
            durationSec: 120 + random() * 300,
            sampleRate: 48000,
            channels: 2,
            bpm: random() < 0.05 ? null : 70 + random() * 110,
            bpmConfidence: 0.8,
            key: random() < 0.05 ? null : (`${PITCHES[Math.floor(random() * 12)]!} ${random() < 0.5 ? "major" : "minor"}` as const),
            keyConfidence: 0.7,
            beatOffsetSec: 0,
            peak: 0.9,
            rms: random() * 0.5,
            corrected: false,
          },
  }));
}

const TRACKS = library(10_000);
const CANDIDATES = TRACKS.map(toCandidate);
const FROM = defaultPlayingId(TRACKS);
const PLAYED = CANDIDATES.slice(0, 40).map((c) => c.id);

describe("Set screen, 10,000 tracks", () => {
  bench("catalog and name lookup", () => {
    catalogOf(TRACKS);
    namesOf(TRACKS);
  });
  const set: Project = {
    schemaVersion: 1,
    name: "Long night",
    brief: "A 24 hour set.",
    items: TRACKS.slice(0, 500).map((t, i) => ({
      trackId: t.id,
      startSec: i * 170,
      durationSec: 170,
      locked: i % 7 === 0,
      reason: "Local fallback: 128.0 BPM, A minor. Ordered by measured tempo; musical fit needs DJ review.",
    })),
  };
  bench("project key of a 500-entry set", () => {
    projectKey(set);
  });
});

describe("What-next screen, 10,000 tracks", () => {
  bench("candidates, analysed count, default playing record", () => {
    const candidates = TRACKS.map(toCandidate);
    analysedCount(candidates);
    defaultPlayingId(TRACKS);
  });
  bench("drop-down labels", () => {
    for (const t of TRACKS) playingLabel(t);
  });
  bench("ranking, ten best", () => {
    rankFrom(CANDIDATES, FROM, PLAYED, "up");
  });
});
