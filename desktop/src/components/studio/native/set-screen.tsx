import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { parseBrief } from "../../../lib/studio/brief/parse";
import { message } from "../../../lib/studio/native/client";
import { useNativeWorkspace } from "../../../lib/studio/native/context";
import { projectKey } from "../../../lib/studio/native/project-key";
import { useNativeService } from "../../../lib/studio/native/service-context";
import type { NativeTrack, Project, SetItem } from "../../../lib/studio/native/types";
import { planningCatalog } from "../../../lib/studio/planning/catalog";
import { offlinePlan, validateProposal, type Proposal } from "../../../lib/studio/planning/plan";
import { storageLabel } from "../../../lib/studio/runtime";
import { saveSetList } from "../../../lib/studio/save-text";
import { setListCsv, setListFilename } from "../../../lib/studio/set-list";
import { StudioButton } from "../ui/button";
import { catalogOf, distinctTrackIds, namesOf, withLockFlipped } from "./set/derive";
import { EMPTY_HISTORY, recordEdit, stepBack, stepForward, type EditHistory } from "./set/edit-history";
import { ProposalReview } from "./set/proposal-review";
import { Timeline } from "./set/timeline";
import { fetchTrackRecords } from "./set/track-records";
import { listWholeLibrary } from "./whole-library";

export const BRIEF_OR_SET_CHANGED = "The brief or set changed. Generate a fresh proposal.";
export const PROPOSAL_STALE = "This proposal is stale. Generate a fresh proposal.";
export const CONSENT_REQUIRED =
  "Approve sharing your brief, current set and planning metadata before requesting an AI proposal.";
export const SET_LIST_SAVED = "Set list saved.";
export const EXPORT_CANCELLED = "Export cancelled.";

export const INSTRUCTION_LIMIT = 2000;

const NO_ITEMS: readonly SetItem[] = Object.freeze([]);

/** A proposal together with the key of the saved project it was made from. */
interface HeldProposal {
  proposal: Proposal;
  source: string;
}

/** The member `proposal` of the hosted answer; anything else is left for the check to refuse. */
function proposalOf(answer: unknown): unknown {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) return undefined;
  return Object.prototype.hasOwnProperty.call(answer, "proposal")
    ? (answer as { proposal: unknown }).proposal
    : undefined;
}

