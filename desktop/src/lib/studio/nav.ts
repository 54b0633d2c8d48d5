/** The six numbered steps of the studio and the step for a path. */

export type StudioSlug = "library" | "brief" | "set" | "what-next" | "play" | "export";

export interface StudioStep {
  readonly num: string;
  readonly label: string;
  readonly slug: StudioSlug;
  readonly href: `/studio/${StudioSlug}`;
  readonly help: string;
}

export const STUDIO_STEPS: readonly StudioStep[] = Object.freeze([
  {
    num: "01",
    label: "Library",
    slug: "library",
    href: "/studio/library",
    help: "Import, analyse and correct the music in your local library.",
  },
  {
    num: "02",
    label: "Brief",
    slug: "brief",
    href: "/studio/brief",
    help: "Describe the night and check what it read out of your sentence.",
  },
  {
    num: "03",
    label: "Set",
    slug: "set",
    href: "/studio/set",
    help: "Read the proposed running order, lock what works, ask again for the rest.",
  },
  {
    num: "04",
    label: "What next",
    slug: "what-next",
    href: "/studio/what-next",
    help: "Rank the library against what is playing, on tempo, key and level.",
  },
  {
    num: "05",
    label: "Play",
    slug: "play",
    href: "/studio/play",
    help: "Two decks and four clip lanes. Check output and private cue before you start.",
  },
  {
    num: "06",
    label: "Export",
    slug: "export",
    href: "/studio/export",
    help: "Record the live master, or render the saved set to stereo WAV.",
  },
] satisfies StudioStep[]);

export const FIRST_STEP: StudioStep = STUDIO_STEPS[0]!;

export const DEFAULT_PATH: string = FIRST_STEP.href;

/** The help line that replaces the Play row's help (step 4 of the frame). */
export const PLAY_HELP_OVERRIDE =
  "Native audio keeps running while you move between screens. Check output and private cue before you start.";

const STEP_PATTERN = /^\/studio\/([^/?#]+)/;

/** The step that a path selects, or undefined (slug compared exactly, case included). */
export function stepForPath(pathname: string): StudioStep | undefined {
  const match = STEP_PATTERN.exec(pathname);
  if (!match) return undefined;
  const slug = match[1];
  return STUDIO_STEPS.find((step) => step.slug === slug);
}

/** The help sentence of the path's step, or the first step's help. */
export function helpForPath(pathname: string): string {
  return (stepForPath(pathname) ?? FIRST_STEP).help;
}
