/**
 * The limit of a brief and the reading of a hosted brief answer.
 *
 * The hosted reading comes from a service outside this program, so its answer
 * is checked before anything of it is shown: an answer of another shape must
 * end as a failed reading, never as a screen that throws while it renders.
 */
import { z } from "zod";
import type { BriefConstraints } from "./parse";

/** The longest brief that can be typed or pasted, in UTF-16 code units. */
export const MAX_BRIEF_CHARS = 4000;

const controlPoint = z.object({
  atSec: z.number(),
  energy: z.number(),
  kind: z.enum(["open", "peak", "reset", "close"]),
  source: z.string(),
});

const warning = z.object({
  code: z.enum(["no-length", "no-shape", "interpreted"]),
  message: z.string(),
});

// Every member a reading of the brief is shown with; the budgets are carried
// but never shown, so an answer is not refused over them.
const constraints = z.object({
  totalSec: z.number().nullable(),
  bpmRange: z.tuple([z.number(), z.number()]).nullable(),
  maxOriginalPlaySec: z.number().nullable(),
  generatedBudget: z.number().optional(),
  mashupBudget: z.number().optional(),
  adventurousness: z.number().optional(),
  energyCeiling: z.number().nullable(),
  vocals: z.enum(["any", "prefer", "avoid"]),
  controlPoints: z.array(controlPoint),
  unparsed: z.array(z.string()),
  warnings: z.array(warning),
  refinedBy: z.enum(["rules", "rules+model"]),
});

const refineAnswer = z.object({
  constraints,
  refined: z.boolean(),
  reason: z.string(),
});

export interface HostedReading {
  constraints: BriefConstraints;
  refined: boolean;
  reason: string;
}

/** The hosted answer as a reading, or null when it does not have the shape of one. */
export function readHostedAnswer(answer: unknown): HostedReading | null {
  const checked = refineAnswer.safeParse(answer);
  return checked.success ? (checked.data as HostedReading) : null;
}
