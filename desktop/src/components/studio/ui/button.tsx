import type { ComponentPropsWithRef } from "react";
import { cn } from "../../../lib/cn";

export type StudioButtonVariant = "primary" | "secondary" | "ghost" | "accent";
export type StudioButtonSize = "sm" | "md" | "lg";
export type Accent = "cyan" | "green" | "amber" | "vio" | "mag";

const BASE =
  "inline-flex items-center justify-center gap-2 whitespace-nowrap font-hv-sans transition-colors " +
  "disabled:pointer-events-none disabled:opacity-50 aria-disabled:pointer-events-none aria-disabled:opacity-50";

const VARIANTS: Record<Exclude<StudioButtonVariant, "accent">, string> = {
  primary: "bg-hv-ink text-hv-bg font-medium hover:bg-hv-ink-hi",
  secondary: "border border-hv-line2 bg-transparent text-hv-ink hover:border-hv-line3 hover:bg-hv-hover",
  ghost: "border-0 bg-transparent text-hv-mut2 hover:bg-hv-hover hover:text-hv-ink",
};

// One whole class text per family: the stylesheet holds only classes written out whole.
const ACCENTS: Record<Accent, string> = {
  cyan: "border border-hv-cyan-l bg-hv-cyan-t text-hv-cyan-ink font-medium hover:bg-hv-cyan-m",
  green: "border border-hv-green-l bg-hv-green-t text-hv-green-ink font-medium hover:bg-hv-green-m",
  amber: "border border-hv-amber-l bg-hv-amber-t text-hv-amber-ink font-medium hover:bg-hv-amber-m",
  vio: "border border-hv-vio-l bg-hv-vio-t text-hv-vio-ink font-medium hover:bg-hv-vio-m",
  mag: "border border-hv-mag-l bg-hv-mag-t text-hv-mag-ink font-medium hover:bg-hv-mag-m",
};

const SIZES: Record<StudioButtonSize, string> = {
  sm: "px-3 py-2 text-[13px] rounded-[12px]",
  md: "px-[18px] py-2.5 text-[14px] rounded-[12px]",
  lg: "px-[26px] py-[15px] text-[15px] rounded-[10px]",
};

export interface StudioButtonClassOptions {
  variant?: StudioButtonVariant;
  size?: StudioButtonSize;
  accent?: Accent;
  fullWidth?: boolean;
  className?: string;
}

/** The button's classes: base, variant, size, full width, the caller's classes, merged by `cn`. */
export function studioButtonClasses({
  variant = "primary",
  size = "md",
  accent = "green",
  fullWidth = false,
  className,
}: StudioButtonClassOptions = {}): string {
  return cn(BASE, variant === "accent" ? ACCENTS[accent] : VARIANTS[variant], SIZES[size], fullWidth && "w-full", className);
}

export type StudioButtonProps = ComponentPropsWithRef<"button"> & StudioButtonClassOptions;

export function StudioButton({
  variant,
  size,
  accent,
  fullWidth,
  className,
  type = "button",
  ...rest
}: StudioButtonProps) {
  return (
    <button
      {...rest}
      type={type}
      className={studioButtonClasses({ variant, size, accent, fullWidth, className })}
    />
  );
}
