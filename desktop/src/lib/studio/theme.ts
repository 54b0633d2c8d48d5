/** Light and dark theme: constants, resolution and the boot rule (8.105). */

export type Theme = "dark" | "light";

export const THEME_ATTRIBUTE = "data-theme";
export const THEME_STORAGE_KEY = "hv-theme";
export const DEFAULT_THEME: Theme = "dark";
export const LIGHT_QUERY = "(prefers-color-scheme: light)";

export function isTheme(value: unknown): value is Theme {
  return value === "dark" || value === "light";
}

/** A stored choice wins; else the system's light preference; else dark. */
export function resolveTheme(stored: unknown, prefersLight: boolean): Theme {
  if (isTheme(stored)) return stored;
  return prefersLight ? "light" : "dark";
}

export function otherTheme(theme: Theme): Theme {
  return theme === "dark" ? "light" : "dark";
}

/** The value under "hv-theme", or null when absent or when the read fails. */
export function readStoredTheme(): string | null {
  try {
    return window.localStorage.getItem(THEME_STORAGE_KEY);
  } catch {
    return null;
  }
}

/** Stores a theme choice; a failure is ignored (the choice is then not remembered). */
export function storeTheme(theme: Theme): void {
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // Not remembered; the theme still holds for this run.
  }
}

/** The theme that the root element's attribute carries, "dark" when it carries none. */
export function currentTheme(root: Element = document.documentElement): Theme {
  const value = root.getAttribute(THEME_ATTRIBUTE);
  return isTheme(value) ? value : DEFAULT_THEME;
}

/**
 * The boot rule: read the stored choice (a failed read counts as nothing
 * stored), then in a separate guarded block evaluate the light preference and
 * set "data-theme"; any failure there sets "dark".
 */
export function applyStoredTheme(root: Element = document.documentElement): Theme {
  const stored = readStoredTheme();
  let theme: Theme;
  try {
    const prefersLight = window.matchMedia(LIGHT_QUERY).matches;
    theme = resolveTheme(stored, prefersLight);
    root.setAttribute(THEME_ATTRIBUTE, theme);
  } catch {
    theme = DEFAULT_THEME;
    try {
      root.setAttribute(THEME_ATTRIBUTE, theme);
    } catch {
      // Nothing more can be done; the stylesheet's default is dark.
    }
  }
  return theme;
}
