import { useEffect, useMemo, useRef, useState, type ChangeEvent } from "react";
import { BRIEF_PRESETS } from "../../../content/studio/fixtures";
import { parseBrief, type BriefConstraints } from "../../../lib/studio/brief/parse";
import { MAX_BRIEF_CHARS, readHostedAnswer } from "../../../lib/studio/brief/refine";
import { useOptionalNativeWorkspace } from "../../../lib/studio/native/context";
import { useNativeService } from "../../../lib/studio/native/service-context";
import { decimal } from "../../../lib/studio/number-text";
import { storageLabel } from "../../../lib/studio/runtime";
import { Link } from "../../../shims/link";
import { useStudio } from "../shell/studio-state";
import { StudioButton } from "../ui/button";
import { Mono } from "../ui/mono";
import { Panel } from "../ui/panel";

export const BRIEF_UNREADABLE = "The brief could not be read.";
export const MODEL_NOTE = "Read by the hosted model, merged over your stated values.";

interface HeldReading {
  forBrief: string;
  constraints: BriefConstraints;
  note: string;
}

/** Cuts a text to the limit without leaving half of a surrogate pair at the end. */
export function cutToLimit(text: string): string {
  if (text.length <= MAX_BRIEF_CHARS) return text;
  const cut = text.slice(0, MAX_BRIEF_CHARS);
  const last = cut.charCodeAt(cut.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

function failureText(failure: unknown): string {
  if (typeof failure === "string" && failure !== "") return failure;
  if (failure instanceof Error && failure.message !== "") return failure.message;
  return BRIEF_UNREADABLE;
}

const NOT_STATED = "Not stated";

function tiles(shown: BriefConstraints): [string, string][] {
  return [
    ["Length", shown.totalSec === null ? NOT_STATED : decimal(shown.totalSec / 60) + " minutes"],
    [
      "Tempo",
      shown.bpmRange === null ? NOT_STATED : decimal(shown.bpmRange[0]) + "–" + decimal(shown.bpmRange[1]) + " BPM",
    ],
    ["Energy ceiling", shown.energyCeiling === null ? NOT_STATED : decimal(shown.energyCeiling) + " / 10"],
    [
      "Longest single record",
      shown.maxOriginalPlaySec === null ? NOT_STATED : decimal(shown.maxOriginalPlaySec) + " seconds",
    ],
    ["Vocals", shown.vocals],
  ];
}

/** Step 02: the DJ describes the night and sees what the rules read out of it. */
export function BriefScreen() {
  const { brief, setBrief, expert } = useStudio();
  const { refine } = useNativeService();
  // An edit made before the project has loaded could never be saved: the load
  // replaces the brief, and with no working project there is nothing to store it in.
  const editable = useOptionalNativeWorkspace()?.project != null;

  const [held, setHeld] = useState<HeldReading | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const shownHere = useRef(true);
  useEffect(() => {
    shownHere.current = true;
    return () => {
      shownHere.current = false;
    };
  }, []);

  const local = useMemo(() => parseBrief(brief), [brief]);
  const heldShown = held !== null && held.forBrief === brief;
  const shown = heldShown ? held.constraints : local;
  const modelUsed = shown.refinedBy === "rules+model";
  const worthAsking = local.totalSec === null || local.unparsed.length > 0;

  const readTheRest = () => {
    const sent = brief;
    setBusy(true);
    setError(null);
    let pending: Promise<unknown>;
    try {
      pending = refine({ brief: sent });
    } catch (failure) {
      pending = Promise.reject(failure);
    }
    pending
      .then(
        (answer) => {
          if (!shownHere.current) return;
          const reading = readHostedAnswer(answer);
          if (reading === null) {
            setError(BRIEF_UNREADABLE);
            return;
          }
          setHeld({
            forBrief: sent,
            constraints: reading.constraints,
            note: reading.refined ? MODEL_NOTE : reading.reason,
          });
        },
        (failure) => {
          if (shownHere.current) setError(failureText(failure));
        },
      )
      .finally(() => {
        if (shownHere.current) setBusy(false);
      });
  };

  const onType = (event: ChangeEvent<HTMLTextAreaElement>) => {
    if (editable) setBrief(cutToLimit(event.target.value));
  };

  const notes =
    (heldShown ? held.note + " " : "") +
    "Editing a brief does not build anything on its own — the Set step does that. " +
    "Your brief is saved " +
    storageLabel() +
    ".";

  return (
    <div className="mx-auto w-full max-w-[860px]">
      <h1 className="mb-1.5 text-[28px] font-medium tracking-[-0.025em]">Describe the night</h1>
      <p className="mb-6 text-[15px] leading-[1.55] text-hv-mut">
        How long, what feel, where the peaks land. Everything it reads out of your sentence appears below and updates
        as you type.
      </p>

      <div className="mb-4 overflow-hidden rounded-[14px] border border-hv-line2 bg-hv-panel">
        <label htmlFor="brief" className="sr-only">
          Describe the set you want
        </label>
        <textarea
          id="brief"
          rows={7}
          value={brief}
          onChange={onType}
          maxLength={MAX_BRIEF_CHARS}
          readOnly={!editable}
          className="block w-full resize-y bg-transparent p-5 text-[16px] leading-[1.6] text-hv-ink"
        />
        <div className="flex flex-wrap items-center justify-between gap-3 border-t border-hv-line px-4 py-3">
          <Mono size="md" className="text-hv-mut2" data-testid="brief-counter">
            {(modelUsed ? "Rules + model" : "Local rules") + " · " + brief.length + " / " + MAX_BRIEF_CHARS}
          </Mono>
          <div className="flex flex-wrap items-center gap-2">
            {worthAsking && (
              <StudioButton variant="secondary" size="md" disabled={busy || brief === ""} onClick={readTheRest}>
                {busy ? "Reading…" : "Read the rest with AI"}
              </StudioButton>
            )}
            <Link
              href="/studio/set"
              className="inline-flex items-center rounded-[12px] border border-hv-line2 px-4 py-2 text-[13.5px] leading-[1.5] transition-colors hover:bg-hv-hover"
            >
              Build the set
            </Link>
          </div>
        </div>
      </div>

      {error !== null && (
        <p role="alert" className="mb-4 text-[13px] text-hv-amber-ink">
          {error}
        </p>
      )}

      <p className="mb-6 text-[13px] leading-[1.5] text-hv-mut2">{notes}</p>

      <Panel className="mb-6 p-[22px]">
        <h2 className="mb-2 text-[18px] font-medium">What it read</h2>
        <p className="mb-4 text-[13px] text-hv-mut2">
          Change the sentence above to change these. Anything you did not say stays unstated.
        </p>
        <dl className="grid grid-cols-[repeat(auto-fit,minmax(190px,1fr))] gap-2">
          {tiles(shown).map(([label, value]) => (
            <div key={label} className="rounded-[9px] border border-hv-line bg-hv-panel2 px-4 py-3.5">
              <dt className="mb-1.5 text-[12px] text-hv-mut2">{label}</dt>
              <dd className="font-hv-mono text-[14px]">{value}</dd>
            </div>
          ))}
        </dl>

        {shown.warnings.length > 0 && (
          <ul className="mt-4 flex list-disc flex-col gap-2 pl-5 text-[13px] text-hv-amber-ink">
            {shown.warnings.map((warning, index) => (
              <li key={index}>{warning.message}</li>
            ))}
          </ul>
        )}

        {shown.controlPoints.length > 0 && (
          <div className="mt-5">
            <h3 className="mb-2 text-[14px] font-medium">The arc</h3>
            <p className="mb-2 text-[13px] text-hv-mut2">
              Energy is an estimate from your own words, capped by any ceiling you set.
            </p>
            <ol className="flex list-none flex-col gap-2 text-[13px] text-hv-mut">
              {shown.controlPoints.map((point, index) => (
                <li key={index}>
                  {decimal(point.atSec / 60) +
                    " min · " +
                    point.kind +
                    " · energy " +
                    decimal(point.energy) +
                    "/10 — “" +
                    point.source +
                    "”"}
                </li>
              ))}
            </ol>
          </div>
        )}

        {expert && (
          <div className="mt-5 flex flex-col gap-1 text-[13px] text-hv-mut2">
            <p>
              {"Read by: " +
                (modelUsed ? "local rules, then the hosted model for the gaps" : "local rules only — no model was called") +
                "."}
            </p>
            <p>{"Unread language: " + (shown.unparsed.length > 0 ? shown.unparsed.join(" · ") : "None.")}</p>
            <p className="mt-2">
              Stems, mashups and generated audio are not in this release; asking for them in a brief changes nothing.
            </p>
          </div>
        )}
      </Panel>

      <h2 className="mb-3 text-[16px] font-medium">Start from an occasion</h2>
      <ul className="grid grid-cols-[repeat(auto-fit,minmax(250px,1fr))] gap-2.5">
        {BRIEF_PRESETS.map((preset) => (
          <li key={preset.tag} className="flex">
            <button
              type="button"
              disabled={!editable}
              onClick={() => setBrief(preset.text)}
              className="w-full cursor-pointer rounded-[12px] border border-hv-line bg-hv-panel p-4 text-left transition-colors hover:bg-hv-hover disabled:cursor-default disabled:opacity-50"
            >
              <span className="mb-1.5 block text-[14.5px] font-medium">{preset.name}</span>
              <span className="block text-[13px] leading-[1.45] text-hv-mut">{preset.text}</span>
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
