import { useEffect, useMemo, useState } from "react";
import { message } from "../../../lib/studio/native/client";
import type { NativeTrack } from "../../../lib/studio/native/types";
import { camelotCode, type Lift } from "../../../lib/studio/planning/next-track";
import { StudioButton } from "../ui/button";
import { Mono } from "../ui/mono";
import { Panel } from "../ui/panel";
import {
  LIFTS,
  analysedCount,
  countLine,
  defaultPlayingId,
  place,
  playingLabel,
  rankFrom,
  toCandidate,
} from "./next/derive";
import { listWholeLibrary } from "./whole-library";

export { LIFTS, toCandidate };

/** A score from here up reads as a strong fit within the list. */
const STRONG_SCORE = 70;

/** Step 04: the DJ names the record playing now; the library is ranked to follow it. */
export function NativeWhatNextScreen() {
  const [tracks, setTracks] = useState<NativeTrack[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [fromId, setFromId] = useState("");
  const [lift, setLift] = useState<Lift>("hold");
  const [played, setPlayed] = useState<string[]>([]);

  // Read once per visit: this screen follows no import or analysis made while it is shown.
  useEffect(() => {
    let current = true;
    listWholeLibrary(() => current).then(
      (listed) => {
        if (!current || listed === null) return;
        setTracks(listed);
        setFromId((chosen) => (chosen === "" ? defaultPlayingId(listed) : chosen));
        setLoading(false);
      },
      (failure) => {
        if (!current) return;
        setError(message(failure));
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, []);

  const candidates = useMemo(() => tracks.map(toCandidate), [tracks]);
  const analysed = useMemo(() => analysedCount(candidates), [candidates]);
  const suggestions = useMemo(() => rankFrom(candidates, fromId, played, lift), [candidates, fromId, played, lift]);

  // Every track is an entry; built once per listing, not on every choice made below it.
  const options = useMemo(
    () =>
      tracks.map((track) => (
        <option key={track.id} value={track.id}>
          {playingLabel(track)}
        </option>
      )),
    [tracks],
  );

  const playedIt = (id: string) => {
    setPlayed((list) => [...list, fromId]);
    setFromId(id);
  };

  return (
    <div className="mx-auto flex w-full max-w-[1100px] flex-col gap-5">
      <h1 className="text-[28px] font-medium tracking-[-0.025em]">What next</h1>
      <p className="max-w-[720px] text-[14.5px] leading-[1.55] text-hv-mut">
        Ranked on tempo, key and level — the measurements from your own library. Nothing here has listened to anything,
        so treat every row as a shortlist, not a verdict.
      </p>

      {error !== null && (
        <p role="alert" className="text-hv-amber-ink">
          {error}
        </p>
      )}

      {loading && <p role="status">Reading your library…</p>}

      {!loading && tracks.length === 0 && (
        <Panel className="p-6">
          <h2 className="text-[16px] font-medium">Nothing to work with yet</h2>
          <p className="mt-2 text-hv-mut">Import a folder on the Library step, analyse a few tracks, and this fills in.</p>
        </Panel>
      )}

      {!loading && tracks.length > 0 && (
        <>
          <div className="flex flex-wrap items-end gap-4">
            <label className="flex flex-col gap-1.5">
              <span className="text-[13px] text-hv-mut2">Playing now</span>
              <select
                value={fromId}
                onChange={(event) => setFromId(event.target.value)}
                className="min-w-[260px] rounded-[10px] border border-hv-line2 bg-hv-panel px-3 py-2 text-hv-ink"
              >
                {options}
              </select>
            </label>
            <fieldset className="flex flex-col gap-1.5">
              <legend className="mb-1.5 text-[13px] text-hv-mut2">Where the energy goes</legend>
              <div className="flex flex-wrap gap-2">
                {LIFTS.map((choice) => (
                  <StudioButton
                    key={choice.id}
                    size="sm"
                    variant={choice.id === lift ? "primary" : "secondary"}
                    aria-pressed={choice.id === lift}
                    onClick={() => setLift(choice.id)}
                  >
                    {choice.label}
                  </StudioButton>
                ))}
              </div>
            </fieldset>
            {played.length > 0 && (
              <StudioButton size="sm" variant="ghost" onClick={() => setPlayed([])}>
                {"Clear " + played.length + " played"}
              </StudioButton>
            )}
          </div>

          <p className="text-[13px] text-hv-mut2">{countLine(analysed, tracks.length)}</p>

          {suggestions.length === 0 ? (
            <Panel className="p-6 text-hv-mut">
              Every other track is marked played. Clear the list to start again.
            </Panel>
          ) : (
            <ol className="flex flex-col gap-2.5">
              {suggestions.map((suggestion, index) => (
                <li key={suggestion.candidate.id}>
                  <Panel className="flex flex-wrap items-center gap-4 px-5 py-4">
                    <Mono size="lg" className="text-hv-mut">
                      {place(index)}
                    </Mono>
                    <div className="min-w-0 flex-1">
                      <p className="text-[15px] font-medium">{suggestion.candidate.name}</p>
                      <p className="text-[13px] text-hv-mut">{suggestion.reasons.join(" · ")}</p>
                    </div>
                    <Mono size="md">{camelotCode(suggestion.candidate.key) ?? "—"}</Mono>
                    <Mono
                      size="md"
                      className="w-10 text-right"
                      title="Relative fit within this list"
                      style={{ color: suggestion.score >= STRONG_SCORE ? "var(--hv-green)" : "var(--hv-mut)" }}
                    >
                      {suggestion.score}
                    </Mono>
                    <StudioButton size="sm" variant="secondary" onClick={() => playedIt(suggestion.candidate.id)}>
                      Played it
                    </StudioButton>
                  </Panel>
                </li>
              ))}
            </ol>
          )}
        </>
      )}
    </div>
  );
}
