/**
 * Navigation by URL fragment. The step's path lives after the
 * "#"; nothing else in the page reads or writes the location.
 */
import { useEffect, useSyncExternalStore } from "react";
import { DEFAULT_PATH } from "../lib/studio/nav";

/** The current path: the fragment without its "#" when it begins with "/", else the default path. */
export function currentPath(): string {
  const rest = window.location.hash.replace(/^#/, "");
  return rest.startsWith("/") ? rest : DEFAULT_PATH;
}

/** The fragment text for a path; the path "/" becomes the default path. */
export function toHash(path: string): string {
  return "#" + (path === "/" ? DEFAULT_PATH : path);
}

/** Sets the fragment; setting the current fragment again changes nothing. */
export function navigate(path: string): void {
  const next = toHash(path);
  if (window.location.hash === next) return;
  window.location.hash = next.slice(1);
}

function subscribe(onChange: () => void): () => void {
  window.addEventListener("hashchange", onChange);
  return () => window.removeEventListener("hashchange", onChange);
}

/**
 * The current path, rendered again on every fragment change. When first shown
 * with an empty fragment it navigates to the default path, so the Library step
 * is highlighted from the start.
 */
export function usePathname(): string {
  const path = useSyncExternalStore(subscribe, currentPath, currentPath);
  useEffect(() => {
    if (window.location.hash.replace(/^#/, "") === "") navigate(DEFAULT_PATH);
  }, []);
  return path;
}
