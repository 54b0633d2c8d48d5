import { describe, expect, it } from "vitest";
import { projectKey } from "./project-key";
import type { Project } from "./types";

const project: Project = {
  schemaVersion: 1,
  name: "Friday",
  brief: "A 90 minute set.",
  items: [{ trackId: "a".repeat(64), startSec: 0, durationSec: 245.5, locked: true, reason: "Warm start" }],
};

describe("projectKey", () => {
  it.each([null, undefined])("is the empty text for %j", (none) => {
    expect(projectKey(none)).toBe("");
  });

  it("is the JSON list of the values in their fixed order", () => {
    expect(projectKey(project)).toBe(
      `[1,"Friday","A 90 minute set.",[["${"a".repeat(64)}",0,245.5,true,"Warm start"]]]`,
    );
  });

  it("ignores the order in which the members crossed the bridge", () => {
    const reordered = JSON.parse(
      `{"items":[{"reason":"Warm start","locked":true,"durationSec":245.50,"startSec":0.0,"trackId":"${"a".repeat(64)}"}],"name":"Friday","brief":"A 90 minute set.","schemaVersion":1}`,
    ) as Project;
    expect(projectKey(reordered)).toBe(projectKey(project));
  });

  it("follows the order of the items", () => {
    const second = { ...project.items[0]!, startSec: 245.5, trackId: "b".repeat(64) };
    const forward = { ...project, items: [project.items[0]!, second] };
    const backward = { ...project, items: [second, project.items[0]!] };
    expect(projectKey(forward)).not.toBe(projectKey(backward));
  });

  it.each([
    ["schemaVersion", { schemaVersion: 2 }],
    ["name", { name: "Friday " }],
    ["brief", { brief: "" }],
    ["a start in the last bit", { items: [{ ...project.items[0]!, startSec: Number.MIN_VALUE }] }],
    ["the locked flag", { items: [{ ...project.items[0]!, locked: false }] }],
    ["the reason", { items: [{ ...project.items[0]!, reason: "Warm start." }] }],
  ])("changes with the %s", (_label, change) => {
    expect(projectKey({ ...project, ...change })).not.toBe(projectKey(project));
  });
});
