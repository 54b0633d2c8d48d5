/** The workspace context through which screens reach the workspace provider. */
import { createContext, useContext } from "react";
import type { Project, SavedProject } from "./types";

export interface WorkspaceContext {
  /** The current project with the live brief; null while opening or after a failed load. */
  project: Project | null;
  /** Makes the given project the current project. */
  update: (project: Project) => void;
  /** The number of the last stored revision that the page knows. */
  revision: number;
  /** Rises whenever a screen reports a library change. */
  libraryVersion: number;
  /** Raises `libraryVersion` by one. */
  refreshLibrary: () => void;
  /** Saves pending edits now and completes with the stored revision. */
  flush: () => Promise<SavedProject>;
}

export const NATIVE_WORKSPACE_REQUIRED = "Native workspace required";

/** The context that `NativeWorkspaceProvider` gives. */
export const NativeContext = createContext<WorkspaceContext | null>(null);
NativeContext.displayName = "NativeContext";

/** The workspace context; outside the provider it throws "Native workspace required". */
export function useNativeWorkspace(): WorkspaceContext {
  const value = useContext(NativeContext);
  if (value === null) throw new Error(NATIVE_WORKSPACE_REQUIRED);
  return value;
}

/** The workspace context, or null outside the provider. */
export function useOptionalNativeWorkspace(): WorkspaceContext | null {
  return useContext(NativeContext);
}
