import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke, listen, storageLabel } from "../../../lib/studio/runtime";
import { message, workspace } from "../../../lib/studio/native/client";
import { NativeContext, type WorkspaceContext } from "../../../lib/studio/native/context";
import { projectKey } from "../../../lib/studio/native/project-key";
import type { HistoryEntry, Project, SavedProject } from "../../../lib/studio/native/types";
import { useStudio } from "../shell/studio-state";
import { StudioButton } from "../ui/button";

export const AUTOSAVE_DELAY_MS = 500;
export const EXIT_BLOCKED_EVENT = "studio-exit-blocked";

export const STATUS_OPENING = "Opening local project…";
export const STATUS_UNSAVED = "Unsaved changes";
export const STATUS_SAVING = "Saving…";
export const STATUS_NOT_SAVED = "Not saved — retry before quitting";
export const savedStatus = (): string => "Saved " + storageLabel();
export const restoredStatus = (): string => "Recovered and saved " + storageLabel();

export const WAIT_FOR_OPENING = "Wait for the project to finish opening.";
export const NO_RECOVERY_REVISIONS = "No recovery revisions are available.";

function withBrief(project: Project, brief: string): Project {
  return project.brief === brief ? project : { ...project, brief };
}

function sendUnsaved(dirty: boolean): Promise<unknown> {
  return invoke("studio_unsaved", { dirty });
}

/**
 * Owns the page's working copy of the project and keeps it stored: every
 * change is saved 500 ms after the last edit through one serial chain of
 * saves, each naming the revision the one before it left.
 *
 * The values the saves depend on (latest, the expected revision, the saved key,
 * the working project) live in refs and move together, at the moment they
 * change: a caller that edits and flushes in one go, or a save queued right
 * behind another, must see the new values, not the ones of the last render.
 */
export function NativeWorkspaceProvider({ children }: { children?: ReactNode }) {
  const { brief, setBrief } = useStudio();

  const [working, setWorking] = useState<Project | null>(null);
  const [shownRevision, setShownRevision] = useState(0);
  const [status, setStatus] = useState(STATUS_OPENING);
  const [error, setError] = useState<string | null>(null);
  const [recovering, setRecovering] = useState(false);
  const [history, setHistory] = useState<HistoryEntry[] | null>(null);
  const [libraryVersion, setLibraryVersion] = useState(0);

  const latest = useRef<Project | null>(null);
  const expected = useRef(0);
  const savedKey = useRef("");
  const chain = useRef<Promise<unknown>>(Promise.resolve());
  const autosave = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);
  // A restore that has stored a project makes a load answer still under way stale.
  const restored = useRef(false);

  const adopt = useCallback(
    (saved: SavedProject) => {
      expected.current = saved.revision;
      savedKey.current = projectKey(saved.project);
      latest.current = saved.project;
      setShownRevision(saved.revision);
      setWorking(saved.project);
      setBrief(saved.project.brief);
    },
    [setBrief],
  );

  const cancelAutosave = useCallback(() => {
    if (autosave.current !== null) {
      clearTimeout(autosave.current);
      autosave.current = null;
    }
  }, []);

  /** Runs a step once every earlier one has ended, whatever its outcome. */
  const enqueue = useCallback(<T,>(step: () => Promise<T>): Promise<T> => {
    const result = chain.current.then(step);
    chain.current = result.then(
      () => undefined,
      () => undefined,
    );
    return result;
  }, []);

  // Declared through a ref so the save step and the autosave can schedule each other.
  const scheduleRef = useRef<(project: () => Project | null) => void>(() => {});

  const persist = useCallback(
    (p: Project): Promise<SavedProject> =>
      enqueue(async () => {
        const settle = async (): Promise<void> => {
          const dirty = projectKey(latest.current) !== savedKey.current;
          await sendUnsaved(dirty);
          if (!mounted.current) return;
          setStatus(dirty ? STATUS_UNSAVED : savedStatus());
          // An edit that matched the stored content while this save ran scheduled
          // nothing; it must not wait for a next keystroke to be stored.
          if (dirty && autosave.current === null) scheduleRef.current(() => latest.current);
        };

        if (projectKey(p) === savedKey.current) {
          await settle();
          return { project: p, revision: expected.current };
        }

        setStatus(STATUS_SAVING);
        try {
          const answer = await workspace.save(expected.current, p);
          expected.current = answer.revision;
          savedKey.current = projectKey(answer.project);
          setShownRevision(answer.revision);
          setError(null);
          await settle();
          return answer;
        } catch (failure) {
          setError(message(failure));
          setStatus(STATUS_NOT_SAVED);
          throw failure;
        }
      }),
    [enqueue],
  );

  scheduleRef.current = (project) => {
    cancelAutosave();
    autosave.current = setTimeout(() => {
      autosave.current = null;
      const p = project();
      // The save step reports its own failure in the strip.
      if (p !== null) persist(p).catch(() => undefined);
    }, AUTOSAVE_DELAY_MS);
  };

  const flush = useCallback((): Promise<SavedProject> => {
    cancelAutosave();
    const p = latest.current;
    if (p === null) return Promise.reject(new Error(WAIT_FOR_OPENING));
    return persist(p);
  }, [cancelAutosave, persist]);

  const update = useCallback(
    (project: Project) => {
      latest.current = project;
      setWorking(project);
      setBrief(project.brief);
    },
    [setBrief],
  );

  const refreshLibrary = useCallback(() => setLibraryVersion((n) => n + 1), []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      cancelAutosave();
    };
  }, [cancelAutosave]);

  // The back end's refusal to quit or close.
  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | null = null;
    listen<unknown>(EXIT_BLOCKED_EVENT, ({ payload }) => setError(message(payload))).then(
      (off) => {
        if (gone) {
          try {
            off();
          } catch {
            // nothing to undo
          }
        } else unlisten = off;
      },
      () => undefined,
    );
    return () => {
      gone = true;
      try {
        unlisten?.();
      } catch {
        // nothing to undo
      }
    };
  }, []);

  // The load, once.
  useEffect(() => {
    let gone = false;
    workspace.load().then(
      (saved) => {
        if (gone || restored.current) return;
        adopt(saved);
        setStatus(savedStatus());
      },
      (failure) => {
        if (!gone) setError(message(failure));
      },
    );
    return () => {
      gone = true;
    };
  }, [adopt]);

  // The change watch: the back end's unsaved flag follows every change, and a
  // change away from what is stored is saved once edits pause.
  useEffect(() => {
    if (working === null) return;
    const next = withBrief(working, brief);
    latest.current = next;
    cancelAutosave();
    const dirty = projectKey(next) !== savedKey.current;
    sendUnsaved(dirty).catch((failure) => {
      if (mounted.current) setError(message(failure));
    });
    if (!dirty) return;
    setStatus(STATUS_UNSAVED);
    scheduleRef.current(() => next);
  }, [working, brief, cancelAutosave]);

  const restore = useCallback(
    async (revision: number) => {
      setRecovering(true);
      cancelAutosave();
      try {
        if (latest.current !== null) {
          await flush();
        }
        await enqueue(async () => {
          if (latest.current === null) {
            const entries = await workspace.history();
            const newest = entries[0];
            if (newest === undefined) throw new Error(NO_RECOVERY_REVISIONS);
            expected.current = newest.revision;
          }
          const saved = await workspace.restore(revision, expected.current);
          restored.current = true;
          adopt(saved);
        });
        if (!mounted.current) return;
        setHistory(null);
        setError(null);
        setStatus(restoredStatus());
      } catch (failure) {
        if (mounted.current) setError(message(failure));
      } finally {
        if (mounted.current) setRecovering(false);
      }
    },
    [adopt, cancelAutosave, enqueue, flush],
  );

  const openHistory = useCallback(() => {
    workspace.history().then(
      (entries) => {
        if (mounted.current) setHistory(entries);
      },
      (failure) => {
        if (mounted.current) setError(message(failure));
      },
    );
  }, []);

  const project = useMemo(() => (working === null ? null : withBrief(working, brief)), [working, brief]);
  const value = useMemo<WorkspaceContext>(
    () => ({ project, update, revision: shownRevision, libraryVersion, refreshLibrary, flush }),
    [project, update, shownRevision, libraryVersion, refreshLibrary, flush],
  );

  return (
    <NativeContext.Provider value={value}>
      <WorkspaceStrip
        status={status}
        revision={shownRevision}
        error={error}
        history={history}
        canSave={working !== null && !recovering}
        recovering={recovering}
        onSave={() => void flush().catch(() => undefined)}
        onHistory={openHistory}
        onCloseHistory={() => setHistory(null)}
        onRestore={(revision) => void restore(revision)}
      />
      <div className="flex flex-1 flex-col" inert={recovering}>
        {children}
      </div>
    </NativeContext.Provider>
  );
}

