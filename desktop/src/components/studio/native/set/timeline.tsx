import { memo } from "react";
import type { SetItem } from "../../../../lib/studio/native/types";
import { StudioButton } from "../../ui/button";
import { nameFor, timelineSpan } from "./derive";

interface TimelineProps {
  items: readonly SetItem[];
  names: ReadonlyMap<string, string>;
  busy: boolean;
  onToggleLock: (index: number) => void;
}

/**
 * The saved set as it stands, with the locks the next proposal must keep.
 * A set can hold thousands of entries; typing a revision request must not
 * redraw them all, so the timeline draws again only when its inputs change.
 */
export const Timeline = memo(function Timeline({ items, names, busy, onToggleLock }: TimelineProps) {
  return (
    <section aria-label="Saved set timeline" className="rounded-[14px] border border-hv-line p-5">
      <h2 className="text-xl font-medium">Timeline</h2>
      {items.length === 0 ? (
        <p className="mt-2 text-hv-mut">
          No set entries yet. Describe the set duration in Brief, then review a proposal here.
        </p>
      ) : (
        <ol className="mt-4 flex list-decimal flex-col gap-3 pl-6">
          {items.map((item, index) => (
            <li key={index} className="rounded-[14px] border border-hv-line bg-hv-panel p-4">
              <div className="flex flex-wrap items-center gap-3">
                <span className="font-medium">{nameFor(names, item.trackId)}</span>
                <span className="font-hv-mono text-[11px] text-hv-mut2">{timelineSpan(item)}</span>
                <StudioButton
                  variant="secondary"
                  size="sm"
                  className="ml-auto"
                  aria-pressed={item.locked}
                  disabled={busy}
                  onClick={() => onToggleLock(index)}
                >
                  {item.locked ? "Unlock selection" : "Lock selection"}
                </StudioButton>
              </div>
              <p className="mt-2 text-[13px] text-hv-mut">{item.reason}</p>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
});
