import { ScreenPlaceholder } from "./screen-placeholder";

/** Placeholder for the brief step; the screen itself is built by a later issue. */
export function BriefScreen() {
  return <ScreenPlaceholder slug="brief" />;
}
