import type { ComponentPropsWithRef } from "react";
import { cn } from "../../../lib/cn";

export type PanelTone = "panel" | "panel2" | "bare";
export type PanelRadius = "lg" | "md";

const TONES: Record<PanelTone, string> = {
  panel: "bg-hv-panel",
  panel2: "bg-hv-panel2",
  bare: "bg-transparent",
};

const RADII: Record<PanelRadius, string> = {
  lg: "rounded-[14px]",
  md: "rounded-[10px]",
};

export type PanelProps = ComponentPropsWithRef<"div"> & {
  tone?: PanelTone;
  radius?: PanelRadius;
};

/** The bordered surface that content sits on: always a 1 px hairline, never a shadow. */
export function Panel({ tone = "panel", radius = "lg", className, ...rest }: PanelProps) {
  return <div {...rest} className={cn("border border-hv-line", TONES[tone], RADII[radius], className)} />;
}
