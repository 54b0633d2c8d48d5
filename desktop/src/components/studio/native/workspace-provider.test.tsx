import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_BRIEF } from "../../../content/studio/fixtures";
import { useNativeWorkspace, type WorkspaceContext } from "../../../lib/studio/native/context";
import type { Project } from "../../../lib/studio/native/types";
import { CONFLICT, deferred, installFakeWorkspace, type FakeWorkspace } from "../../../test/fake-workspace";
import { StudioStateProvider, useStudio, type StudioState } from "../shell/studio-state";
import { NativeWorkspaceProvider } from "./workspace-provider";

const SAVED = "Saved on this computer";
const RESTORED = "Recovered and saved on this computer";
const NOT_SAVED = "Not saved — retry before quitting";
const ID = "b".repeat(64);

// The first render of a file pays for warming up; a loaded machine must not turn that into failures.
vi.setConfig({ testTimeout: 20_000 });

let ctx: WorkspaceContext;
let studio: StudioState;
let fake: FakeWorkspace;

function Probe() {
  ctx = useNativeWorkspace();
  studio = useStudio();
  return <button type="button">inside</button>;
}

function mount() {
  return render(
    <StudioStateProvider>
      <NativeWorkspaceProvider>
        <Probe />
      </NativeWorkspaceProvider>
    </StudioStateProvider>,
  );
}

/** Lets timers run for `ms` and every promise settle that they release. */
async function elapse(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function mountLoaded() {
  const view = mount();
  await elapse();
  return view;
}

function type(text: string) {
  act(() => studio.setBrief(text));
}

const status = () => screen.getByRole("status").textContent;
const revisionLabel = () => screen.getByText(/^Revision \d+$/).textContent;
const alertText = () => screen.queryByRole("alert")?.textContent ?? null;
const button = (name: string | RegExp) => screen.getByRole("button", { name });

function project(brief: string, items: Project["items"] = []): Project {
  return { schemaVersion: 1, name: "Untitled set", brief, items };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  fake?.uninstall();
});

describe("opening", () => {
  it("first start on an empty workspace: saved status, revision 0, empty brief, one dirty:false", async () => {
    fake = installFakeWorkspace();
    const gate = deferred<void>();
    fake.state.loadGate = gate.promise;
    mount();
    expect(status()).toBe("Opening local project…");
    expect(button("Save now")).toBeDisabled();
    expect(studio.brief).toBe(DEFAULT_BRIEF);
    expect(ctx.project).toBeNull();
    await expect(ctx.flush()).rejects.toThrow("Wait for the project to finish opening.");

    gate.resolve();
    await elapse();
    expect(status()).toBe(SAVED);
    expect(revisionLabel()).toBe("Revision 0");
    expect(studio.brief).toBe("");
    expect(ctx.project).toEqual(project(""));
    expect(ctx.revision).toBe(0);
    expect(fake.unsaved()).toEqual([false]);
    expect(button("Save now")).toBeEnabled();
    await elapse(2000);
    expect(fake.saves()).toEqual([]);
  });

  it("a failed load shows its message and leaves the page without a project", async () => {
    fake = installFakeWorkspace();
    fake.state.loadFailure = "Saved project is invalid; use recovery history.";
    mount();
    await elapse();
    expect(alertText()).toBe("Saved project is invalid; use recovery history.");
    expect(status()).toBe("Opening local project…");
    expect(ctx.project).toBeNull();
    expect(button("Save now")).toBeDisabled();
    expect(fake.unsaved()).toEqual([]);
    await expect(ctx.flush()).rejects.toThrow("Wait for the project to finish opening.");
  });

  it("the refusal to quit shows in the alert, and the subscription ends with the provider", async () => {
    fake = installFakeWorkspace();
    const view = await mountLoaded();
    expect(fake.handlerCount("studio-exit-blocked")).toBe(1);
    act(() => fake.emit("studio-exit-blocked", "Save pending edits and stop playback, recording and export before quitting."));
    expect(alertText()).toBe("Save pending edits and stop playback, recording and export before quitting.");
    act(() => fake.emit("studio-exit-blocked", "Save pending edits and stop playback, recording and export before closing."));
    expect(alertText()).toBe("Save pending edits and stop playback, recording and export before closing.");
    view.unmount();
    expect(fake.handlerCount("studio-exit-blocked")).toBe(0);
  });
});

