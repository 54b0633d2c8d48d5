import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BRIEF_PRESETS, DEFAULT_BRIEF } from "../../../content/studio/fixtures";
import type { BriefConstraints } from "../../../lib/studio/brief/parse";
import { MAX_BRIEF_CHARS } from "../../../lib/studio/brief/refine";
import { NativeContext, type WorkspaceContext } from "../../../lib/studio/native/context";
import { NativeServiceContext } from "../../../lib/studio/native/service-context";
import { BUSY, deferred, installFakeWorkspace, type FakeWorkspace } from "../../../test/fake-workspace";
import { NativeWorkspaceProvider } from "../native/workspace-provider";
import { StudioStateProvider, useStudio, type StudioState } from "../shell/studio-state";
import { BriefScreen } from "./brief-screen";

const READ = "Read the rest with AI";
const WEDDING = BRIEF_PRESETS.find((p) => p.tag === "WEDDING")!;
const BAR = BRIEF_PRESETS.find((p) => p.tag === "BAR OR RESTAURANT")!;

// Rendering this screen is heavy for jsdom; a loaded machine must not turn that into failures.
vi.setConfig({ testTimeout: 20_000 });

let studio: StudioState;
let refine: ReturnType<typeof vi.fn>;

function Probe() {
  studio = useStudio();
  return null;
}

const OPEN_PROJECT: WorkspaceContext = {
  project: { schemaVersion: 1, name: "Untitled set", brief: "", items: [] },
  update: () => {},
  revision: 1,
  libraryVersion: 0,
  refreshLibrary: () => {},
  flush: () => Promise.reject(new Error("unused")),
};

function Services({ children }: { children: ReactNode }) {
  return (
    <NativeServiceContext.Provider value={{ busy: false, plan: () => Promise.reject("unused"), refine: refine as never }}>
      {children}
    </NativeServiceContext.Provider>
  );
}

/** The screen with a loaded project and a stand-in service; `shown` false takes the screen down. */
function Harness({ workspace = OPEN_PROJECT }: { workspace?: WorkspaceContext }) {
  const [shown, setShown] = useState(true);
  return (
    <StudioStateProvider>
      <Probe />
      <Services>
        <NativeContext.Provider value={workspace}>
          <button type="button" onClick={() => setShown((s) => !s)}>
            toggle step
          </button>
          {shown && <BriefScreen />}
        </NativeContext.Provider>
      </Services>
    </StudioStateProvider>
  );
}

// Role queries walk the whole accessibility tree on every call; on a screen this
// size they are slow enough to time out under a loaded run, so these go by text.
function tileValues(): Record<string, string> {
  const list = screen.getByText("Length").closest("dl")!;
  const out: Record<string, string> = {};
  for (const dt of list.querySelectorAll("dt")) out[dt.textContent!] = dt.nextElementSibling!.textContent!;
  return out;
}
const textBox = () => screen.getByLabelText("Describe the set you want") as HTMLTextAreaElement;
const counter = () => screen.getByTestId("brief-counter").textContent;
const readButton = () =>
  (screen.queryByText(/^(Read the rest with AI|Reading…)$/)?.closest("button") ?? null) as HTMLButtonElement | null;
const alertLine = () => document.querySelector('[role="alert"]');
const arc = () => {
  const heading = screen.queryByText("The arc");
  return heading ? [...heading.parentElement!.querySelectorAll("ol > li")].map((li) => li.textContent) : [];
};
const notes = () => screen.getByText(/Editing a brief does not build anything on its own/).textContent;
const presetButton = (name: string) => screen.getByText(name).closest("button") as HTMLButtonElement;

function typeBrief(text: string) {
  fireEvent.change(textBox(), { target: { value: text } });
}

function pressPreset(name: string) {
  fireEvent.click(presetButton(name));
}

function hosted(overrides: Partial<BriefConstraints> = {}): BriefConstraints {
  return {
    totalSec: 600,
    bpmRange: [120, 128],
    maxOriginalPlaySec: null,
    generatedBudget: 0.15,
    mashupBudget: 0.35,
    adventurousness: 0.4,
    energyCeiling: null,
    vocals: "prefer",
    controlPoints: [],
    unparsed: [],
    warnings: [],
    refinedBy: "rules+model",
    ...overrides,
  };
}

