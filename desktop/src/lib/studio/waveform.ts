import { decimal } from "./number-text";

/** The drawing area of the waveform, in its own units. */
export const WAVEFORM_WIDTH = 1000;
export const WAVEFORM_HEIGHT = 100;

/**
 * The path of a measured waveform: one vertical bar per block peak, centred on
 * the middle line, a full-scale peak spanning 90 % of the height. Peaks above
 * full scale are drawn as full scale so one hot block cannot run off the
 * drawing. An empty waveform gives an empty path, which draws nothing.
 */
export function waveformPath(values: readonly number[]): string {
  const n = values.length;
  const bars: string[] = [];
  for (let i = 0; i < n; i += 1) {
    const m = Math.min(values[i]!, 1);
    const x = (i / n) * WAVEFORM_WIDTH;
    const y = 50 - 45 * m;
    bars.push(`M${decimal(x)},${decimal(y)}v${decimal(90 * m)}`);
  }
  return bars.join(" ");
}