describe("autosave", () => {
  it("five keystrokes within 500 ms: five dirty:true, one save 500 ms after the last, then dirty:false", async () => {
    fake = installFakeWorkspace();
    await mountLoaded();
    fake.state.holdSaves = true;
    for (const text of ["a", "ab", "abc", "abcd", "abcde"]) {
      type(text);
      await elapse(90);
    }
    expect(fake.unsaved()).toEqual([false, true, true, true, true, true]);
    expect(status()).toBe("Unsaved changes");
    await elapse(409);
    expect(fake.saves()).toEqual([]);
    await elapse(1);
    expect(fake.saves()).toEqual([{ operation: "save", expected: 0, project: project("abcde") }]);
    expect(status()).toBe("Saving…");

    fake.releaseSave();
    await elapse();
    expect(status()).toBe(SAVED);
    expect(revisionLabel()).toBe("Revision 1");
    expect(ctx.revision).toBe(1);
    expect(fake.unsaved()).toEqual([false, true, true, true, true, true, false]);
    await elapse(2000);
    expect(fake.saves()).toHaveLength(1);
  });

  it("typing a character and deleting it within 500 ms stores nothing", async () => {
    fake = installFakeWorkspace();
    await mountLoaded();
    type("x");
    await elapse(200);
    type("");
    await elapse(2000);
    expect(fake.unsaved()).toEqual([false, true, false]);
    expect(fake.saves()).toEqual([]);
    expect(status()).toBe("Unsaved changes"); // the watch leaves the status as it was
  });

  it("an edit that returns to the stored content while a save runs is stored without waiting for another edit", async () => {
    fake = installFakeWorkspace();
    await mountLoaded();
    fake.state.holdSaves = true;
    type("a");
    await elapse(500);
    expect(fake.saves()).toHaveLength(1);
    type(""); // equal to revision 0, the saved key of this moment
    await elapse(1000);
    expect(fake.saves()).toHaveLength(1);

    fake.state.holdSaves = false;
    fake.releaseSave();
    await elapse();
    expect(status()).toBe("Unsaved changes");
    expect(fake.unsaved().at(-1)).toBe(true);
    await elapse(500);
    expect(fake.saves().map((s) => [s.expected, s.project.brief])).toEqual([
      [0, "a"],
      [1, ""],
    ]);
    expect(status()).toBe(SAVED);
    expect(revisionLabel()).toBe("Revision 2");
    expect(fake.unsaved().at(-1)).toBe(false);
  });

  it("a failing unsaved flag is shown, and the autosave still runs", async () => {
    fake = installFakeWorkspace();
    await mountLoaded();
    fake.state.unsavedFailure = "Project storage busy.";
    type("a");
    await elapse();
    expect(alertText()).toBe("Project storage busy.");
    fake.state.unsavedFailure = null;
    await elapse(500);
    expect(fake.saves()).toHaveLength(1);
    expect(status()).toBe(SAVED);
    expect(alertText()).toBeNull();
  });
});

describe("flush", () => {
  it("\"Save now\" with nothing changed sends no save, only dirty:false", async () => {
    fake = installFakeWorkspace();
    await mountLoaded();
    fireEvent.click(button("Save now"));
    await elapse();
    expect(fake.saves()).toEqual([]);
    expect(fake.unsaved()).toEqual([false, false]);
    expect(status()).toBe(SAVED);
    expect(revisionLabel()).toBe("Revision 0");
  });

  it("a flush while the autosave is pending cancels it and is the only save", async () => {
    fake = installFakeWorkspace();
    await mountLoaded();
    type("late night");
    await elapse(200);
    let answer: unknown;
    act(() => void ctx.flush().then((a) => (answer = a)));
    await elapse(2000);
    expect(fake.saves()).toHaveLength(1);
    expect(answer).toEqual({ revision: 1, project: project("late night") });
  });

  it("two flushes during a running save, with no edit after it, both complete with its revision", async () => {
    fake = installFakeWorkspace();
    await mountLoaded();
    fake.state.holdSaves = true;
    type("peak at 20");
    await elapse(500);
    expect(fake.saves()).toHaveLength(1);
    const results: number[] = [];
    act(() => {
      void ctx.flush().then((a) => results.push(a.revision));
      void ctx.flush().then((a) => results.push(a.revision));
    });
    await elapse();
    expect(results).toEqual([]);
    fake.releaseSave();
    await elapse();
    expect(results).toEqual([1, 1]);
    expect(fake.saves()).toHaveLength(1);
    expect(status()).toBe(SAVED);
  });

  it("update then flush in one go stores the new project, not the one of the last render", async () => {
    fake = installFakeWorkspace();
    await mountLoaded();
    const applied = project(studio.brief, [
      { trackId: ID, startSec: 0, durationSec: 180, locked: true, reason: "opener" },
    ]);
    let stored: unknown;
    act(() => {
      ctx.update(applied);
      void ctx.flush().then((a) => (stored = a));
    });
    await elapse(1000);
    expect(fake.saves().map((s) => s.project)).toEqual([applied]);
    expect(stored).toEqual({ revision: 1, project: applied });
    expect(ctx.project).toEqual(applied);
    expect(status()).toBe(SAVED);
    expect(fake.unsaved().at(-1)).toBe(false);
  });

  it("an edit made while a save runs is stored by its own save, naming the new revision", async () => {
    fake = installFakeWorkspace();
    await mountLoaded();
    fake.state.holdSaves = true;
    type("one");
    await elapse(500);
    type("one two");
    await elapse(500);
    fake.state.holdSaves = false;
    fake.releaseSave();
    await elapse();
    expect(fake.saves().map((s) => [s.expected, s.project.brief])).toEqual([
      [0, "one"],
      [1, "one two"],
    ]);
    expect(revisionLabel()).toBe("Revision 2");
    expect(status()).toBe(SAVED);
  });
});

