export { StudioButton, studioButtonClasses } from "./button";
export type { Accent, StudioButtonProps, StudioButtonSize, StudioButtonVariant } from "./button";
export { Mono } from "./mono";
export type { MonoProps, MonoSize } from "./mono";
export { Panel } from "./panel";
export type { PanelProps, PanelRadius, PanelTone } from "./panel";
