import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyStoredTheme, isTheme, otherTheme, resolveTheme, THEME_STORAGE_KEY } from "./theme";

describe("isTheme", () => {
  it.each([
    ["dark", true],
    ["light", true],
    ["Dark", false],
    ["", false],
    [null, false],
    [undefined, false],
    [1, false],
  ])("%j gives %j", (value, expected) => {
    expect(isTheme(value)).toBe(expected);
  });
});

describe("resolveTheme", () => {
  it.each([
    // stored value wins
    ["dark", true, "dark"],
    ["dark", false, "dark"],
    ["light", false, "light"],
    ["light", true, "light"],
    // system preference
    [null, true, "light"],
    [undefined, true, "light"],
    ["blue", true, "light"],
    ["LIGHT", true, "light"],
    // default
    [null, false, "dark"],
    ["blue", false, "dark"],
    ["", false, "dark"],
  ] as const)("stored %j, prefers light %j: %j", (stored, prefersLight, theme) => {
    expect(resolveTheme(stored, prefersLight)).toBe(theme);
  });
});

describe("otherTheme", () => {
  it("swaps the two themes", () => {
    expect(otherTheme("dark")).toBe("light");
    expect(otherTheme("light")).toBe("dark");
  });
});

function mockPreference(light: boolean | "throw") {
  vi.spyOn(window, "matchMedia").mockImplementation((query: string) => {
    if (light === "throw") throw new Error("no media queries");
    return { matches: light && query === "(prefers-color-scheme: light)", media: query } as MediaQueryList;
  });
}

describe("applyStoredTheme (the boot rule)", () => {
  beforeEach(() => {
    if (!window.matchMedia) {
      Object.defineProperty(window, "matchMedia", { configurable: true, writable: true, value: () => ({ matches: false }) });
    }
  });
  afterEach(() => {
    vi.restoreAllMocks();
    window.localStorage.clear();
    document.documentElement.removeAttribute("data-theme");
  });

  it("nothing stored and the system prefers light: light", () => {
    mockPreference(true);
    expect(applyStoredTheme()).toBe("light");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
  });

  it("nothing stored and the system prefers dark: dark", () => {
    mockPreference(false);
    applyStoredTheme();
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  it("a stored dark wins over a light preference", () => {
    window.localStorage.setItem(THEME_STORAGE_KEY, "dark");
    mockPreference(true);
    applyStoredTheme();
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  it("a stored value other than dark or light is ignored", () => {
    window.localStorage.setItem(THEME_STORAGE_KEY, "sepia");
    mockPreference(true);
    applyStoredTheme();
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
  });

  it("a storage read that throws counts as nothing stored", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("storage denied");
    });
    mockPreference(true);
    applyStoredTheme();
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
  });

  it("a media query that throws gives dark", () => {
    window.localStorage.setItem(THEME_STORAGE_KEY, "light");
    mockPreference("throw");
    applyStoredTheme();
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });
});
