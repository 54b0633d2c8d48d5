import { STUDIO_STEPS, type StudioSlug } from "../../../lib/studio/nav";
import { Mono } from "../ui/mono";
import { Panel } from "../ui/panel";

/**
 * Stand-in for a screen that a later issue builds:
 * the step's number, name and help sentence.
 */
export function ScreenPlaceholder({ slug }: { slug: StudioSlug }) {
  const step = STUDIO_STEPS.find((s) => s.slug === slug)!;
  return (
    <section aria-labelledby={`hv-screen-${slug}`} data-screen={slug} className="mx-auto flex max-w-[1280px] flex-col gap-4">
      <Mono size="sm" className="text-hv-mut2">
        Step {step.num}
      </Mono>
      <h1 id={`hv-screen-${slug}`} className="text-2xl font-medium">
        {step.label}
      </h1>
      <Panel className="p-6 text-hv-mut">
        <p>{step.help}</p>
      </Panel>
    </section>
  );
}
