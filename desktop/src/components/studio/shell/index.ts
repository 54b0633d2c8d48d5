export { StudioHeader } from "./header";
export { StudioStateProvider, useStudio, USE_STUDIO_OUTSIDE } from "./studio-state";
export type { StudioState } from "./studio-state";
export { StudioThemeScope } from "./theme-scope";
export { ThemeToggle } from "./theme-toggle";
