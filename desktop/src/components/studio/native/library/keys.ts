import type { KeyName, KeyPitch } from "../../../../lib/studio/native/types";

const PITCHES: readonly KeyPitch[] = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

/** The key drop-down: "Unknown" (no key), then major and minor of each pitch. */
export const KEY_CHOICES: readonly { value: "" | KeyName; label: string }[] = [
  { value: "", label: "Unknown" },
  ...PITCHES.flatMap((pitch) =>
    (["major", "minor"] as const).map((mode) => {
      const name: KeyName = `${pitch} ${mode}`;
      return { value: name, label: name };
    }),
  ),
];
