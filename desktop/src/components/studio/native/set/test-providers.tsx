/**
 * Test stand-ins for the two providers the planning screens sit in, over a
 * fake back end on the stub bridge. The workspace stand-in keeps the parts of
 * the real provider the screens depend on: `update` takes effect at once for a
 * flush that follows it, a flush stores only what differs from the last store
 * and names the revision that store left, and a restore replaces the project
 * from outside the screen.
 */
import { useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import { workspace } from "../../../../lib/studio/native/client";
import { NativeContext, type WorkspaceContext } from "../../../../lib/studio/native/context";
import { projectKey } from "../../../../lib/studio/native/project-key";
import { NativeServiceContext } from "../../../../lib/studio/native/service-context";
import type { Analysis, NativeTrack, Project, SavedProject, SetItem } from "../../../../lib/studio/native/types";
import { invoke } from "../../../../lib/studio/runtime";
import { installStubBridge, type RecordedCall } from "../../../../test/bridge";

export const CONFLICT = "Project changed since this edit. Reload before saving to avoid overwriting it.";

export function trackId(n: number): string {
  return n.toString(16).padStart(64, "0");
}

export interface TrackOptions {
  name?: string;
  analysed?: boolean;
  durationSec?: number;
  bpm?: number | null;
  key?: Analysis["key"];
  rms?: number;
}

/** A library row; analysed unless told otherwise. */
export function track(n: number, options: TrackOptions = {}): NativeTrack {
  const analysis: Analysis | null =
    options.analysed === false
      ? null
      : {
          schemaVersion: 1,
          durationSec: options.durationSec ?? 60,
          sampleRate: 48000,
          channels: 2,
          bpm: options.bpm === undefined ? 120 : options.bpm,
          bpmConfidence: 0.9,
          key: options.key === undefined ? "A minor" : options.key,
          keyConfidence: 0.8,
          beatOffsetSec: 0,
          peak: 0.9,
          rms: options.rms ?? 0.2,
          corrected: false,
        };
  return {
    id: trackId(n),
    name: options.name ?? `Track ${String(n).padStart(3, "0")}`,
    source: "Crates",
    relativePath: `crates/track-${n}.wav`,
    analysis,
    error: null,
  };
}

export function item(n: number, startSec: number, durationSec: number, extra: Partial<SetItem> = {}): SetItem {
  return { trackId: trackId(n), startSec, durationSec, locked: false, reason: `Pick ${n}`, ...extra };
}

export function project(items: SetItem[] = [], brief = "A 3 minute set."): Project {
  return { schemaVersion: 1, name: "Friday warm-up", brief, items };
}

export type Handler = (call: RecordedCall) => unknown;

function routeOf(call: RecordedCall): string {
  const request = call.args.request as { operation?: string } | undefined;
  return request?.operation === undefined ? call.name : call.name + ":" + request.operation;
}

/**
 * A back end answering by route ("studio_workspace:library", "studio_save_set_list"):
 * the library pages of `tracks`, track records, saves with revision checks
 * starting after `revision`, and whatever handlers the test sets.
 */
export function installBackend(options: { tracks?: NativeTrack[]; revision?: number } = {}) {
  const state = { tracks: options.tracks ?? [], newest: options.revision ?? 0 };
  const routes: Record<string, Handler> = {
    "studio_workspace:library": (call) => {
      const { offset, limit } = call.args.request as { offset: number; limit: number };
      return { tracks: state.tracks.slice(offset, offset + limit), total: state.tracks.length };
    },
    "studio_workspace:track": (call) => {
      const { id } = call.args.request as { id: string };
      const found = state.tracks.find((t) => t.id === id);
      if (!found) throw "Local project database unavailable. Check disk space and restart; recovery history is preserved.";
      return { ...found, analysis: found.analysis && { ...found.analysis, waveform: [0.1], sourceHash: "ab" } };
    },
    "studio_workspace:save": (call) => {
      const { expected, project } = call.args.request as { expected: number; project: Project };
      if (expected !== state.newest) throw CONFLICT;
      state.newest = expected + 1;
      return { revision: state.newest, project: structuredClone(project) };
    },
    studio_save_set_list: () => true,
  };
  const stub = installStubBridge((call) => {
    const handler = routes[routeOf(call)];
    if (handler === undefined) throw `unexpected command ${routeOf(call)}`;
    return handler(call);
  });
  return {
    ...stub,
    state,
    on(route: string, handler: Handler) {
      routes[route] = handler;
    },
    callsOf: (route: string) => stub.calls.filter((call) => routeOf(call) === route),
    requestsOf: (route: string) =>
      stub.calls.filter((call) => routeOf(call) === route).map((call) => call.args.request as Record<string, unknown>),
  };
}

export type Backend = ReturnType<typeof installBackend>;

/** What a test can do to the workspace from outside the screen. */
export interface WorkspaceControls {
  /** The working project as the provider holds it. */
  current(): Project | null;
  revision(): number;
  /** Every project handed to `update`, in order. */
  updates: Project[];
  /** A restore from recovery history: stored as the next revision and made current. */
  restore(project: Project, backend: Backend): void;
  refreshLibrary(): void;
}

interface TestWorkspaceProps {
  initial: Project | null;
  revision: number;
  controls: (controls: WorkspaceControls) => void;
  children?: ReactNode;
}

export function TestWorkspace({ initial, revision: initialRevision, controls, children }: TestWorkspaceProps) {
  const [working, setWorking] = useState<Project | null>(initial);
  const [revision, setRevision] = useState(initialRevision);
  const [libraryVersion, setLibraryVersion] = useState(0);
  const latest = useRef(initial);
  const expected = useRef(initialRevision);
  const savedKey = useRef(projectKey(initial));
  const updates = useRef<Project[]>([]);
  const chain = useRef<Promise<unknown>>(Promise.resolve());

  const update = useCallback((p: Project) => {
    latest.current = p;
    updates.current.push(p);
    setWorking(p);
  }, []);

  const flush = useCallback((): Promise<SavedProject> => {
    const step = chain.current.then(async (): Promise<SavedProject> => {
      const p = latest.current;
      if (p === null) throw new Error("Wait for the project to finish opening.");
      if (projectKey(p) === savedKey.current) return { revision: expected.current, project: p };
      const answer = await workspace.save(expected.current, p);
      expected.current = answer.revision;
      savedKey.current = projectKey(answer.project);
      setRevision(answer.revision);
      return answer;
    });
    chain.current = step.catch(() => undefined);
    return step;
  }, []);

  const refreshLibrary = useCallback(() => setLibraryVersion((v) => v + 1), []);

  controls({
    current: () => latest.current,
    revision: () => expected.current,
    updates: updates.current,
    restore(p, backend) {
      backend.state.newest += 1;
      expected.current = backend.state.newest;
      savedKey.current = projectKey(p);
      latest.current = p;
      setWorking(p);
      setRevision(backend.state.newest);
    },
    refreshLibrary,
  });

  const value = useMemo<WorkspaceContext>(
    () => ({ project: working, update, revision, libraryVersion, refreshLibrary, flush }),
    [working, update, revision, libraryVersion, refreshLibrary, flush],
  );
  return <NativeContext.Provider value={value}>{children}</NativeContext.Provider>;
}

/** The service provider's door: `busy` while a call is out, the command sent through the bridge. */
export function TestService({ children }: { children?: ReactNode }) {
  const [inFlight, setInFlight] = useState(0);
  const plan = useCallback((request: unknown) => {
    setInFlight((n) => n + 1);
    return invoke<unknown>("studio_service", { request: { operation: "plan", input: request } }).finally(() =>
      setInFlight((n) => n - 1),
    );
  }, []);
  const refine = useCallback(() => Promise.reject("unused"), []);
  const value = useMemo(() => ({ busy: inFlight > 0, plan, refine }), [inFlight, plan, refine]);
  return <NativeServiceContext.Provider value={value}>{children}</NativeServiceContext.Provider>;
}