interface WorkspaceStripProps {
  status: string;
  revision: number;
  error: string | null;
  history: HistoryEntry[] | null;
  canSave: boolean;
  recovering: boolean;
  onSave: () => void;
  onHistory: () => void;
  onCloseHistory: () => void;
  onRestore: (revision: number) => void;
}

/** The bar between the header and the main region, visible on every step. */
function WorkspaceStrip({
  status,
  revision,
  error,
  history,
  canSave,
  recovering,
  onSave,
  onHistory,
  onCloseHistory,
  onRestore,
}: WorkspaceStripProps) {
  return (
    <div className="border-b border-hv-line bg-hv-panel px-6 py-3 text-sm" data-testid="workspace-strip">
      <div className="flex flex-wrap items-center gap-3">
        <span role="status">{status}</span>
        <span className="text-hv-mut2">Revision {revision}</span>
        <StudioButton variant="secondary" size="sm" disabled={!canSave} onClick={onSave}>
          Save now
        </StudioButton>
        <StudioButton variant="secondary" size="sm" disabled={recovering} onClick={onHistory}>
          Recovery history
        </StudioButton>
      </div>
      {error !== null && (
        <p role="alert" className="mt-2 text-hv-amber-ink">
          {error}
        </p>
      )}
      {history !== null && (
        <div className="mt-3 flex flex-wrap gap-2">
          <StudioButton variant="secondary" size="sm" onClick={onCloseHistory}>
            Close history
          </StudioButton>
          {history.map((entry) => (
            <StudioButton
              key={entry.revision}
              variant="secondary"
              size="sm"
              disabled={recovering}
              onClick={() => onRestore(entry.revision)}
            >
              {"Restore revision " + entry.revision + " · " + entry.createdAt}
            </StudioButton>
          ))}
        </div>
      )}
    </div>
  );
}
