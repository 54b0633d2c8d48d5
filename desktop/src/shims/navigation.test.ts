import { afterEach, describe, expect, it } from "vitest";
import { currentPath, navigate, toHash } from "./navigation";

function setHash(hash: string) {
  window.history.replaceState(null, "", hash === "" ? window.location.pathname : hash);
}

afterEach(() => setHash(""));

describe("currentPath", () => {
  it.each([
    ["", "/studio/library"],
    ["#", "/studio/library"],
    ["#/studio/set", "/studio/set"],
    ["#/studio/what-next/3", "/studio/what-next/3"],
    ["#/studio/Set", "/studio/Set"],
    ["#/", "/"],
    ["#/anything?x=1", "/anything?x=1"],
    ["#studio/set", "/studio/library"],
    ["#library", "/studio/library"],
  ])("fragment %j gives %j", (hash, path) => {
    setHash(hash);
    expect(currentPath()).toBe(path);
  });
});

describe("toHash", () => {
  it.each([
    ["/", "#/studio/library"],
    ["/studio/set", "#/studio/set"],
    ["/studio/library", "#/studio/library"],
    ["/studio/set/14", "#/studio/set/14"],
    ["/elsewhere", "#/elsewhere"],
  ])("%j gives %j", (path, hash) => {
    expect(toHash(path)).toBe(hash);
  });
});

describe("navigate", () => {
  it("sets the fragment, with / leading to the default path", () => {
    navigate("/studio/export");
    expect(window.location.hash).toBe("#/studio/export");
    navigate("/");
    expect(window.location.hash).toBe("#/studio/library");
  });

  it("changes nothing when the fragment is already current", () => {
    navigate("/studio/set");
    const length = window.history.length;
    navigate("/studio/set");
    expect(window.history.length).toBe(length);
    expect(window.location.hash).toBe("#/studio/set");
  });
});
