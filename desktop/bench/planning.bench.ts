/**
 * Speed of the page's planning logic, run by hand:
 *   npx vitest bench --run bench/planning.bench.ts
 * Targets: suggestNext over 10,000 candidates under 10 ms; parseBrief on the
 * worst 4,000-character brief under 10 ms.
 */
import { bench, describe } from "vitest";
import { parseBrief } from "../src/lib/studio/brief/parse";
import { suggestNext, type Candidate } from "../src/lib/studio/planning/next-track";
import { seededRandom } from "../src/test/seeded-random";

const generator = seededRandom;

const PITCHES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

function library(count: number): Candidate[] {
  const random = generator(count);
  return Array.from({ length: count }, (_, i) => ({
    id: i.toString(16).padStart(64, "0"),
    name: `Track ${Math.floor(random() * count)} ${PITCHES[i % 12]}`,
    bpm: random() < 0.1 ? null : 70 + random() * 110,
    key: random() < 0.1 ? null : `${PITCHES[Math.floor(random() * 12)]} ${random() < 0.5 ? "major" : "minor"}`,
    rms: random() * 0.5,
  }));
}

const FROM: Candidate = { id: "playing", name: "Now", bpm: 124, key: "A minor", rms: 0.2 };

describe("suggestNext", () => {
  for (const count of [10_000, 50_000]) {
    const candidates = library(count);
    bench(`${count.toLocaleString("en")} candidates`, () => {
      suggestNext({ from: FROM, library: candidates, lift: "up", limit: 10 });
    });
  }
  // Every score equal: the sort falls through to the name collation for every pair.
  const unmeasured = library(10_000).map((c) => ({ ...c, bpm: null, key: null, rms: 0 }));
  bench("10,000 unmeasured candidates (all scores tie)", () => {
    suggestNext({ from: FROM, library: unmeasured, limit: 10 });
  });
});

const fill = (unit: string) => unit.repeat(Math.ceil(4000 / unit.length)).slice(0, 4000);

const HOSTILE: Record<string, string> = {
  spaces: " ".repeat(4000),
  digits: "7".repeat(4000),
  "digit then spaces": "5" + " ".repeat(3999),
  "digits and dots": fill("1."),
  "anchors with numbers": fill("set 12 "),
  "anchor then digits": "set " + "7".repeat(3996),
  "anchors then digits": fill("set ").slice(0, 24) + "7".repeat(3976),
  "anchor, digit, spaces": "set 1" + " ".repeat(3995),
  "numbers with units": fill("1 h "),
  "peak phrases": fill("first major peak around "),
  "reset phrases": fill("bring it down "),
  "bring then spaces": "bring" + " ".repeat(3995),
  "energy then spaces": "energy capped" + " ".repeat(3987),
  "energy max then spaces": "energy max" + " ".repeat(3990),
  "avoid then spaces": fill("avoid" + " ".repeat(30)),
  "tempo fragments": fill("120 to "),
  "number words": fill("forty "),
  sentences: fill("Play it safe. "),
  "line breaks": fill("peak\r\n"),
};

describe("parseBrief on 4,000 hostile characters", () => {
  for (const [label, text] of Object.entries(HOSTILE)) {
    bench(label, () => {
      parseBrief(text);
    });
  }
});