describe("refused saves", () => {
  it.each([
    CONFLICT,
    "Unsupported or oversized project.",
    "Invalid set timing or track reference.",
    "Set references a track outside this library.",
    "Analyze every selected track before saving a set.",
    "Set entry exceeds its analyzed source duration.",
    "Project storage busy.",
  ])("%s: shown, status not saved, revision kept, unsaved flag left true", async (refusal) => {
    fake = installFakeWorkspace();
    await mountLoaded();
    fake.state.refuseSave = refusal;
    type("a brief");
    await elapse(500);
    expect(alertText()).toBe(refusal);
    expect(status()).toBe(NOT_SAVED);
    expect(revisionLabel()).toBe("Revision 0");
    expect(fake.unsaved()).toEqual([false, true]);

    // A flush tries again with the same expected revision and fails the same way.
    let failure: unknown;
    act(() => void ctx.flush().catch((f) => (failure = f)));
    await elapse();
    expect(failure).toBe(refusal);
    expect(fake.saves().map((s) => s.expected)).toEqual([0, 0]);
    expect(fake.unsaved()).toEqual([false, true]);
    expect(ctx.project?.brief).toBe("a brief");

    // Once the back end accepts, the alert clears and the flag follows.
    fake.state.refuseSave = null;
    fireEvent.click(button("Save now"));
    await elapse();
    expect(alertText()).toBeNull();
    expect(status()).toBe(SAVED);
    expect(fake.unsaved().at(-1)).toBe(false);
  });
});

