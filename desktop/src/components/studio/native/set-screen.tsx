import { ScreenPlaceholder } from "../screens/screen-placeholder";

/** Placeholder for the set step; the screen itself is built by a later issue. */
export function NativeSetScreen() {
  return <ScreenPlaceholder slug="set" />;
}
