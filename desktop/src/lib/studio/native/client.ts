/**
 * The typed client over `invoke`. Each wrapper sends exactly the
 * argument object of its row and completes with the answer, or fails with the
 * back end's text unchanged: nothing is caught, wrapped, translated, cached or
 * retried here.
 */
import { invoke } from "../runtime";
import type {
  Analysis,
  AudioRequest,
  AudioStatus,
  HistoryEntry,
  ImportProgress,
  ImportResult,
  KeyName,
  LibraryPage,
  NativeTrack,
  OutputDevice,
  Project,
  SavedProject,
  TrackId,
} from "./types";

export type * from "./types";
export { LANE_LABELS } from "./types";

const nothing = (): void => undefined;

export const workspace = {
  load: (): Promise<SavedProject> => invoke<SavedProject>("studio_workspace", { request: { operation: "load" } }),

  save: (expected: number, project: Project): Promise<SavedProject> =>
    invoke<SavedProject>("studio_workspace", { request: { operation: "save", expected, project } }),

  library: (query = "", offset = 0, limit = 100): Promise<LibraryPage> =>
    invoke<LibraryPage>("studio_workspace", { request: { operation: "library", query, offset, limit } }),

  track: (id: TrackId): Promise<NativeTrack> =>
    invoke<NativeTrack>("studio_workspace", { request: { operation: "track", id } }),

  import: (): Promise<ImportResult> => invoke<ImportResult>("studio_import", {}),

  relink: (id: TrackId): Promise<boolean> => invoke<boolean>("studio_relink", { id }),

  cancelImport: (): Promise<void> =>
    invoke<null>("studio_workspace", { request: { operation: "cancelImport" } }).then(nothing),

  importStatus: (): Promise<ImportProgress> =>
    invoke<ImportProgress>("studio_workspace", { request: { operation: "importStatus" } }),

  history: (): Promise<HistoryEntry[]> =>
    invoke<HistoryEntry[]>("studio_workspace", { request: { operation: "history" } }),

  restore: (revision: number, expected: number): Promise<SavedProject> =>
    invoke<SavedProject>("studio_workspace", { request: { operation: "restore", revision, expected } }),

  analyze: (id: TrackId): Promise<Analysis> =>
    invoke<Analysis>("studio_analysis", { request: { operation: "analyze", id } }),

  cancelAnalysis: (): Promise<void> =>
    invoke<null>("studio_analysis", { request: { operation: "cancel" } }).then(nothing),

  correct: (id: TrackId, bpm: number, key: KeyName | null, beatOffsetSec: number): Promise<Analysis> =>
    invoke<Analysis>("studio_analysis", {
      request: { operation: "correct", id, bpm, key, beat_offset_sec: beatOffsetSec },
    }),
} as const;

export const audio = {
  status: (): Promise<AudioStatus> => invoke<AudioStatus>("studio_audio", { request: { operation: "status" } }),

  devices: (): Promise<OutputDevice[]> =>
    invoke<OutputDevice[]>("studio_audio", { request: { operation: "devices" } }),

  /** Sends the caller's record unchanged as `request`; it carries its own "operation". */
  command: (request: AudioRequest): Promise<void> => invoke<null>("studio_audio", { request }).then(nothing),
} as const;

/** The text shown for a failure that is neither a text nor an error object. */
export const FALLBACK_MESSAGE = "The operation could not be completed.";

/**
 * The text that a screen shows for a failure: a text unchanged; the message of
 * an error object; anything else the fallback sentence.
 */
export function message(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (
    typeof failure === "object" &&
    failure !== null &&
    Object.prototype.toString.call(failure) === "[object Error]" &&
    typeof (failure as { message?: unknown }).message === "string"
  ) {
    return (failure as { message: string }).message;
  }
  return FALLBACK_MESSAGE;
}
