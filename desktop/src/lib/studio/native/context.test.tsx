import { renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NativeContext, useNativeWorkspace, useOptionalNativeWorkspace, type WorkspaceContext } from "./context";
import { NativeServiceContext, useNativeService } from "./service-context";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const WORKSPACE: WorkspaceContext = {
  project: null,
  update: () => {},
  revision: 0,
  libraryVersion: 0,
  refreshLibrary: () => {},
  flush: () => Promise.reject(new Error("Wait for the project to finish opening.")),
};

describe("workspace accessors", () => {
  it("useNativeWorkspace outside its provider fails", () => {
    expect(() => renderHook(() => useNativeWorkspace())).toThrow("Native workspace required");
  });

  it("useOptionalNativeWorkspace outside its provider gives none", () => {
    const { result } = renderHook(() => useOptionalNativeWorkspace());
    expect(result.current).toBeNull();
  });

  it("inside the provider both give its value", () => {
    const wrapper = ({ children }: { children: ReactNode }) => (
      <NativeContext.Provider value={WORKSPACE}>{children}</NativeContext.Provider>
    );
    expect(renderHook(() => useNativeWorkspace(), { wrapper }).result.current).toBe(WORKSPACE);
    expect(renderHook(() => useOptionalNativeWorkspace(), { wrapper }).result.current).toBe(WORKSPACE);
  });
});

describe("service accessor", () => {
  it("useNativeService outside its provider fails", () => {
    expect(() => renderHook(() => useNativeService())).toThrow("Native service provider is unavailable.");
  });

  it("inside the provider gives its value", () => {
    const value = { busy: false, plan: () => Promise.resolve({}), refine: () => Promise.reject("x") };
    const wrapper = ({ children }: { children: ReactNode }) => (
      <NativeServiceContext.Provider value={value}>{children}</NativeServiceContext.Provider>
    );
    expect(renderHook(() => useNativeService(), { wrapper }).result.current).toBe(value);
  });
});
