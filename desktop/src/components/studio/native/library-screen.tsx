import { ScreenPlaceholder } from "../screens/screen-placeholder";

/** Placeholder for the library step; the screen itself is built by a later issue. */
export function NativeLibraryScreen() {
  return <ScreenPlaceholder slug="library" />;
}
