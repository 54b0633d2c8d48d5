import { ScreenPlaceholder } from "../screens/screen-placeholder";

/** Placeholder for the export step; the screen itself is built by a later issue. */
export function NativeExportScreen() {
  return <ScreenPlaceholder slug="export" />;
}
