import { act } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setHash } from "../test/hash";
import { boot, NO_ROOT } from "./boot";

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
  document.documentElement.removeAttribute("data-theme");
  window.localStorage.clear();
  setHash("");
});

describe("boot", () => {
  it("without a #root element stops with the error and mounts nothing", () => {
    expect(() => boot()).toThrow(NO_ROOT);
    expect(NO_ROOT).toBe("No #root element in the desktop shell");
    expect(document.body.innerHTML).toBe("");
  });

  it("applies the theme before mounting, even with no root", () => {
    Object.defineProperty(window, "matchMedia", {
      configurable: true,
      writable: true,
      value: (query: string) => ({ matches: false, media: query }),
    });
    window.localStorage.setItem("hv-theme", "light");
    expect(() => boot()).toThrow(NO_ROOT);
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    delete (window as { matchMedia?: unknown }).matchMedia;
  });

  it("without media queries the theme is dark", () => {
    window.localStorage.setItem("hv-theme", "light");
    expect(() => boot()).toThrow(NO_ROOT);
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  it("a throwing storage read still gives a theme", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(() => boot()).toThrow(NO_ROOT);
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  it("mounts the frame into #root", () => {
    document.body.innerHTML = '<div id="root"></div>';
    let root: ReturnType<typeof boot> | undefined;
    act(() => {
      root = boot();
    });
    expect(document.querySelector("header")).not.toBeNull();
    expect(document.querySelector("main#main")).not.toBeNull();
    act(() => root!.unmount());
  });
});