describe("recovery", () => {
  const seven = [1, 2, 3, 4, 5, 6, 7].map((n) => project(`brief of revision ${n}`));

  it("\"Recovery history\" answered with an empty list shows only \"Close history\"", async () => {
    fake = installFakeWorkspace();
    await mountLoaded();
    fireEvent.click(button("Recovery history"));
    await elapse();
    expect(button("Close history")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /^Restore revision/ })).toBeNull();
    fireEvent.click(button("Close history"));
    expect(screen.queryByRole("button", { name: "Close history" })).toBeNull();
  });

  it("a failed history call is shown and the list stays as it was", async () => {
    fake = installFakeWorkspace({ revisions: seven });
    await mountLoaded();
    fireEvent.click(button("Recovery history"));
    await elapse();
    fake.state.historyAnswers.push("Project storage busy.");
    fireEvent.click(button("Recovery history"));
    await elapse();
    expect(alertText()).toBe("Project storage busy.");
    expect(screen.getAllByRole("button", { name: /^Restore revision/ })).toHaveLength(7);
  });

  it("restore of 3 at 7 with unsaved edits stores the edits as 8, then revision 3's content as 9", async () => {
    fake = installFakeWorkspace({ revisions: seven });
    await mountLoaded();
    expect(revisionLabel()).toBe("Revision 7");
    type("my unsaved edit");
    await elapse(100);

    fireEvent.click(button("Recovery history"));
    await elapse();
    const labels = screen.getAllByRole("button", { name: /^Restore revision/ }).map((b) => b.textContent);
    expect(labels[0]).toBe("Restore revision 7 · 2026-03-01T20:07:07.250Z");
    expect(labels).toHaveLength(7);

    fake.state.holdSaves = true;
    fireEvent.click(button(/^Restore revision 3 ·/));
    await elapse();
    // While it runs the screens take no input and nothing else can start.
    expect(screen.getByRole("button", { name: "inside", hidden: true }).closest("[inert]")).not.toBeNull();
    expect(button("Save now")).toBeDisabled();
    expect(button("Recovery history")).toBeDisabled();
    expect(button(/^Restore revision 3 ·/)).toBeDisabled();
    expect(button("Close history")).toBeEnabled();

    fake.releaseSave();
    await elapse(1000);
    expect(fake.saves().map((s) => [s.expected, s.project.brief])).toEqual([[7, "my unsaved edit"]]);
    expect(fake.restores()).toEqual([{ operation: "restore", revision: 3, expected: 8 }]);
    expect(revisionLabel()).toBe("Revision 9");
    expect(status()).toBe(RESTORED);
    expect(studio.brief).toBe("brief of revision 3");
    expect(ctx.project).toEqual(seven[2]);
    expect(fake.doc(9)).toEqual(seven[2]);
    expect(screen.queryByRole("button", { name: "Close history" })).toBeNull();
    expect(screen.getByRole("button", { name: "inside" }).closest("[inert]")).toBeNull();
    expect(fake.unsaved().at(-1)).toBe(false);
    await elapse(2000);
    expect(fake.saves()).toHaveLength(1);
  });

  it("a restore whose flush is refused stops there, and the history stays open", async () => {
    fake = installFakeWorkspace({ revisions: seven });
    await mountLoaded();
    type("edit");
    fireEvent.click(button("Recovery history"));
    await elapse();
    fake.state.refuseSave = CONFLICT;
    fireEvent.click(button(/^Restore revision 3 ·/));
    await elapse();
    expect(fake.restores()).toEqual([]);
    expect(alertText()).toBe(CONFLICT);
    expect(status()).toBe(NOT_SAVED);
    expect(button(/^Restore revision 3 ·/)).toBeEnabled();
    expect(screen.getByRole("button", { name: "inside" }).closest("[inert]")).toBeNull();
  });

  it("after a failed load, restore takes the newest revision as expected and continues from it", async () => {
    fake = installFakeWorkspace({ revisions: seven.slice(0, 5) });
    fake.state.loadFailure = "Saved project is invalid; use recovery history.";
    await mountLoaded();
    fireEvent.click(button("Recovery history"));
    await elapse();
    fireEvent.click(button(/^Restore revision 2 ·/));
    await elapse();
    expect(fake.saves()).toEqual([]);
    expect(fake.ops("history")).toHaveLength(2);
    expect(fake.restores()).toEqual([{ operation: "restore", revision: 2, expected: 5 }]);
    expect(revisionLabel()).toBe("Revision 6");
    expect(status()).toBe(RESTORED);
    expect(alertText()).toBeNull();
    expect(ctx.project).toEqual(seven[1]);
    expect(studio.brief).toBe("brief of revision 2");
    expect(button("Save now")).toBeEnabled();
    expect(fake.unsaved()).toEqual([false]);

    type("going on");
    await elapse(500);
    expect(fake.saves().map((s) => s.expected)).toEqual([6]);
    expect(revisionLabel()).toBe("Revision 7");
  });

  it("restore with an empty history and no project: \"No recovery revisions are available.\"", async () => {
    fake = installFakeWorkspace({ revisions: seven.slice(0, 1) });
    fake.state.loadFailure = "Saved project is invalid; use recovery history.";
    await mountLoaded();
    fireEvent.click(button("Recovery history"));
    await elapse();
    fake.state.historyAnswers.push([]);
    fireEvent.click(button(/^Restore revision 1 ·/));
    await elapse();
    expect(alertText()).toBe("No recovery revisions are available.");
    expect(fake.restores()).toEqual([]);
    expect(ctx.project).toBeNull();
    expect(button(/^Restore revision 1 ·/)).toBeEnabled();
  });

  it("a load that answers after a restore has stored a project is not taken", async () => {
    fake = installFakeWorkspace({ revisions: seven.slice(0, 3) });
    const gate = deferred<void>();
    fake.state.loadGate = gate.promise;
    await mountLoaded();
    fireEvent.click(button("Recovery history"));
    await elapse();
    fireEvent.click(button(/^Restore revision 1 ·/));
    await elapse();
    expect(revisionLabel()).toBe("Revision 4");
    gate.resolve();
    await elapse();
    expect(revisionLabel()).toBe("Revision 4");
    expect(ctx.project).toEqual(seven[0]);
  });
});

describe("library version", () => {
  it("refreshLibrary raises the counter by one", async () => {
    fake = installFakeWorkspace();
    await mountLoaded();
    expect(ctx.libraryVersion).toBe(0);
    act(() => ctx.refreshLibrary());
    act(() => ctx.refreshLibrary());
    expect(ctx.libraryVersion).toBe(2);
  });
});

describe("strip", () => {
  it("labels each history entry with its revision and createdAt as received", async () => {
    fake = installFakeWorkspace();
    await mountLoaded();
    fake.state.historyAnswers.push([{ revision: 12, createdAt: "2026-03-01T20:15:07.250Z" }]);
    fireEvent.click(button("Recovery history"));
    await elapse();
    const strip = screen.getByTestId("workspace-strip");
    expect(within(strip).getByRole("button", { name: "Restore revision 12 · 2026-03-01T20:15:07.250Z" })).toBeEnabled();
  });
});
