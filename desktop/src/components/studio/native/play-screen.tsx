import { useCallback, useEffect, useRef, useState } from "react";
import { audio, LANE_LABELS, message, workspace } from "../../../lib/studio/native/client";
import type { AudioRequest, AudioStatus, OutputDevice, TrackId } from "../../../lib/studio/native/types";
import { count } from "../../../lib/studio/number-text";
import { StudioButton } from "../ui/button";
import { usePoll } from "./use-poll";
import { LanePanel } from "./play/lane-panel";
import { LiveSlider } from "./play/live-slider";
import { isControlTarget, keepFocusOffPointer } from "./play/pointer-focus";

export const STATUS_POLL_MS = 100;

/** Step 05: the performer's console over the back end's audio engine. */
export function NativePlayScreen() {
  const [status, setStatus] = useState<AudioStatus | null>(null);
  const [statusVersion, setStatusVersion] = useState(0);
  const [devices, setDevices] = useState<OutputDevice[]>([]);
  const [device, setDevice] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [names, setNames] = useState<Record<TrackId, string>>({});

  // Answers that arrive after the screen was left are dropped.
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const show = useCallback((next: AudioStatus) => {
    if (!shown.current) return;
    setStatus(next);
    setStatusVersion((v) => v + 1);
  }, []);

  const fail = useCallback((failure: unknown) => {
    if (shown.current) setError(message(failure));
  }, []);

  useEffect(() => {
    audio.devices().then((list) => {
      if (shown.current) setDevices(list);
    }, fail);
  }, [fail]);

  usePoll(() => audio.status(), show, (failure) => setError(message(failure)), STATUS_POLL_MS);

  /**
   * Every control's request: on success the error line clears and the status
   * is read at once, which already shows the command's effect because the
   * engine publishes before it answers.
   */
  const send = useCallback(
    (request: AudioRequest) => {
      void (async () => {
        try {
          await audio.command(request);
        } catch (failure) {
          fail(failure);
          return;
        }
        if (!shown.current) return;
        setError(null);
        try {
          show(await audio.status());
        } catch (failure) {
          fail(failure);
        }
      })();
    },
    [fail, show],
  );

  const laneIds = (status?.voices ?? []).flatMap((lane) => (lane.trackId != null ? [lane.trackId] : []));
  const namesKey = laneIds.join(" ");
  useEffect(() => {
    if (namesKey === "") {
      setNames({});
      return;
    }
    let current = true;
    Promise.all(namesKey.split(" ").map((id) => workspace.track(id))).then(
      (tracks) => {
        if (current) setNames(Object.fromEntries(tracks.map((track) => [track.id, track.name])));
      },
      (failure: unknown) => {
        if (current) setError(message(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [namesKey]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.code !== "Space" || isControlTarget(event.target)) return;
      event.preventDefault();
      // Sent directly: the next poll shows the stopped lanes, and the error line stays.
      audio.command({ operation: "stopAll" }).catch(fail);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [fail]);

  const running = status?.running ?? false;

  return (
    <div className="mx-auto flex w-full max-w-[1240px] flex-col gap-4" onMouseDown={keepFocusOffPointer}>
      <h1 className="text-[28px] font-medium">Perform</h1>
      <p className="text-hv-mut">
        {"Native" +
          " two-deck and four-lane playback. Load tracks from Library. Playback continues when you change screens. Space stops all lanes when focus is outside a control."}
      </p>

      <div className="flex flex-wrap items-center gap-3">
        <label className="flex items-center gap-2 text-sm">
          {"Audio output "}
          <select
            className="rounded-lg border border-hv-line2 bg-hv-panel px-3 py-2 text-hv-ink"
            value={device}
            disabled={running}
            onChange={(event) => setDevice(Number(event.target.value))}
          >
            {devices.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.name}
              </option>
            ))}
          </select>
        </label>
        <StudioButton onClick={() => send(running ? { operation: "stop" } : { operation: "start", device })}>
          {running ? "Stop audio output" : "Start audio output"}
        </StudioButton>
        <StudioButton variant="secondary" onClick={() => send({ operation: "stopAll" })}>
          Stop all lanes
        </StudioButton>
      </div>

      <p role="status" className="text-sm text-hv-mut">
        {status !== null && status.running
          ? (status.device ?? "") +
            " · " +
            String(status.sampleRate) +
            " Hz · " +
            String(status.bufferFrames) +
            " frames · " +
            String(status.channels) +
            " channels"
          : "Audio output stopped"}
      </p>
      <p className="text-xs text-hv-mut2">
        {"Master: channels 1–2. Private cue: channels 3–4 on a compatible interface." +
          " " +
          count(status?.underrunFrames ?? 0) +
          " underrun frames" +
          " · " +
          count(status?.deviceErrors ?? 0) +
          " device errors · " +
          count(status?.clippedFrames ?? 0) +
          " limited frames."}
      </p>
      {error !== null && (
        <p role="alert" className="text-sm text-hv-amber-ink">
          {error}
        </p>
      )}

      <label className="flex flex-wrap items-center gap-3 text-sm">
        Crossfader A ↔ B
        <LiveSlider
          className="w-[250px]"
          min={0}
          max={1}
          step={0.01}
          value={status?.crossfader ?? 0.5}
          statusVersion={statusVersion}
          onValue={(value) => send({ operation: "crossfader", value })}
        />
      </label>

      {status !== null && (
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2 xl:grid-cols-3">
          {status.voices.map((lane, slot) => (
            <LanePanel
              key={slot}
              slot={slot}
              label={LANE_LABELS[slot] ?? ""}
              lane={lane}
              trackName={lane.trackId != null ? names[lane.trackId] : undefined}
              running={running}
              statusVersion={statusVersion}
              send={send}
            />
          ))}
        </div>
      )}

      <p className="text-xs text-hv-mut2">
        {"Limits: 256 MiB of decoded audio per track, 512 MiB across all loaded lanes. " +
          "Beat sync, pitch-preserving tempo, quantised scene launch and MIDI mapping are not in this release."}
      </p>
    </div>
  );
}
