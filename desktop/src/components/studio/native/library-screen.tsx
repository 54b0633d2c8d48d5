import { useCallback, useEffect, useRef, useState } from "react";
import { audio, LANE_LABELS, message, workspace } from "../../../lib/studio/native/client";
import { useNativeWorkspace } from "../../../lib/studio/native/context";
import type { KeyName, LibraryPage, NativeTrack, TrackId } from "../../../lib/studio/native/types";
import { count, decimal } from "../../../lib/studio/number-text";
import { storageLabel } from "../../../lib/studio/runtime";
import { StudioButton } from "../ui/button";
import { KEY_CHOICES } from "./library/keys";
import { Waveform } from "./library/waveform";

export const PAGE_SIZE = 100;
export const SEARCH_QUIET_MS = 150;
export const IMPORT_POLL_MS = 300;

const FIELD = "rounded-lg border border-hv-line2 bg-hv-panel px-3 py-2 text-hv-ink";
const PANEL_FIELD = "mt-1 w-full " + FIELD;

const EMPTY_PAGE: LibraryPage = { tracks: [], total: 0 };

/** The tempo as the field shows it; also what tells an untouched field from an edited one. */
function tempoText(bpm: number | null | undefined): string {
  return bpm == null ? "" : bpm.toFixed(2);
}