/** Step 03: the saved brief becomes a timeline, one reviewed proposal at a time. */
export function NativeSetScreen() {
  const { project, update, revision, libraryVersion, flush } = useNativeWorkspace();
  const service = useNativeService();

  const [tracks, setTracks] = useState<NativeTrack[]>([]);
  const [instruction, setInstruction] = useState("");
  const [consent, setConsent] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [proposal, setProposal] = useState<HeldProposal | null>(null);
  const [history, setHistory] = useState<EditHistory>(EMPTY_HISTORY);
  const [exportStatus, setExportStatus] = useState("");

  const catalog = useMemo(() => catalogOf(tracks), [tracks]);
  const names = useMemo(() => namesOf(tracks), [tracks]);
  const key = useMemo(() => projectKey(project), [project]);

  // Read after a wait: a slow hosted request must compare with the project of
  // the moment its answer arrives, not of the moment it was sent.
  const currentKey = useRef(key);
  currentKey.current = key;

  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  // The key of the project this screen last handed to the provider. Any other
  // change of the project (a restore from recovery history, the load) came
  // from outside: the history no longer leads back from it, and an undo would
  // silently revert the restore.
  const handedKey = useRef(key);
  useEffect(() => {
    if (key !== handedKey.current) setHistory(EMPTY_HISTORY);
    handedKey.current = key;
  }, [key]);

  useEffect(() => {
    let current = true;
    listWholeLibrary(() => current).then(
      (listed) => {
        if (current && listed !== null) setTracks(listed);
      },
      (failure) => {
        if (current) setError(message(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [libraryVersion]);

  const handOver = (next: Project) => {
    handedKey.current = projectKey(next);
    update(next);
    setProposal(null);
  };

  const edit = (current: Project, next: Project) => {
    setHistory((h) => recordEdit(h, current));
    handOver(next);
    setError(null);
  };

  const undo = () => {
    const step = project === null ? null : stepBack(history, project);
    if (step === null) return;
    setHistory(step.history);
    handOver(step.project);
  };

  const redo = () => {
    const step = project === null ? null : stepForward(history, project);
    if (step === null) return;
    setHistory(step.history);
    handOver(step.project);
  };

  const toggleLock = (index: number) => {
    if (project === null || busy) return;
    edit(project, withLockFlipped(project, index));
  };

  const propose = async (hosted: boolean) => {
    if (project === null || busy) return;
    setBusy(true);
    setError(null);
    setProposal(null);
    try {
      if (hosted && !consent) throw new Error(CONSENT_REQUIRED);
      const saved = await flush();
      const source = projectKey(saved.project);
      const constraints = parseBrief(saved.project.brief);
      let made: Proposal;
      if (hosted) {
        const sent = planningCatalog(catalog, saved.project.items, constraints);
        const answer = await service.plan({
          schemaVersion: 1,
          revision: saved.revision,
          brief: saved.project.brief,
          instruction,
          totalSec: constraints.totalSec,
          catalog: sent,
          current: saved.project.items,
        });
        made = validateProposal(
          proposalOf(answer),
          saved.revision,
          sent,
          saved.project.items,
          constraints.totalSec ?? 0,
          constraints,
        );
      } else {
        made = offlinePlan(catalog, constraints, saved.revision, saved.project.items);
      }
      if (!shown.current) return;
      if (currentKey.current !== source) throw new Error(BRIEF_OR_SET_CHANGED);
      setProposal({ proposal: made, source });
    } catch (failure) {
      if (shown.current) setError(message(failure));
    } finally {
      if (shown.current) setBusy(false);
    }
  };

  const apply = async () => {
    if (project === null || proposal === null || busy) return;
    setBusy(true);
    setError(null);
    try {
      if (key !== proposal.source) throw new Error(PROPOSAL_STALE);
      const constraints = parseBrief(project.brief);
      const checked = validateProposal(
        proposal.proposal,
        revision,
        catalog,
        project.items,
        constraints.totalSec ?? 0,
        constraints,
      );
      edit(project, { ...project, items: checked.items });
      await flush();
    } catch (failure) {
      if (shown.current) setError(message(failure));
    } finally {
      if (shown.current) setBusy(false);
    }
  };

  const exportSetList = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    setExportStatus("");
    try {
      const saved = await flush();
      const records = await fetchTrackRecords(distinctTrackIds(saved.project.items));
      // A save dialog must not open over a step the user has moved on to.
      if (!shown.current) return;
      const written = await saveSetList(setListCsv(saved.project, records), setListFilename(saved.project.name));
      if (shown.current) setExportStatus(written ? SET_LIST_SAVED : EXPORT_CANCELLED);
    } catch (failure) {
      if (shown.current) setError(message(failure));
    } finally {
      if (shown.current) setBusy(false);
    }
  };

  // Stable handlers for the memoised sections; each call runs the handler of the latest render.
  const handlers = useRef({ toggleLock, apply, reject: () => setProposal(null) });
  handlers.current = { toggleLock, apply, reject: () => setProposal(null) };
  const onToggleLock = useCallback((index: number) => handlers.current.toggleLock(index), []);
  const onApply = useCallback(() => void handlers.current.apply(), []);
  const onReject = useCallback(() => handlers.current.reject(), []);

  const noProject = project === null;
  const hasItems = project !== null && project.items.length > 0;
  const noCatalog = catalog.length === 0;

  let exportLine = "Your latest changes are saved before export.";
  if (exportStatus !== "") exportLine = exportStatus;
  else if (!hasItems) exportLine = "Apply a proposal to export your set list.";

  return (
    <div className="mx-auto flex w-full max-w-[1100px] flex-col gap-6">
      <header>
        <h1 className="text-[28px] font-medium">Your set</h1>
        <p className="mt-2 text-hv-mut">
          Build a reviewable sequence from your analyzed music and saved brief. The local fallback uses measured tempo
          and source duration. Every proposal needs your review before it changes the saved set.
        </p>
      </header>

      {error !== null && (
        <p role="alert" className="text-hv-amber-ink">
          {error}
        </p>
      )}

      <p className="text-hv-mut2">
        {catalog.length.toLocaleString()} analyzed tracks available · saved revision {revision}
      </p>

      <section aria-label="Hosted AI planning" className="flex flex-col gap-4 rounded-[14px] border border-hv-line p-5">
        <label className="flex flex-col gap-2">
          <span>Request a revision</span>
          <textarea
            value={instruction}
            maxLength={INSTRUCTION_LIMIT}
            rows={3}
            placeholder="For example: build steadily into the final ten minutes. Keep my locked selections."
            onChange={(event) => setInstruction(event.target.value)}
            className="rounded-[10px] border border-hv-line2 bg-hv-bg px-3 py-2 text-hv-ink"
          />
        </label>
        <label className="flex items-start gap-3 text-[13.5px] text-hv-mut">
          <input
            type="checkbox"
            checked={consent}
            onChange={(event) => setConsent(event.target.checked)}
            className="mt-1"
          />
          <span>
            {"Allow this request to send my brief, revision request, current set, and up to 200 tracks\u2019 opaque IDs, duration, tempo, key and loudness to the hosted AI service. Audio files, filenames and paths stay " +
              storageLabel() +
              ". Avoid personal information in the brief."}
          </span>
        </label>
        <div>
          <StudioButton
            disabled={noProject || busy || service.busy || !consent || noCatalog}
            onClick={() => void propose(true)}
          >
            Request AI proposal
          </StudioButton>
        </div>
      </section>

      <div className="flex flex-wrap gap-3">
        <StudioButton disabled={noProject || busy || noCatalog} onClick={() => void propose(false)}>
          Propose local fallback
        </StudioButton>
        <StudioButton variant="secondary" disabled={noProject || history.undo.length === 0 || busy} onClick={undo}>
          Undo set edit
        </StudioButton>
        <StudioButton variant="secondary" disabled={noProject || history.redo.length === 0 || busy} onClick={redo}>
          Redo set edit
        </StudioButton>
      </div>

      {proposal !== null && (
        <ProposalReview
          proposal={proposal.proposal}
          names={names}
          busy={busy}
          onApply={onApply}
          onReject={onReject}
        />
      )}

      <section aria-label="Portable set list" className="rounded-[14px] border border-hv-line bg-hv-panel p-5">
        <h2 className="text-xl font-medium">Take your set list with you</h2>
        <p className="mt-2 text-hv-mut">
          Save a CSV of the applied timeline with track names, elapsed timings, BPM, key and selection notes. Open it in
          a spreadsheet to share or print. Audio files and your brief stay here.
        </p>
        <div className="mt-4 flex flex-wrap items-center gap-3">
          <StudioButton variant="secondary" disabled={busy || !hasItems} onClick={() => void exportSetList()}>
            Export set list (.csv)
          </StudioButton>
          <p role="status" className="text-[13px] text-hv-mut2">
            {exportLine}
          </p>
        </div>
      </section>

      <Timeline items={project?.items ?? NO_ITEMS} names={names} busy={busy} onToggleLock={onToggleLock} />

      <p className="text-[13px] text-hv-mut2">
        Export renders this saved sequence. Play gives you the decks and lanes to perform it by hand — the timeline does
        not play itself. Recovery history keeps saved revisions across restarts.
      </p>
    </div>
  );
}
