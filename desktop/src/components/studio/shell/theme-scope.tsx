import { useLayoutEffect } from "react";
import { applyStoredTheme, THEME_ATTRIBUTE } from "../../../lib/studio/theme";

/** Applies the boot rule's theme when shown and removes the attribute when it goes away; draws nothing. */
export function StudioThemeScope() {
  useLayoutEffect(() => {
    const root = document.documentElement;
    applyStoredTheme(root);
    return () => root.removeAttribute(THEME_ATTRIBUTE);
  }, []);
  return null;
}
