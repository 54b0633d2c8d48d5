import { describe, expect, it } from "vitest";
import { cn } from "./cn";

describe("cn joins values", () => {
  it("takes texts, lists, maps and skips false and empty values", () => {
    expect(cn("a", ["b", ["c"]], { d: true, e: false }, false, null, undefined, "", 0)).toBe("a b c d");
  });
});

describe("cn conflict groups", () => {
  it.each([
    // a bracketed length is a font size, a token name a text colour: both stay
    ["text-[13px] text-hv-ink", "text-[13px] text-hv-ink"],
    ["text-hv-ink text-[13px]", "text-hv-ink text-[13px]"],
    ["text-[13px] text-hv-amber-ink", "text-[13px] text-hv-amber-ink"],
    ["text-[13px] text-[15px]", "text-[15px]"],
    ["text-hv-mut text-hv-ink", "text-hv-ink"],
    ["text-hv-cyan-ink text-hv-green", "text-hv-green"],
    // letter spacing: the later spacing replaces the earlier, the size stays
    ["text-[10.5px] tracking-[0.1em] tracking-[0.06em]", "text-[10.5px] tracking-[0.06em]"],
    // the extra font-size names are sizes, never colours
    ["text-ui text-hv-ink", "text-ui text-hv-ink"],
    ["text-hv-ink text-2xs", "text-hv-ink text-2xs"],
    ["text-card text-sm", "text-sm"],
    ["text-sm text-display-hero", "text-display-hero"],
    ["text-display-page text-display-section", "text-display-section"],
    ["text-display-price text-display-stat", "text-display-stat"],
    ["text-display-lg text-display-md text-display-sm", "text-display-sm"],
    ["text-[13px] text-ui", "text-ui"],
    ["text-display-sm text-muted", "text-display-sm text-muted"],
    // the extra colour names are colours
    ["text-canvas text-ink", "text-ink"],
    ["text-paper text-hv-ink", "text-hv-ink"],
    ["text-fill text-ink-soft text-body text-muted", "text-muted"],
    ["text-meta text-on-ink", "text-on-ink"],
    ["text-on-ink-body text-on-ink-meta", "text-on-ink-meta"],
    ["text-accent text-accent-text text-accent-on-ink text-warn-text", "text-warn-text"],
    ["text-warn-text text-[12px]", "text-warn-text text-[12px]"],
    // the page's other groups
    ["bg-hv-panel bg-hv-panel2", "bg-hv-panel2"],
    ["border border-hv-line", "border border-hv-line"],
    ["border-hv-line2 border-hv-line3", "border-hv-line3"],
    ["hover:bg-hv-hover hover:bg-hv-cyan-m", "hover:bg-hv-cyan-m"],
    ["font-hv-sans font-hv-mono", "font-hv-mono"],
    ["font-hv-mono font-medium", "font-hv-mono font-medium"],
    ["rounded-[12px] rounded-[10px]", "rounded-[10px]"],
    ["px-3 px-[18px]", "px-[18px]"],
  ])("%j gives %j", (input, expected) => {
    expect(cn(input)).toBe(expected);
  });
});
