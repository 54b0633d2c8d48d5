import { useCallback, useEffect, useRef, useState } from "react";
import { audio, message } from "../../../lib/studio/native/client";
import { useNativeWorkspace } from "../../../lib/studio/native/context";
import type { JobStatus, RecordingStatus } from "../../../lib/studio/native/types";
import { invoke } from "../../../lib/studio/runtime";
import { usePoll } from "./use-poll";
import { StudioButton } from "../ui/button";
import { Panel } from "../ui/panel";

export const EXPORT_POLL_MS = 300;
/** The fixed rate of live recordings. */
export const RECORDING_RATE = 48000;

const SAMPLE_RATES = [
  { value: 48000, label: "48 kHz" },
  { value: 44100, label: "44.1 kHz" },
] as const;

const exportStatus = () => invoke<JobStatus>("studio_export", { request: { operation: "status" } });
const recordingStatus = () => invoke<RecordingStatus>("studio_recording_status");

/** Step 06: render the saved set to WAV, or record the live master. */
export function NativeExportScreen() {
  const { flush } = useNativeWorkspace();
  const [job, setJob] = useState<JobStatus | null>(null);
  const [recording, setRecording] = useState<RecordingStatus | null>(null);
  const [rate, setRate] = useState<number>(48000);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const fail = useCallback((failure: unknown) => {
    if (shown.current) setError(message(failure));
  }, []);

  usePoll(
    () => Promise.all([exportStatus(), recordingStatus()]),
    ([nextJob, nextRecording]) => {
      setJob(nextJob);
      setRecording(nextRecording);
    },
    (failure) => setError(message(failure)),
    EXPORT_POLL_MS,
  );

  const guarded = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (failure) {
      fail(failure);
    } finally {
      if (shown.current) setBusy(false);
    }
  };

  // The back end renders the newest stored revision, so pending edits are stored first.
  const render = () =>
    guarded(async () => {
      await flush();
      await invoke("studio_export", { request: { operation: "render", sample_rate: rate } });
    });

  const cancelRender = () => {
    invoke("studio_export", { request: { operation: "cancel" } }).catch(fail);
  };

  const recordingActive = recording?.active ?? false;
  const toggleRecording = () =>
    guarded(() => audio.command(recordingActive ? { operation: "recordStop" } : { operation: "recordStart" }));

  const rendering = job?.running ?? false;
  const seconds = ((recording?.frames ?? 0) / RECORDING_RATE).toFixed(1);
  const recordingMessage = recording !== null && recording.message !== "" ? recording.message : "No recording started.";
  const recoveryFile = recording?.recoveryFile ?? "";

  return (
    <div className="mx-auto flex w-full max-w-[900px] flex-col gap-5">
      <h1 className="text-[28px] font-medium">Record and export</h1>
      <p className="text-hv-mut">
        {"Create a 24-bit stereo WAV from the saved set, or record the live master. " +
          "Private cue is excluded from recordings."}
      </p>
      {error !== null && (
        <p role="alert" className="text-sm text-hv-amber-ink">
          {error}
        </p>
      )}

      <Panel className="flex flex-col gap-3 p-5">
        <h2 className="text-lg font-medium">Export the saved set</h2>
        <p className="text-sm text-hv-mut">
          {"Your latest edits are saved before rendering starts. Rendering uses the playback mixer and " +
            "leaves an existing destination untouched until the WAV is complete."}
        </p>
        <label className="flex items-center gap-2 text-sm">
          {"Sample rate "}
          <select
            className="rounded-lg border border-hv-line2 bg-hv-panel px-3 py-2 text-hv-ink"
            value={rate}
            onChange={(event) => setRate(Number(event.target.value))}
          >
            {SAMPLE_RATES.map((choice) => (
              <option key={choice.value} value={choice.value}>
                {choice.label}
              </option>
            ))}
          </select>
        </label>
        <div className="flex flex-wrap items-center gap-3">
          <StudioButton disabled={busy || rendering || recordingActive} onClick={() => void render()}>
            Choose destination and export WAV
          </StudioButton>
          {rendering && (
            <StudioButton variant="secondary" onClick={cancelRender}>
              Cancel render
            </StudioButton>
          )}
        </div>
        <p role="status" className="text-sm">
          {job?.message ?? ""}
        </p>
        {rendering && job !== null && (
          <progress
            className="w-full accent-hv-cyan"
            aria-label="WAV render progress"
            max={Math.max(1, job.totalFrames)}
            value={job.renderedFrames}
          />
        )}
      </Panel>

      <Panel className="flex flex-col gap-3 p-5">
        <h2 className="text-lg font-medium">Record live master</h2>
        <p className="text-sm text-hv-mut">
          {"Start audio output in Play, " +
            "then choose a WAV destination." +
            " Stop recording and wait for confirmation before quitting. Recording remains active across navigation."}
        </p>
        <div>
          <StudioButton disabled={busy || rendering} onClick={() => void toggleRecording()}>
            {recordingActive ? "Stop and save recording" : "Choose destination and record"}
          </StudioButton>
        </div>
        <p role="status" className="text-sm">
          {recordingMessage + " · " + seconds + " seconds captured"}
        </p>
        {recoveryFile !== "" && (
          <p className="text-xs break-all text-hv-mut2">{"Recovery checkpoint: " + recoveryFile}</p>
        )}
      </Panel>
    </div>
  );
}