async function settle() {
  await act(async () => {
    await Promise.resolve();
  });
}

beforeEach(() => {
  refine = vi.fn();
});

describe("what the rules read", () => {
  it("the default brief: no reading button, its tiles, no warning, and its arc", () => {
    render(<Harness />);
    expect(textBox().value).toBe(DEFAULT_BRIEF);
    expect(readButton()).toBeNull();
    expect(tileValues()).toEqual({
      Length: "90 minutes",
      Tempo: "Not stated",
      "Energy ceiling": "Not stated",
      "Longest single record": "120 seconds",
      Vocals: "any",
    });
    expect(screen.queryByText(/^No (length|energy points) found/)).toBeNull();
    expect(arc()).toEqual([
      "0 min · open · energy 3/10 — “start melodic”",
      "20 min · peak · energy 9/10 — “first major peak around 20 minutes”",
      "45 min · reset · energy 4/10 — “bring the energy down around 45 minutes”",
      "70 min · close · energy 9.5/10 — “final 20 minutes”",
    ]);
    expect(counter()).toBe(`Local rules · ${DEFAULT_BRIEF.length} / 4000`);
    expect(notes()).toBe(
      "Editing a brief does not build anything on its own — the Set step does that. Your brief is saved on this computer.",
    );
    expect(screen.getByText("Build the set").closest("a")!.getAttribute("href")).toBe("#/studio/set");
    expect(textBox().maxLength).toBe(MAX_BRIEF_CHARS);
    for (const sentence of [
      "How long, what feel, where the peaks land. Everything it reads out of your sentence appears below and updates as you type.",
      "Change the sentence above to change these. Anything you did not say stays unstated.",
      "Energy is an estimate from your own words, capped by any ceiling you set.",
    ]) {
      expect(screen.getByText(sentence).textContent).toBe(sentence);
    }
  });

  it("the six presets are offered in order with their names and texts", () => {
    render(<Harness />);
    const items = [...screen.getByText("Start from an occasion").nextElementSibling!.querySelectorAll("button")].map(
      (b) => b.textContent,
    );
    expect(items).toEqual(BRIEF_PRESETS.map((p) => p.name + p.text));
  });

  it("the WEDDING preset offers the reading; the expert view names its unread sentence", () => {
    render(<Harness />);
    pressPreset(WEDDING.name);
    expect(studio.brief).toBe(WEDDING.text);
    expect(readButton()).toHaveTextContent(READ);
    expect(readButton()).toBeEnabled();
    expect(screen.queryByText(/^Unread language: /)).toBeNull();
    act(() => studio.toggleExpert());
    expect(screen.getByText(/^Unread language: /).textContent).toBe(
      "Unread language: Dinner, first dance, then a climb through the decades.",
    );
    expect(screen.getByText(/^Read by: /).textContent).toBe("Read by: local rules only — no model was called.");
    expect(
      screen.getByText(
        "Stems, mashups and generated audio are not in this release; asking for them in a brief changes nothing.",
      ),
    ).toBeInTheDocument();
  });

  it("the expert view with nothing unread says None.", () => {
    render(<Harness />);
    act(() => studio.toggleExpert());
    expect(screen.getByText(/^Unread language: /).textContent).toBe("Unread language: None.");
  });

  it("the BAR OR RESTAURANT preset shows its ceiling and the no-shape warning", () => {
    render(<Harness />);
    pressPreset(BAR.name);
    expect(tileValues()["Energy ceiling"]).toBe("4 / 10");
    expect(tileValues().Vocals).toBe("avoid");
    expect(screen.getByText("No energy points found. Describe an opening, peak or reset to shape the set.")).toBeInTheDocument();
    expect(arc()).toEqual([]);
  });

  it("an empty brief: counter 0, the reading offered but disabled, both warnings", () => {
    render(<Harness />);
    typeBrief("");
    expect(counter()).toBe("Local rules · 0 / 4000");
    expect(readButton()).toBeDisabled();
    expect(tileValues().Length).toBe("Not stated");
    const warnings = screen.getByText("No length found. Add a set duration to your brief.").closest("ul")!;
    expect([...warnings.querySelectorAll("li")].map((li) => li.textContent)).toEqual([
      "No length found. Add a set duration to your brief.",
      "No energy points found. Describe an opening, peak or reset to shape the set.",
    ]);
  });

  it("numbers are shown in their shortest exact form", () => {
    render(<Harness />);
    typeBrief("a 1.6666 minute set");
    expect(tileValues().Length).toBe("1.6666666666666667 minutes");
    typeBrief("120-128 BPM, 2h set");
    expect(tileValues().Tempo).toBe("120–128 BPM");
    expect(tileValues().Length).toBe("120 minutes");
  });
});

