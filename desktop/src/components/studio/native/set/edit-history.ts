/**
 * Undo and redo of set edits as plain values: earlier whole projects, oldest
 * first, and undone ones, the most recent last.
 */
import type { Project } from "../../../../lib/studio/native/types";

export const UNDO_LIMIT = 50;

export interface EditHistory {
  readonly undo: readonly Project[];
  readonly redo: readonly Project[];
}

export const EMPTY_HISTORY: EditHistory = Object.freeze({ undo: [], redo: [] });

function bounded(list: readonly Project[], next: Project): Project[] {
  const grown = [...list, next];
  return grown.length > UNDO_LIMIT ? grown.slice(grown.length - UNDO_LIMIT) : grown;
}

/** A new edit away from `current`: it becomes undoable, and what was undone can no longer be redone. */
export function recordEdit(history: EditHistory, current: Project): EditHistory {
  return { undo: bounded(history.undo, current), redo: [] };
}

export interface HistoryStep {
  history: EditHistory;
  project: Project;
}

/** Back one edit from `current`, or null when there is nothing to undo. */
export function stepBack(history: EditHistory, current: Project): HistoryStep | null {
  const project = history.undo[history.undo.length - 1];
  if (project === undefined) return null;
  return { project, history: { undo: history.undo.slice(0, -1), redo: bounded(history.redo, current) } };
}

/** Forward one undone edit from `current`, or null when there is nothing to redo. */
export function stepForward(history: EditHistory, current: Project): HistoryStep | null {
  const project = history.redo[history.redo.length - 1];
  if (project === undefined) return null;
  return { project, history: { undo: bounded(history.undo, current), redo: history.redo.slice(0, -1) } };
}
