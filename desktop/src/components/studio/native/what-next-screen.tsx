import { ScreenPlaceholder } from "../screens/screen-placeholder";

/** Placeholder for the what-next step; the screen itself is built by a later issue. */
export function NativeWhatNextScreen() {
  return <ScreenPlaceholder slug="what-next" />;
}
