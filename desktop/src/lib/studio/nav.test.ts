import { describe, expect, it } from "vitest";
import { DEFAULT_PATH, FIRST_STEP, helpForPath, stepForPath, STUDIO_STEPS } from "./nav";

describe("STUDIO_STEPS", () => {
  it("holds the six steps in order", () => {
    expect(STUDIO_STEPS.map((s) => [s.num, s.label, s.slug, s.href])).toEqual([
      ["01", "Library", "library", "/studio/library"],
      ["02", "Brief", "brief", "/studio/brief"],
      ["03", "Set", "set", "/studio/set"],
      ["04", "What next", "what-next", "/studio/what-next"],
      ["05", "Play", "play", "/studio/play"],
      ["06", "Export", "export", "/studio/export"],
    ]);
    expect(FIRST_STEP.slug).toBe("library");
    expect(DEFAULT_PATH).toBe("/studio/library");
  });
});

describe("stepForPath", () => {
  it.each([
    ["/studio/library", "library"],
    ["/studio/brief", "brief"],
    ["/studio/set", "set"],
    ["/studio/what-next", "what-next"],
    ["/studio/play", "play"],
    ["/studio/export", "export"],
    ["/studio/set/14", "set"],
    ["/studio/set?x", "set"],
    ["/studio/set#y", "set"],
    ["/studio/what-next/3", "what-next"],
    ["/studio/export/", "export"],
    ["/studio/", undefined],
    ["/studio", undefined],
    ["/", undefined],
    ["", undefined],
    ["/library", undefined],
    ["/other/studio/set", undefined],
    ["studio/set", undefined],
    ["/studio/Set", undefined],
    ["/studio/LIBRARY", undefined],
    ["/studio/unknown", undefined],
    ["/studio/what", undefined],
    ["/studio/set-list", undefined],
    ["/studio//set", undefined],
    ["/studio/?set", undefined],
  ])("%j selects %j", (path, slug) => {
    expect(stepForPath(path)?.slug).toBe(slug);
  });
});

describe("helpForPath", () => {
  it("gives the step's help, or the first step's", () => {
    expect(helpForPath("/studio/set")).toBe("Read the proposed running order, lock what works, ask again for the rest.");
    expect(helpForPath("/studio/Set")).toBe(FIRST_STEP.help);
    expect(helpForPath("/nowhere")).toBe("Import, analyse and correct the music in your local library.");
  });
});
