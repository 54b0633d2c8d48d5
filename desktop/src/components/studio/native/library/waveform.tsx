import { WAVEFORM_HEIGHT, WAVEFORM_WIDTH, waveformPath } from "../../../../lib/studio/waveform";

/** The measured block peaks of a track, stretched over the panel's width. */
export function Waveform({ values }: { values: readonly number[] }) {
  return (
    <svg
      role="img"
      aria-label="Measured audio waveform"
      viewBox={`0 0 ${WAVEFORM_WIDTH} ${WAVEFORM_HEIGHT}`}
      preserveAspectRatio="none"
      className="block h-24 w-full text-hv-cyan"
    >
      <path d={waveformPath(values)} fill="none" stroke="currentColor" />
    </svg>
  );
}
