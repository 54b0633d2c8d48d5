/**
 * Reads the whole track library, one page after another. The Set and
 * What-next screens work on every track at once (catalog, ranking), so they
 * hold the full list in the page instead of asking the back end per change.
 */
import { workspace } from "../../../lib/studio/native/client";
import type { NativeTrack } from "../../../lib/studio/native/types";

/** The largest page the library operation serves. */
export const LIBRARY_PAGE_SIZE = 200;

/**
 * Every track in the back end's order, or null when `isCurrent` turned false
 * while a page was under way: a listing that was overtaken or whose screen was
 * left stops asking and its result is dropped. A failed page fails the whole
 * listing.
 */
export async function listWholeLibrary(isCurrent: () => boolean): Promise<NativeTrack[] | null> {
  const collected: NativeTrack[] = [];
  for (let page = 0; ; page++) {
    const answer = await workspace.library("", page * LIBRARY_PAGE_SIZE, LIBRARY_PAGE_SIZE);
    if (!isCurrent()) return null;
    for (const track of answer.tracks) collected.push(track);
    if (answer.tracks.length === 0 || collected.length >= answer.total) return collected;
  }
}
