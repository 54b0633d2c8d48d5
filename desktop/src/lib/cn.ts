import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

/**
 * Named font sizes that count as `text-` sizes, besides the
 * utility vocabulary's own t-shirt sizes and bracketed lengths.
 */
export const EXTRA_FONT_SIZES = [
  "2xs",
  "ui",
  "card",
  "display-hero",
  "display-page",
  "display-section",
  "display-price",
  "display-stat",
  "display-lg",
  "display-md",
  "display-sm",
] as const;

/** Named text colours that count as `text-` colours. */
export const EXTRA_TEXT_COLORS = [
  "canvas",
  "paper",
  "fill",
  "ink",
  "ink-soft",
  "body",
  "muted",
  "meta",
  "on-ink",
  "on-ink-body",
  "on-ink-meta",
  "accent",
  "accent-text",
  "accent-on-ink",
  "warn-text",
] as const;

const ACCENT_FAMILIES = ["cyan", "green", "amber", "vio", "mag"] as const;

/** The page's own colour token names (without the leading dashes). */
export const HV_COLOR_NAMES: readonly string[] = [
  "hv-bg",
  "hv-bg2",
  "hv-panel",
  "hv-panel2",
  "hv-hover",
  "hv-active",
  "hv-line",
  "hv-line2",
  "hv-line3",
  "hv-meter",
  "hv-ink",
  "hv-ink-hi",
  "hv-ink2",
  "hv-ink2-l",
  "hv-ink2-t",
  "hv-mut",
  "hv-mut2",
  "hv-dim",
  "hv-glass",
  "hv-chip",
  ...ACCENT_FAMILIES.flatMap((f) => [`hv-${f}`, `hv-${f}-ink`, `hv-${f}-m`, `hv-${f}-l`, `hv-${f}-t`]),
];

const twMerge = extendTailwindMerge({
  extend: {
    classGroups: {
      "font-size": [{ text: [...EXTRA_FONT_SIZES] }],
      "text-color": [{ text: [...EXTRA_TEXT_COLORS, ...HV_COLOR_NAMES] }],
      "font-family": [{ font: ["hv-sans", "hv-mono"] }],
    },
  },
});

/**
 * Joins class values (texts, lists, maps of class to condition; false and
 * empty values skipped) and removes conflicts: of two utilities that set the
 * same property only the later stays.
 */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