/** Step 01: music enters the library here, and its measurements are inspected and corrected. */
export function NativeLibraryScreen() {
  const { libraryVersion, refreshLibrary } = useNativeWorkspace();
  // The poll calls the provider's latest function without restarting when its identity changes.
  const refreshRef = useRef(refreshLibrary);
  refreshRef.current = refreshLibrary;

  const [query, setQuery] = useState("");
  const [page, setPage] = useState(0);
  const [result, setResult] = useState<LibraryPage>(EMPTY_PAGE);
  const [selected, setSelected] = useState<NativeTrack | null>(null);
  const [busy, setBusy] = useState(false);
  const [importing, setImporting] = useState(false);
  // An import that was already running when the screen was shown (started
  // before the user left the step): followed until the back end reports its end.
  const [runningElsewhere, setRunningElsewhere] = useState(false);
  const [notice, setNotice] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [bpm, setBpm] = useState("");
  const [key, setKey] = useState("");
  const [offset, setOffset] = useState("0");

  useEffect(() => {
    let current = true;
    const timer = setTimeout(() => {
      workspace.library(query, page * PAGE_SIZE).then(
        (answer) => {
          if (current) setResult(answer);
        },
        (failure) => {
          if (current) setError(message(failure));
        },
      );
    }, SEARCH_QUIET_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [query, page, libraryVersion]);

  useEffect(() => {
    let current = true;
    workspace.importStatus().then(
      (progress) => {
        if (!current || !progress.running) return;
        setRunningElsewhere(true);
        setNotice(count(progress.count) + " audio files found");
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, []);

  // Restarted whenever either flag changes, so an answer to a poll sent before
  // the import ended never overwrites the import's own outcome.
  useEffect(() => {
    if (!importing && !runningElsewhere) return;
    let current = true;
    let waiting = false;
    const timer = setInterval(() => {
      if (waiting) return;
      waiting = true;
      workspace
        .importStatus()
        .then(
          (progress) => {
            if (!current) return;
            if (progress.running) {
              setNotice(count(progress.count) + " audio files found");
            } else if (runningElsewhere) {
              setRunningElsewhere(false);
              refreshRef.current();
            }
          },
          () => {},
        )
        .finally(() => {
          waiting = false;
        });
    }, IMPORT_POLL_MS);
    return () => {
      current = false;
      clearInterval(timer);
    };
  }, [importing, runningElsewhere]);

  const run = useCallback(async (action: () => Promise<void>) => {
    setError(null);
    setBusy(true);
    try {
      await action();
    } catch (failure) {
      setError(message(failure));
    } finally {
      setBusy(false);
    }
  }, []);

  const open = useCallback(async (id: TrackId) => {
    const track = await workspace.track(id);
    const analysis = track.analysis;
    setSelected(track);
    setBpm(tempoText(analysis?.bpm));
    setKey(analysis?.key ?? "");
    setOffset(analysis ? decimal(analysis.beatOffsetSec) : "0");
  }, []);

  const importMusic = async () => {
    setImporting(true);
    await run(async () => {
      const answer = await workspace.import();
      setNotice(
        answer.cancelled
          ? "Folder selection cancelled."
          : count(answer.count) + " files saved in the library. " + answer.errors.join(" "),
      );
      refreshLibrary();
    });
    setImporting(false);
  };

  const cancelImport = () => {
    workspace.cancelImport().catch((failure: unknown) => setError(message(failure)));
  };

  const cancelAnalysis = () => {
    workspace.cancelAnalysis().catch((failure: unknown) => setError(message(failure)));
  };

  const relink = (track: NativeTrack) =>
    run(async () => {
      if (!(await workspace.relink(track.id))) return;
      await open(track.id);
      refreshLibrary();
      setNotice("Music relinked. Saved set references were preserved.");
    });

  const analyze = (track: NativeTrack) =>
    run(async () => {
      setNotice("Decoding and measuring audio…");
      await workspace.analyze(track.id);
      await open(track.id);
      setNotice("Analysis saved. Check tempo, key and first beat before performing.");
      refreshLibrary();
    });

  const saveCorrections = (track: NativeTrack) =>
    run(async () => {
      // The field shows the tempo to two decimals; sending that display back
      // would quietly move a measured 127.996 to 128.00.
      const stored = track.analysis?.bpm;
      const tempo = stored != null && bpm === tempoText(stored) ? stored : Number(bpm);
      const beat = offset.trim() === "" ? 0 : Number(offset);
      await workspace.correct(track.id, tempo, key === "" ? null : (key as KeyName), beat);
      await open(track.id);
      setNotice("Corrections saved.");
      refreshLibrary();
    });

  const load = (track: NativeTrack, slot: number) =>
    run(async () => {
      const label = LANE_LABELS[slot]!;
      setNotice("Loading " + label + "…");
      await audio.command({ operation: "load", slot, id: track.id });
      setNotice("Loaded " + label + ". Open Play to start output.");
    });

  const pages = Math.max(1, Math.ceil(result.total / PAGE_SIZE));
  const analysis = selected?.analysis ?? null;

  return (
    <div className="mx-auto flex w-full max-w-[1200px] flex-col gap-5">
      <h1 className="text-[28px] font-medium">Your music</h1>
      <p className="text-hv-mut">
        {"Your library and analysis stay " +
          storageLabel() +
          ". Import WAV, AIFF, MP3 or FLAC, then inspect and correct the measured estimates."}
      </p>

      <div className="flex flex-wrap items-center gap-3">
        <StudioButton disabled={busy} onClick={() => void importMusic()}>
          Import music folder
        </StudioButton>
        {(importing || runningElsewhere) && (
          <StudioButton variant="secondary" onClick={cancelImport}>
            Cancel import
          </StudioButton>
        )}
        <label className="flex items-center gap-2 text-sm">
          {"Search "}
          <input
            type="search"
            className={FIELD}
            value={query}
            onChange={(event) => {
              setQuery(event.target.value);
              setPage(0);
            }}
          />
        </label>
        <span className="text-sm text-hv-mut">{count(result.total) + " tracks"}</span>
      </div>

      <p role="status" className="text-sm text-hv-mut">
        {notice}
      </p>
      {error !== null && (
        <p role="alert" className="text-sm text-hv-amber-ink">
          {error}
        </p>
      )}

      <div className="grid grid-cols-1 gap-5 lg:grid-cols-2">
        <section aria-label="Imported tracks" className="flex min-w-0 flex-col gap-3">
          <ul className="max-h-[540px] overflow-auto rounded-xl border border-hv-line">
            {result.tracks.map((track) => (
              <li key={track.id} className="border-b border-hv-line last:border-b-0">
                <button
                  type="button"
                  className="w-full p-3 text-left hover:bg-hv-hover disabled:opacity-50"
                  disabled={busy}
                  onClick={() => void run(() => open(track.id))}
                >
                  <span className="block truncate font-medium">{track.name}</span>
                  <span className="block truncate text-xs text-hv-mut2">
                    {track.source + " · " + track.relativePath}
                  </span>
                </button>
              </li>
            ))}
          </ul>
          <div className="flex items-center gap-3">
            <StudioButton variant="secondary" disabled={page === 0} onClick={() => setPage((p) => Math.max(0, p - 1))}>
              Previous
            </StudioButton>
            <span className="text-sm text-hv-mut">{page + 1 + " / " + pages}</span>
            <StudioButton
              variant="secondary"
              disabled={(page + 1) * PAGE_SIZE >= result.total}
              onClick={() => setPage((p) => p + 1)}
            >
              Next
            </StudioButton>
          </div>
        </section>

        <section aria-label="Track analysis" className="min-w-0 rounded-xl border border-hv-line bg-hv-panel p-5">
          {selected === null ? (
            <p className="text-hv-mut">Select a track to analyze, correct or load it.</p>
          ) : (
            <div className="flex flex-col gap-4">
              <h2 className="truncate text-xl">{selected.name}</h2>
              <div className="flex flex-wrap items-center gap-3">
                <StudioButton
                  size="sm"
                  variant="secondary"
                  disabled={busy || analysis === null}
                  onClick={() => void relink(selected)}
                >
                  Relink moved audio
                </StudioButton>
                <StudioButton disabled={busy} onClick={() => void analyze(selected)}>
                  {analysis !== null ? "Analyze again" : "Analyze track"}
                </StudioButton>
                {busy && !importing && (
                  <StudioButton variant="secondary" onClick={cancelAnalysis}>
                    Cancel analysis
                  </StudioButton>
                )}
              </div>

              {analysis !== null && (
                <>
                  <p className="text-sm text-hv-mut">
                    {analysis.durationSec.toFixed(1) +
                      " seconds · " +
                      String(analysis.sampleRate) +
                      " Hz · " +
                      (analysis.corrected ? "DJ corrected" : "Measured estimates")}
                  </p>
                  <Waveform values={analysis.waveform ?? []} />
                  <p className="text-xs text-hv-mut2">
                    {"Tempo confidence " +
                      Math.round(analysis.bpmConfidence * 100) +
                      "%. Key separation " +
                      Math.round(analysis.keyConfidence * 100) +
                      "%. Estimates can be ambiguous, especially at half/double tempo."}
                  </p>
                  <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
                    <label className="text-sm">
                      Tempo (BPM)
                      <input
                        type="number"
                        min={40}
                        max={220}
                        step={0.01}
                        className={PANEL_FIELD}
                        value={bpm}
                        onChange={(event) => setBpm(event.target.value)}
                      />
                    </label>
                    <label className="text-sm">
                      First beat (seconds)
                      <input
                        type="number"
                        min={0}
                        step={0.001}
                        className={PANEL_FIELD}
                        value={offset}
                        onChange={(event) => setOffset(event.target.value)}
                      />
                    </label>
                    <label className="text-sm">
                      Key
                      <select className={PANEL_FIELD} value={key} onChange={(event) => setKey(event.target.value)}>
                        {KEY_CHOICES.map((choice) => (
                          <option key={choice.label} value={choice.value}>
                            {choice.label}
                          </option>
                        ))}
                      </select>
                    </label>
                  </div>
                  <div>
                    <StudioButton
                      disabled={busy || bpm.trim() === ""}
                      onClick={() => void saveCorrections(selected)}
                    >
                      Save corrections
                    </StudioButton>
                  </div>
                </>
              )}

              <div className="flex flex-wrap gap-2">
                {LANE_LABELS.map((label, slot) => (
                  <StudioButton
                    key={label}
                    size="sm"
                    variant="secondary"
                    disabled={busy}
                    onClick={() => void load(selected, slot)}
                  >
                    {"Load " + label}
                  </StudioButton>
                ))}
              </div>
            </div>
          )}
        </section>
      </div>
    </div>
  );
}