describe("the text box", () => {
  it("a pasted text is cut at 4000 code units, never inside a surrogate pair", () => {
    render(<Harness />);
    typeBrief("a".repeat(4100));
    expect(studio.brief).toHaveLength(4000);
    expect(counter()).toBe("Local rules · 4000 / 4000");
    typeBrief("a".repeat(3999) + "😀b");
    expect(studio.brief).toBe("a".repeat(3999));
    typeBrief("a".repeat(3998) + "😀b");
    expect(studio.brief).toBe("a".repeat(3998) + "😀");
    expect(counter()).toBe("Local rules · 4000 / 4000");
  });

  it("is read-only, presets disabled, until the project has loaded", async () => {
    vi.useFakeTimers();
    let fake: FakeWorkspace | undefined;
    try {
      fake = installFakeWorkspace({ revisions: [{ schemaVersion: 1, name: "Untitled set", brief: "stored brief", items: [] }] });
      const gate = deferred<void>();
      fake.state.loadGate = gate.promise;
      render(
        <StudioStateProvider>
          <Probe />
          <Services>
            <NativeWorkspaceProvider>
              <BriefScreen />
            </NativeWorkspaceProvider>
          </Services>
        </StudioStateProvider>,
      );
      expect(textBox()).toHaveAttribute("readonly");
      typeBrief("lost edit");
      expect(studio.brief).toBe(DEFAULT_BRIEF);
      for (const preset of BRIEF_PRESETS) {
        expect(presetButton(preset.name)).toBeDisabled();
      }
      gate.resolve();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(0);
      });
      expect(textBox()).not.toHaveAttribute("readonly");
      expect(textBox().value).toBe("stored brief");
      typeBrief("stored brief, longer");
      expect(studio.brief).toBe("stored brief, longer");
      pressPreset(WEDDING.name);
      expect(studio.brief).toBe(WEDDING.text);
    } finally {
      fake?.uninstall();
      vi.useRealTimers();
    }
  });

  it("stays read-only after a failed load", async () => {
    const fake = installFakeWorkspace();
    fake.state.loadFailure = "Project storage busy.";
    try {
      render(
        <StudioStateProvider>
          <Services>
            <NativeWorkspaceProvider>
              <BriefScreen />
            </NativeWorkspaceProvider>
          </Services>
        </StudioStateProvider>,
      );
      await settle();
      await settle();
      expect(alertLine()).toHaveTextContent("Project storage busy.");
      expect(textBox()).toHaveAttribute("readonly");
    } finally {
      fake.uninstall();
    }
  });
});

