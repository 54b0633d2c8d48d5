import { memo } from "react";
import type { Proposal } from "../../../../lib/studio/planning/plan";
import { StudioButton } from "../../ui/button";
import { entryTiming, nameFor } from "./derive";

interface ProposalReviewProps {
  proposal: Proposal;
  names: ReadonlyMap<string, string>;
  busy: boolean;
  onApply: () => void;
  onReject: () => void;
}

/** The proposal under review: nothing in it touches the set until it is applied. */
export const ProposalReview = memo(function ProposalReview({
  proposal,
  names,
  busy,
  onApply,
  onReject,
}: ProposalReviewProps) {
  return (
    <section aria-label="Proposed set" className="rounded-[14px] border border-hv-line2 bg-hv-panel p-5">
      <h2 className="text-xl font-medium">Review proposal</h2>
      <p className="mt-2 text-hv-mut">{proposal.explanation}</p>
      <ol className="mt-4 flex max-h-[20rem] list-decimal flex-col gap-3 overflow-y-auto pl-6">
        {proposal.items.map((item, index) => (
          <li key={index}>
            <span className="font-hv-mono text-[11px] text-hv-mut2">{entryTiming(item)}</span>
            <p className="font-medium">{nameFor(names, item.trackId)}</p>
            <p className="text-[13px] text-hv-mut">{item.reason}</p>
          </li>
        ))}
      </ol>
      <div className="mt-4 flex flex-wrap gap-3">
        <StudioButton disabled={busy} onClick={onApply}>
          Apply and save proposal
        </StudioButton>
        <StudioButton variant="secondary" disabled={busy} onClick={onReject}>
          Reject proposal
        </StudioButton>
      </div>
    </section>
  );
});
