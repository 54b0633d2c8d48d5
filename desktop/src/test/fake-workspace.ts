import type { HistoryEntry, Project, SavedProject } from "../lib/studio/native/types";
import { installStubBridge, type RecordedCall } from "./bridge";

export const CONFLICT = "Project changed since this edit. Reload before saving to avoid overwriting it.";
export const BUSY = "Another Studio service request is in progress.";

export const DEFAULT_PROJECT: Project = { schemaVersion: 1, name: "Untitled set", brief: "", items: [] };

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (failure: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// The back end writes members in its own order; the page must not care.
function reordered(project: Project): Project {
  return JSON.parse(
    JSON.stringify({
      items: project.items.map((i) => ({
        reason: i.reason,
        locked: i.locked,
        durationSec: i.durationSec,
        startSec: i.startSec,
        trackId: i.trackId,
      })),
      name: project.name,
      brief: project.brief,
      schemaVersion: project.schemaVersion,
    }),
  ) as Project;
}

function stamp(revision: number): string {
  return `2026-03-01T20:${String(revision).padStart(2, "0")}:07.250Z`;
}

/**
 * An in-memory project store behind a stub bridge, answering the workspace
 * operations the way the back end does (revision checks included), with
 * switches to hold or refuse calls.
 */
export function installFakeWorkspace(options: { revisions?: Project[] } = {}) {
  // revisions[n] is the document of revision n; revision 0 is the default project.
  const docs = new Map<number, Project>();
  let newest = 0;
  docs.set(0, DEFAULT_PROJECT);
  (options.revisions ?? []).forEach((p, i) => {
    docs.set(i + 1, p);
    newest = i + 1;
  });

  const state = {
    /** When set, load fails with this text. */
    loadFailure: null as string | null,
    /** When set, load answers only once this promise settles. */
    loadGate: null as Promise<void> | null,
    /** When set, every save fails with this text (after its checks). */
    refuseSave: null as string | null,
    /** When true, saves wait for `releaseSave`. */
    holdSaves: false,
    /** Scripted answers of `history`, used in order before the real list. */
    historyAnswers: [] as (HistoryEntry[] | string)[],
    unsavedFailure: null as string | null,
  };
  const heldSaves: Deferred<void>[] = [];

  const historyList = (): HistoryEntry[] =>
    [...docs.keys()]
      .filter((r) => r > 0)
      .sort((a, b) => b - a)
      .slice(0, 50)
      .map((revision) => ({ revision, createdAt: stamp(revision) }));

  const store = (expected: number, project: Project): SavedProject => {
    if (expected !== newest) throw CONFLICT;
    newest = expected + 1;
    docs.set(newest, structuredClone(project));
    return { revision: newest, project: reordered(project) };
  };

  const answer = async (call: RecordedCall): Promise<unknown> => {
    if (call.name === "studio_unsaved") {
      if (state.unsavedFailure !== null) throw state.unsavedFailure;
      return null;
    }
    if (call.name !== "studio_workspace") throw `unexpected command ${call.name}`;
    const request = call.args.request as Record<string, unknown>;
    switch (request.operation) {
      case "load": {
        // Read when asked, answered when the gate opens: a slow answer is a stale one.
        const failure = state.loadFailure;
        const read = { revision: newest, project: reordered(docs.get(newest)!) };
        if (state.loadGate) await state.loadGate;
        if (failure !== null) throw failure;
        return read;
      }
      case "save": {
        if (state.holdSaves) {
          const gate = deferred<void>();
          heldSaves.push(gate);
          await gate.promise;
        }
        if (state.refuseSave !== null) throw state.refuseSave;
        return store(request.expected as number, request.project as Project);
      }
      case "history": {
        const scripted = state.historyAnswers.shift();
        if (typeof scripted === "string") throw scripted;
        return scripted ?? historyList();
      }
      case "restore": {
        const doc = docs.get(request.revision as number);
        if (!doc) throw "Local project database unavailable. Check disk space and restart; recovery history is preserved.";
        return store(request.expected as number, doc);
      }
      default:
        throw `unexpected operation ${String(request.operation)}`;
    }
  };

  const stub = installStubBridge(answer);
  const ops = (operation: string) =>
    stub.calls.filter(
      (c) => c.name === "studio_workspace" && (c.args.request as { operation: string }).operation === operation,
    );

  return {
    ...stub,
    state,
    get newest() {
      return newest;
    },
    doc: (revision: number) => docs.get(revision),
    /** The `dirty` values sent with `studio_unsaved`, in order. */
    unsaved: () => stub.calls.filter((c) => c.name === "studio_unsaved").map((c) => c.args.dirty as boolean),
    saves: () => ops("save").map((c) => c.args.request as { expected: number; project: Project }),
    restores: () => ops("restore").map((c) => c.args.request as { revision: number; expected: number }),
    ops,
    /** Lets the oldest held save go on. */
    releaseSave() {
      const gate = heldSaves.shift();
      if (!gate) throw new Error("no save is held");
      gate.resolve();
    },
    heldSaveCount: () => heldSaves.length,
  };
}

export type FakeWorkspace = ReturnType<typeof installFakeWorkspace>;
