/**
 * The full records of the tracks of a set, fetched a few at a time: a set can
 * name hundreds of tracks, and one request each all at once would queue them
 * all on the back end's blocking pool ahead of everything else the page asks.
 */
import { workspace } from "../../../../lib/studio/native/client";
import type { NativeTrack } from "../../../../lib/studio/native/types";

export const TRACK_FETCHES_AT_ONCE = 4;

/** Every record, in the order of `ids`; the first failure fails the whole and starts no further request. */
export async function fetchTrackRecords(
  ids: readonly string[],
  atOnce: number = TRACK_FETCHES_AT_ONCE,
): Promise<NativeTrack[]> {
  const records: NativeTrack[] = new Array(ids.length);
  let next = 0;
  let failed = false;
  const worker = async (): Promise<void> => {
    while (!failed && next < ids.length) {
      const at = next++;
      try {
        records[at] = await workspace.track(ids[at] as string);
      } catch (failure) {
        failed = true;
        throw failure;
      }
    }
  };
  const workers = Array.from({ length: Math.min(Math.max(1, atOnce), ids.length) }, worker);
  await Promise.all(workers);
  return records;
}
