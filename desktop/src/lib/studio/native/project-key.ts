/**
 * The comparison key of a project: equal keys exactly when schemaVersion,
 * name, brief and every item are equal, whatever order the members had in the
 * JSON that crossed the bridge.
 */
import type { Project } from "./types";

export function projectKey(project: Project | null | undefined): string {
  if (project == null) return "";
  return JSON.stringify([
    project.schemaVersion,
    project.name,
    project.brief,
    project.items.map((item) => [item.trackId, item.startSec, item.durationSec, item.locked, item.reason]),
  ]);
}
