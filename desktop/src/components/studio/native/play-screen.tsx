import { ScreenPlaceholder } from "../screens/screen-placeholder";

/** Placeholder for the play step; the screen itself is built by a later issue. */
export function NativePlayScreen() {
  return <ScreenPlaceholder slug="play" />;
}
