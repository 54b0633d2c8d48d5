import { useId, useState, type FormEvent } from "react";
import type { AudioRequest, LaneStatus } from "../../../../lib/studio/native/types";
import { StudioButton } from "../../ui/button";
import { LiveSlider } from "./live-slider";

const FIELD =
  "w-full rounded-lg border border-hv-line2 bg-hv-bg px-2 py-1 text-sm text-hv-ink invalid:border-hv-amber";

export interface LanePanelProps {
  slot: number;
  label: string;
  lane: LaneStatus;
  /** The loaded track's name, once it has arrived. */
  trackName: string | undefined;
  running: boolean;
  statusVersion: number;
  send: (request: AudioRequest) => void;
}

/**
 * Only a form whose fields keep their minimum, maximum and step is sent; the
 * web view marks the offending field and says why.
 */
function submitChecked(event: FormEvent<HTMLFormElement>, send: () => void): void {
  event.preventDefault();
  const form = event.currentTarget;
  if (!form.checkValidity()) {
    form.reportValidity();
    return;
  }
  send();
}

/** One lane of the console, drawn from the engine's status of that lane. */
export function LanePanel({ slot, label, lane, trackName, running, statusVersion, send }: LanePanelProps) {
  const headingId = useId();
  // The user's own numbers: they start at their defaults and never follow the engine.
  const [loopStart, setLoopStart] = useState("0");
  const [loopEnd, setLoopEnd] = useState("4");
  const [low, setLow] = useState("1");
  const [mid, setMid] = useState("1");
  const [high, setHigh] = useState("1");

  const loaded = lane.trackId != null;
  const positionMax = Math.max(0, lane.durationSec - 0.01);
  const trackLine = !loaded ? "No track loaded" : (trackName ?? "Loaded track");

  return (
    <section aria-labelledby={headingId} className="flex min-w-0 flex-col gap-3 rounded-xl border border-hv-line bg-hv-panel p-4">
      <h2 id={headingId} className="text-lg font-medium">
        {label}
      </h2>
      <p className="truncate text-sm">{trackLine}</p>
      <p className="font-hv-mono text-xs">
        {lane.positionSec.toFixed(1) +
          " / " +
          lane.durationSec.toFixed(1) +
          " s · " +
          (lane.playing ? "Playing" : "Paused")}
      </p>
      <meter className="w-full" min={0} max={1} value={lane.peak} aria-label={label + " measured peak"} />
      <label className="flex flex-col gap-1 text-sm">
        Position
        <LiveSlider
          className="w-full"
          aria-label={label + " position"}
          min={0}
          max={positionMax}
          step={0.01}
          value={Math.min(lane.positionSec, positionMax)}
          disabled={!loaded}
          statusVersion={statusVersion}
          onValue={(seconds) => send({ operation: "seek", slot, seconds })}
        />
      </label>
      <div className="flex flex-wrap gap-2">
        <StudioButton
          size="sm"
          disabled={!loaded || !running}
          onClick={() => send({ operation: "transport", slot, playing: !lane.playing })}
        >
          {(lane.playing ? "Pause" : "Play") + " " + label}
        </StudioButton>
        <StudioButton
          size="sm"
          variant="secondary"
          aria-pressed={lane.master}
          disabled={!loaded}
          onClick={() => send({ operation: "master", slot, enabled: !lane.master })}
        >
          {"Master " + (lane.master ? "on" : "off")}
        </StudioButton>
        <StudioButton
          size="sm"
          variant="secondary"
          aria-pressed={lane.cue}
          disabled={!loaded}
          onClick={() => send({ operation: "cue", slot, enabled: !lane.cue })}
        >
          {"Cue " + (lane.cue ? "on" : "off")}
        </StudioButton>
        <StudioButton
          size="sm"
          variant="secondary"
          disabled={lane.playing || !loaded}
          onClick={() => send({ operation: "unload", slot })}
        >
          Unload
        </StudioButton>
      </div>
      <label className="flex flex-col gap-1 text-sm">
        Gain
        <LiveSlider
          className="w-full"
          aria-label={label + " gain"}
          min={0}
          max={2}
          step={0.01}
          value={lane.gain}
          statusVersion={statusVersion}
          onValue={(value) => send({ operation: "gain", slot, value })}
        />
      </label>
      <details className="text-sm">
        <summary className="cursor-pointer text-hv-mut">Loop and EQ</summary>
        <form
          className="mt-3 flex flex-wrap items-end gap-2"
          onSubmit={(event) =>
            submitChecked(event, () =>
              send({ operation: "loop", slot, start: Number(loopStart), end: Number(loopEnd) }),
            )
          }
        >
          <input
            type="number"
            className={FIELD + " max-w-24"}
            aria-label={label + " loop start seconds"}
            min={0}
            step={0.01}
            value={loopStart}
            onChange={(event) => setLoopStart(event.target.value)}
          />
          <input
            type="number"
            className={FIELD + " max-w-24"}
            aria-label={label + " loop end seconds"}
            min={0}
            step={0.01}
            value={loopEnd}
            onChange={(event) => setLoopEnd(event.target.value)}
          />
          <StudioButton size="sm" type="submit">
            Set loop
          </StudioButton>
          <StudioButton
            size="sm"
            variant="secondary"
            onClick={() => send({ operation: "loop", slot, start: null, end: null })}
          >
            Clear loop
          </StudioButton>
        </form>
        <form
          className="mt-3 flex flex-wrap items-end gap-2"
          onSubmit={(event) =>
            submitChecked(event, () =>
              send({ operation: "eq", slot, low: Number(low), mid: Number(mid), high: Number(high) }),
            )
          }
        >
          {(
            [
              ["low", low, setLow],
              ["mid", mid, setMid],
              ["high", high, setHigh],
            ] as const
          ).map(([band, text, setText]) => (
            <label key={band} className="flex flex-col gap-1 text-xs text-hv-mut2">
              {band}
              <input
                type="number"
                className={FIELD + " max-w-20"}
                min={0}
                max={2}
                step={0.1}
                value={text}
                onChange={(event) => setText(event.target.value)}
              />
            </label>
          ))}
          <StudioButton size="sm" type="submit">
            Apply EQ
          </StudioButton>
        </form>
      </details>
    </section>
  );
}
