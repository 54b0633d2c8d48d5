import type { ComponentPropsWithRef } from "react";
import { cn } from "../../../lib/cn";

export type MonoSize = "xs" | "sm" | "md" | "lg" | "xl";

const SIZES: Record<MonoSize, string> = {
  xs: "text-[9.5px] tracking-[0.1em]",
  sm: "text-[10.5px] tracking-[0.1em]",
  md: "text-[11px] tracking-[0.08em]",
  lg: "text-[12.5px] tracking-[0.05em]",
  xl: "text-[15px] tracking-[0.04em]",
};

export type MonoProps = ComponentPropsWithRef<"span"> & {
  size?: MonoSize;
  /** Upper-case the text (default); false for values already cased. */
  upper?: boolean;
};

/** Labels, statistics, time codes, tempi, keys and counts in the monospace face. */
export function Mono({ size = "md", upper = true, className, ...rest }: MonoProps) {
  return <span {...rest} className={cn("font-hv-mono", SIZES[size], upper && "uppercase", className)} />;
}