describe("the hosted reading", () => {
  it("is held for its text: shown with its note, dropped on the next keystroke, shown again for the same text", async () => {
    const answer = deferred<unknown>();
    refine.mockReturnValue(answer.promise);
    render(<Harness />);
    pressPreset(WEDDING.name);
    fireEvent.click(readButton()!);
    expect(refine).toHaveBeenCalledWith({ brief: WEDDING.text });
    expect(readButton()).toHaveTextContent("Reading…");
    expect(readButton()).toBeDisabled();
    expect(textBox()).not.toHaveAttribute("readonly");

    answer.resolve({ constraints: hosted(), refined: true, reason: "" });
    await settle();
    expect(readButton()).toHaveTextContent(READ);
    expect(tileValues().Length).toBe("10 minutes");
    expect(tileValues().Tempo).toBe("120–128 BPM");
    expect(counter()).toBe(`Rules + model · ${WEDDING.text.length} / 4000`);
    expect(notes()).toBe(
      "Read by the hosted model, merged over your stated values. Editing a brief does not build anything on its own — the Set step does that. Your brief is saved on this computer.",
    );
    act(() => studio.toggleExpert());
    expect(screen.getByText(/^Read by: /).textContent).toBe("Read by: local rules, then the hosted model for the gaps.");

    typeBrief(WEDDING.text + "!");
    expect(tileValues().Length).toBe("240 minutes");
    expect(counter()).toMatch(/^Local rules · /);
    expect(notes()).not.toMatch(/hosted model/);

    typeBrief(WEDDING.text);
    expect(tileValues().Length).toBe("10 minutes");
    expect(notes()).toMatch(/^Read by the hosted model/);
  });

  it("an answer without the model shows its reason; the counter follows refinedBy", async () => {
    refine.mockResolvedValue({
      constraints: hosted({ refinedBy: "rules" }),
      refined: false,
      reason: "The rules already understood this brief.",
    });
    render(<Harness />);
    pressPreset(WEDDING.name);
    fireEvent.click(readButton()!);
    await settle();
    expect(notes()).toMatch(/^The rules already understood this brief\. Editing a brief/);
    expect(counter()).toMatch(/^Local rules · /);
  });

  it("a preset pressed while a reading is shown shows the preset's local reading", async () => {
    refine.mockResolvedValue({ constraints: hosted(), refined: true, reason: "" });
    render(<Harness />);
    pressPreset(WEDDING.name);
    fireEvent.click(readButton()!);
    await settle();
    expect(tileValues().Length).toBe("10 minutes");
    pressPreset(BAR.name);
    expect(tileValues().Length).toBe("300 minutes");
    pressPreset(WEDDING.name);
    expect(tileValues().Length).toBe("10 minutes");
  });

  it.each<[string, () => Promise<unknown>, string]>([
    ["the back end's text", () => Promise.reject(BUSY), BUSY],
    ["an error object", () => Promise.reject(new Error("Service door closed.")), "Service door closed."],
    ["a failure without text", () => Promise.reject(null), "The brief could not be read."],
    ["an answer that is no record", () => Promise.resolve("ok"), "The brief could not be read."],
    ["an answer without constraints", () => Promise.resolve({ refined: true, reason: "" }), "The brief could not be read."],
    [
      "constraints lacking a shown member",
      () => Promise.resolve({ constraints: { ...hosted(), warnings: undefined }, refined: true, reason: "" }),
      "The brief could not be read.",
    ],
    [
      "constraints with a member of the wrong kind",
      () => Promise.resolve({ constraints: hosted({ vocals: "loud" as never }), refined: true, reason: "" }),
      "The brief could not be read.",
    ],
    [
      "a reason that is no text",
      () => Promise.resolve({ constraints: hosted(), refined: false, reason: null }),
      "The brief could not be read.",
    ],
  ])("a reading that ends with %s shows it in the alert, and it stays while typing", async (_, result, text) => {
    refine.mockImplementation(result);
    render(<Harness />);
    pressPreset(WEDDING.name);
    fireEvent.click(readButton()!);
    await settle();
    expect(alertLine()).toHaveTextContent(text);
    expect(tileValues().Length).toBe("240 minutes");
    expect(readButton()).toBeEnabled();
    typeBrief(WEDDING.text + " More.");
    expect(alertLine()).toHaveTextContent(text);

    refine.mockReturnValue(new Promise(() => {}));
    fireEvent.click(readButton()!);
    expect(alertLine()).toBeNull();
  });

  it("a failed reading leaves the held one as it was", async () => {
    refine.mockResolvedValueOnce({ constraints: hosted(), refined: true, reason: "" }).mockRejectedValueOnce(BUSY);
    render(<Harness />);
    pressPreset(WEDDING.name);
    fireEvent.click(readButton()!);
    await settle();
    fireEvent.click(readButton()!);
    await settle();
    expect(alertLine()).toHaveTextContent(BUSY);
    expect(tileValues().Length).toBe("10 minutes");
  });

  it("leaving the step during a reading drops its answer; coming back shows the local reading, button enabled", async () => {
    const answer = deferred<unknown>();
    refine.mockReturnValue(answer.promise);
    render(<Harness />);
    pressPreset(WEDDING.name);
    fireEvent.click(readButton()!);
    fireEvent.click(screen.getByText("toggle step"));
    answer.resolve({ constraints: hosted(), refined: true, reason: "" });
    await settle();
    fireEvent.click(screen.getByText("toggle step"));
    expect(tileValues().Length).toBe("240 minutes");
    expect(readButton()).toHaveTextContent(READ);
    expect(readButton()).toBeEnabled();
  });
});

afterEach(() => {
  vi.useRealTimers();
});
