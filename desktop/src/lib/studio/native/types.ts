/**
 * Page-side record types: the shapes that the page reads from the
 * back end's answers and sends in its requests, with the back end's JSON
 * member names. Nothing here is validated at run time.
 */

/** 64 lowercase hexadecimal characters, given by the back end. */
export type TrackId = string;

export type KeyPitch = "C" | "C#" | "D" | "D#" | "E" | "F" | "F#" | "G" | "G#" | "A" | "A#" | "B";
/** One of the 24 key names: a pitch, a blank, then "major" or "minor". */
export type KeyName = `${KeyPitch} ${"major" | "minor"}`;

/** One entry of a set. */
export interface SetItem {
  trackId: TrackId;
  startSec: number;
  durationSec: number;
  locked: boolean;
  reason: string;
}

/** The saved set; the page's own projects carry schemaVersion 1. */
export interface Project {
  schemaVersion: number;
  name: string;
  brief: string;
  items: SetItem[];
}

/** A stored project revision: the answer of load, save and restore. */
export interface SavedProject {
  revision: number;
  project: Project;
}

/** One stored revision in the history; `createdAt` is shown unchanged. */
export interface HistoryEntry {
  revision: number;
  createdAt: string;
}

/**
 * The measurements of a track, fourteen members. Rows of the
 * `library` operation lack `waveform` and `sourceHash`, so those two are
 * optional here; `workspace.track` answers them.
 */
export interface Analysis {
  schemaVersion: number;
  durationSec: number;
  sampleRate: number;
  channels: number;
  bpm: number | null;
  bpmConfidence: number;
  key: KeyName | null;
  keyConfidence: number;
  beatOffsetSec: number;
  peak: number;
  rms: number;
  waveform?: number[];
  sourceHash?: string;
  corrected: boolean;
}

/** A track of the library; `analysis` is null for an unanalysed track. */
export interface NativeTrack {
  id: TrackId;
  name: string;
  source: string;
  relativePath: string;
  analysis: Analysis | null;
  error: string | null;
}

/** One page of library rows in name order; `total` counts all matches. */
export interface LibraryPage {
  tracks: NativeTrack[];
  total: number;
}

/** `cancelled` is true only for a cancelled folder picker. */
export interface ImportResult {
  count: number;
  errors: string[];
  cancelled: boolean;
}

export interface ImportProgress {
  running: boolean;
  count: number;
}

/** One lane of the engine snapshot; trackId null means an empty lane. */
export interface LaneStatus {
  trackId: TrackId | null;
  positionSec: number;
  durationSec: number;
  playing: boolean;
  gain: number;
  cue: boolean;
  master: boolean;
  peak: number;
}

/** The engine snapshot; `voices` holds exactly six lanes in lane order. */
export interface AudioStatus {
  running: boolean;
  device: string | null;
  channels: number;
  sampleRate: number;
  bufferFrames: number;
  underrunFrames: number;
  deviceErrors: number;
  clippedFrames: number;
  voices: LaneStatus[];
  crossfader: number;
  masterPeak: number;
}

/** An output device; `id` is what `start` takes as `device`. */
export interface OutputDevice {
  id: number;
  name: string;
}

/** The export job; `message` is shown unchanged. */
export interface JobStatus {
  running: boolean;
  renderedFrames: number;
  totalFrames: number;
  message: string;
  completed: boolean;
}

/** The live recording; frames count at 48,000 per second. */
export interface RecordingStatus {
  active: boolean;
  frames: number;
  completed: boolean;
  message: string;
  recoveryFile: string | null;
}

/**
 * A hosted brief reading. `constraints` is the service's reading
 * in the form of `BriefConstraints`, handed on without a check of
 * its shape; name that type as the parameter where it is known.
 */
export interface RefineResult<C = unknown> {
  constraints: C;
  refined: boolean;
  reason: string;
}

/** Lane numbers: 0 and 1 the decks, 2 to 5 the clip lanes. */
export type LaneSlot = 0 | 1 | 2 | 3 | 4 | 5;

/** The requests of `studio_audio` other than status and devices. */
export type AudioRequest =
  | { operation: "start"; device: number }
  | { operation: "stop" }
  | { operation: "stopAll" }
  | { operation: "load"; slot: number; id: TrackId }
  | { operation: "unload"; slot: number }
  | { operation: "transport"; slot: number; playing: boolean }
  | { operation: "seek"; slot: number; seconds: number }
  | { operation: "gain"; slot: number; value: number }
  | { operation: "eq"; slot: number; low: number; mid: number; high: number }
  | { operation: "crossfader"; value: number }
  | { operation: "cue"; slot: number; enabled: boolean }
  | { operation: "master"; slot: number; enabled: boolean }
  | { operation: "loop"; slot: number; start: number | null; end: number | null }
  | { operation: "recordStart" }
  | { operation: "recordStop" };

/** Lane labels by slot. */
export const LANE_LABELS: readonly string[] = Object.freeze([
  "Deck A",
  "Deck B",
  "Clip 1",
  "Clip 2",
  "Clip 3",
  "Clip 4",
]);
