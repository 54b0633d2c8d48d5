/**
 * The set list as a CSV text for spreadsheets. Track names come from file names
 * and reasons from the planners, so every cell is treated as untrusted.
 */
import type { NativeTrack, Project } from "./native/types";

/** What the set list reads of a project. */
export type SetListProject = Pick<Project, "name" | "items">;

/** What the set list reads of a track record. */
export interface SetListTrack {
  id: NativeTrack["id"];
  name: NativeTrack["name"];
  analysis: { bpm: number | null; key: string | null } | null;
}

export const SET_LIST_HEADER: readonly string[] = Object.freeze([
  "Set",
  "Position",
  "Start (elapsed)",
  "End (elapsed)",
  "Duration",
  "Track",
  "BPM",
  "Key",
  "Locked",
  "Reason",
]);

export const UNAVAILABLE_TRACK = "Unavailable track";

const BYTE_ORDER_MARK = "\uFEFF";
const ROW_END = "\r\n";

function pad2(value: number): string {
  return String(value).padStart(2, "0");
}

/** Elapsed time as hh:mm:ss, seconds rounded to nearest (halves up), never below 0. */
export function setTime(seconds: number): string {
  const whole = Math.max(0, Math.round(seconds));
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  return `${pad2(hours)}:${pad2(minutes)}:${pad2(whole % 60)}`;
}

// White space (tab, LF, VT, FF, CR, space, the Unicode spaces, U+FEFF) and the
// C0 control characters, which a spreadsheet skips before reading a formula.
const SKIPPED = String.raw`\u0000-\u001F\u0020\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF`;
const FORMULA_START = new RegExp(`^[${SKIPPED}]*[=+@-]`);
// The same after a line break, which a reader that splits rows on quoted line
// breaks takes as the start of a new cell. CR and LF themselves are left to
// their own break.
const SKIPPED_IN_LINE = String.raw`\u0000-\u0009\u000B\u000C\u000E-\u001F\u0020\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF`;
const FORMULA_AFTER_BREAK = new RegExp(`(\\r\\n|\\r|\\n)(?=[${SKIPPED_IN_LINE}]*[=+@-])`, "g");

/** One CSV cell: formulas neutralised with an apostrophe, quotes doubled, the whole quoted. */
export function cell(value: string | number): string {
  let text = String(value);
  if (FORMULA_START.test(text)) text = `'${text}`;
  text = text.replace(FORMULA_AFTER_BREAK, "$1'");
  return `"${text.replaceAll('"', '""')}"`;
}

function row(cells: readonly (string | number)[]): string {
  return cells.map(cell).join(",") + ROW_END;
}

/** The whole set-list file text: byte order mark, header, one row per item, CR LF after every row. */
export function setListCsv(project: SetListProject, tracks: readonly SetListTrack[]): string {
  const byId = new Map<string, SetListTrack>();
  for (const track of tracks) if (!byId.has(track.id)) byId.set(track.id, track);

  let text = BYTE_ORDER_MARK + row(SET_LIST_HEADER);
  project.items.forEach((item, index) => {
    const track = byId.get(item.trackId);
    const analysis = track?.analysis ?? null;
    text += row([
      project.name,
      index + 1,
      setTime(item.startSec),
      setTime(item.startSec + item.durationSec),
      setTime(item.durationSec),
      track?.name ?? UNAVAILABLE_TRACK,
      analysis?.bpm == null ? "" : String(analysis.bpm),
      analysis?.key ?? "",
      item.locked ? "Yes" : "No",
      item.reason,
    ]);
  });
  return text;
}

const NOT_IN_FILENAME = /[^\p{L}\p{N} _-]/gu;
const MAX_NAME_UNITS = 80;

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

/** The proposed file name: the project's name reduced to letters, numbers, spaces, "_" and "-". */
export function setListFilename(name: string): string {
  const kept = name.replace(NOT_IN_FILENAME, "");
  let start = 0;
  let end = kept.length;
  while (start < end && kept[start] === " ") start++;
  while (end > start && kept[end - 1] === " ") end--;
  let base = kept.slice(start, Math.min(end, start + MAX_NAME_UNITS));
  // Never end on the first half of a surrogate pair: the name must stay valid text.
  if (base.length === MAX_NAME_UNITS && isHighSurrogate(base.charCodeAt(MAX_NAME_UNITS - 1))) {
    base = base.slice(0, MAX_NAME_UNITS - 1);
  }
  return `${base === "" ? "My set" : base}-set-list.csv`;
}
