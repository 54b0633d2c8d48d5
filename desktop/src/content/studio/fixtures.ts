/** The ready-made briefs of the Brief screen and the brief the page starts with. */
import type { Accent } from "../../components/studio/ui/button";

export interface BriefPreset {
  readonly tag: string;
  readonly name: string;
  readonly tone: Accent;
  readonly text: string;
}

export const BRIEF_PRESETS: readonly BriefPreset[] = Object.freeze([
  {
    tag: "HOUSE PARTY",
    name: "Friday at mine",
    tone: "cyan",
    text: "3 hours for thirty people in a living room. Recognisable songs, keep the vocals, no long build-ups, nothing that clears the room.",
  },
  {
    tag: "BAR OR RESTAURANT",
    name: "Background, done well",
    tone: "vio",
    text: "5 hours at low volume. No drops, no transitions anyone can hear, energy capped around 4, instrumental where there is a choice.",
  },
  {
    tag: "WEDDING",
    name: "Everyone from 8 to 80",
    tone: "mag",
    text: "4 hours. Dinner, first dance, then a climb through the decades. Keep every vocal intact and never cut a chorus short.",
  },
  {
    tag: "CLUB",
    name: "Long and patient",
    tone: "amber",
    text: "3 hours, one slow climb, minimal generated material, and let a good track run its full length.",
  },
  {
    tag: "WARM-UP",
    name: "Opening for someone else",
    tone: "green",
    text: "60 minutes that ends exactly where the headliner starts. Stay two BPM under and leave the big records alone.",
  },
  {
    tag: "FESTIVAL",
    name: "Main stage",
    tone: "green",
    text: "Create a 90-minute set. Start melodic, build gradually, hit the first major peak around 20 minutes, bring the energy down around 45 minutes, then build toward a huge final 20 minutes. Make original mashups and edits. Avoid playing more than two minutes of most original tracks.",
  },
] satisfies BriefPreset[]);

/** The text of the sixth preset, "FESTIVAL": the page state's brief at start. */
export const DEFAULT_BRIEF: string = BRIEF_PRESETS[5]!.text;
