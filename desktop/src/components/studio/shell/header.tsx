import { cn } from "../../../lib/cn";
import { helpForPath, stepForPath, STUDIO_STEPS } from "../../../lib/studio/nav";
import { Link } from "../../../shims/link";
import { usePathname } from "../../../shims/navigation";
import { Mono } from "../ui/mono";
import { useStudio } from "./studio-state";
import { ThemeToggle } from "./theme-toggle";

/** The bar above every step: wordmark, the six steps, the toggles, and the help line. */
export function StudioHeader({ helpText }: { helpText?: string }) {
  const path = usePathname();
  const current = stepForPath(path);
  const { expert, toggleExpert } = useStudio();
  const help = helpText ?? helpForPath(path);

  return (
    <header className="sticky top-0 z-20 border-b border-hv-line bg-hv-glass backdrop-blur-[12px]">
      <div className="flex flex-wrap items-center gap-x-5 gap-y-2 px-4 py-3 md:h-[60px] md:flex-nowrap md:px-6 md:py-0">
        <Link
          href="/"
          className="shrink-0 rounded-[8px] font-hv-mono text-[12px] font-medium tracking-[0.2em] text-hv-ink transition-colors hover:text-hv-cyan"
        >
          HV
        </Link>
        <nav
          aria-label="Steps"
          className="order-last flex w-full min-w-0 items-center gap-0.5 overflow-x-auto md:order-none md:w-auto md:flex-1"
        >
          {STUDIO_STEPS.map((step) => {
            const active = current?.slug === step.slug;
            return (
              <Link
                key={step.slug}
                href={step.href}
                aria-current={active ? "step" : undefined}
                className={cn(
                  "flex shrink-0 items-center gap-2.5 whitespace-nowrap rounded-[12px] px-3.5 py-2 text-[13.5px] font-medium transition-colors",
                  active ? "bg-hv-active text-hv-ink" : "text-hv-mut hover:bg-hv-hover",
                )}
              >
                <Mono size="sm" className={cn("tracking-[0.06em]", active ? "text-hv-cyan" : "text-hv-dim")}>
                  {step.num}
                </Mono>
                <span>{step.label}</span>
              </Link>
            );
          })}
        </nav>
        <div className="ml-auto flex shrink-0 items-center gap-2 md:ml-0">
          <ThemeToggle />
          <button
            type="button"
            aria-pressed={expert}
            onClick={toggleExpert}
            className="flex cursor-pointer items-center gap-2.5 rounded-[12px] border border-hv-line2 px-3 py-[7px] text-[13px] text-hv-mut2 transition-colors hover:border-hv-line3"
          >
            <span
              aria-hidden="true"
              className={cn(
                "flex h-[15px] w-[26px] shrink-0 items-center rounded-full p-[2px] transition-colors",
                expert ? "justify-end bg-hv-vio-m" : "justify-start bg-hv-line2",
              )}
            >
              <span className={cn("block size-[11px] rounded-full", expert ? "bg-hv-vio" : "bg-hv-mut2")} />
            </span>
            <span>
              Expert<span className="max-sm:hidden"> view {expert ? "on" : "off"}</span>
            </span>
          </button>
        </div>
      </div>
      <div className="flex items-start gap-2.5 border-t border-hv-line bg-hv-panel px-6 py-2.5 text-[13px] text-hv-mut md:items-center">
        <span aria-hidden="true" className="mt-2 block size-[5px] shrink-0 rounded-full bg-hv-cyan md:mt-0" />
        <p>
          <strong className="font-medium text-hv-amber">Public beta · </strong>
          {help}
        </p>
      </div>
    </header>
  );
}
