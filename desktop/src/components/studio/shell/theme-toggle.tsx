import { cn } from "../../../lib/cn";
import { currentTheme, otherTheme, storeTheme, THEME_ATTRIBUTE } from "../../../lib/studio/theme";

/**
 * The header's theme button. The root attribute is the only source of truth:
 * the button holds both labels and the stylesheet shows the one that names the
 * theme it switches to.
 */
export function ThemeToggle({ className }: { className?: string }) {
  function toggle() {
    const root = document.documentElement;
    const next = otherTheme(currentTheme(root));
    root.setAttribute(THEME_ATTRIBUTE, next);
    storeTheme(next);
  }
  return (
    <button
      type="button"
      onClick={toggle}
      className={cn(
        "rounded-[12px] border border-hv-line2 px-3 py-[9px] font-hv-mono text-[10.5px] tracking-[0.08em] text-hv-mut2 transition-colors hover:border-hv-line3 hover:text-hv-ink",
        className,
      )}
    >
      <span className="hv-when-dark">LIGHT MODE</span>
      <span className="hv-when-light">DARK MODE</span>
    </button>
  );
}
