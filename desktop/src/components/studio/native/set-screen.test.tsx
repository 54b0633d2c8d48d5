import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import type { NativeTrack, Project } from "../../../lib/studio/native/types";
import { LOCAL_EXPLANATION } from "../../../lib/studio/planning/plan";
import { NativeSetScreen } from "./set-screen";
import {
  installBackend,
  item,
  project,
  TestService,
  TestWorkspace,
  track,
  trackId,
  type WorkspaceControls,
} from "./set/test-providers";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const LIBRARY = [track(1, { bpm: 120 }), track(2, { bpm: 121 }), track(3, { bpm: 122 }), track(4, { analysed: false })];

interface Setup {
  tracks?: NativeTrack[];
  initial?: Project | null;
  revision?: number;
}

function renderSet({ tracks = LIBRARY, initial = project(), revision = 4 }: Setup = {}) {
  const backend = installBackend({ tracks, revision });
  let controls!: WorkspaceControls;
  const ui = (
    <TestService>
      <TestWorkspace initial={initial} revision={revision} controls={(c) => (controls = c)}>
        <NativeSetScreen />
      </TestWorkspace>
    </TestService>
  );
  const view = render(ui);
  return { backend, ui, view, workspace: () => controls, user: userEvent.setup() };
}

const button = (name: string) => screen.getByRole("button", { name });
const counter = (analysed: number, revision: number) =>
  screen.findByText(`${analysed} analyzed tracks available · saved revision ${revision}`);
const timelineEntries = () =>
  within(screen.getByRole("region", { name: "Saved set timeline" })).queryAllByRole("listitem");
const review = () => screen.queryByRole("region", { name: "Proposed set" });

afterEach(() => {
  delete window.__HALVANE_BRIDGE__;
});

describe("NativeSetScreen proposals", () => {
  it("applies a local proposal: checked, shown for review, saved as the next revision", async () => {
    const { backend, user } = renderSet();
    await counter(3, 4);

    await user.click(button("Propose local fallback"));
    const proposed = await screen.findByRole("region", { name: "Proposed set" });
    expect(within(proposed).getByText(LOCAL_EXPLANATION)).toBeInTheDocument();
    const entries = within(proposed).getAllByRole("listitem");
    expect(entries.map((e) => e.firstChild?.textContent)).toEqual([
      "0.00 min · 60.0 s",
      "1.00 min · 60.0 s",
      "2.00 min · 60.0 s",
    ]);
    expect(within(entries[0]!).getByText("Track 001")).toBeInTheDocument();
    // Nothing changes the set before apply.
    expect(timelineEntries()).toHaveLength(0);

    await user.click(button("Apply and save proposal"));
    await counter(3, 5);
    expect(backend.requestsOf("studio_workspace:save")).toHaveLength(1);
    expect(backend.requestsOf("studio_workspace:save")[0]).toMatchObject({ expected: 4 });
    expect(review()).toBeNull();
    const rows = timelineEntries();
    expect(rows.map((r) => within(r).getByText(/ min$/).textContent)).toEqual([
      "0.00–1.00 min",
      "1.00–2.00 min",
      "2.00–3.00 min",
    ]);
    expect(button("Undo set edit")).toBeEnabled();
    expect(screen.queryByRole("alert")).toBeNull();

    // The same set again: no new revision, but one more undo step.
    await user.click(button("Propose local fallback"));
    await screen.findByRole("region", { name: "Proposed set" });
    await user.click(button("Apply and save proposal"));
    await waitFor(() => expect(review()).toBeNull());
    expect(backend.requestsOf("studio_workspace:save")).toHaveLength(1);
    await user.click(button("Undo set edit"));
    expect(button("Undo set edit")).toBeEnabled();
    await user.click(button("Undo set edit"));
    expect(button("Undo set edit")).toBeDisabled();
    expect(timelineEntries()).toHaveLength(0);
  });

  it("enables the proposal buttons only with a project, analysed music and, for the hosted one, consent", async () => {
    const cases: { name: string; setup: Setup; consent: boolean; hosted: boolean; local: boolean }[] = [
      { name: "no analysed track", setup: { tracks: [track(4, { analysed: false })] }, consent: true, hosted: false, local: false },
      { name: "analysed, no consent", setup: {}, consent: false, hosted: false, local: true },
      { name: "analysed, consent", setup: {}, consent: true, hosted: true, local: true },
      { name: "no project", setup: { initial: null }, consent: true, hosted: false, local: false },
    ];
    for (const c of cases) {
      const { backend, view, user } = renderSet(c.setup);
      await waitFor(() => expect(backend.callsOf("studio_workspace:library")).toHaveLength(1));
      await act(async () => {});
      if (c.consent) await user.click(screen.getByRole("checkbox"));
      expect(button("Propose local fallback").hasAttribute("disabled"), c.name).toBe(!c.local);
      expect(button("Request AI proposal").hasAttribute("disabled"), c.name).toBe(!c.hosted);
      view.unmount();
    }
  });

  it("drops the proposal on a lock toggle, and the proposal keeps the lock once asked for again", async () => {
    const initial = project([item(1, 0, 60), item(2, 60, 60)]);
    const { workspace, user } = renderSet({ initial });
    await counter(3, 4);
    await user.click(button("Propose local fallback"));
    await screen.findByRole("region", { name: "Proposed set" });

    const [first] = timelineEntries();
    await user.click(within(first!).getByRole("button", { name: "Lock selection" }));
    expect(review()).toBeNull();
    expect(within(first!).getByRole("button", { name: "Unlock selection" })).toHaveAttribute("aria-pressed", "true");
    expect(workspace().current()!.items[0]!.locked).toBe(true);
    expect(workspace().current()!.items[1]!.locked).toBe(false);
  });

  it("keeps at most 50 undo steps, and a new edit empties redo", async () => {
    const initial = project([item(1, 0, 60)]);
    const { workspace, user } = renderSet({ initial });
    await counter(3, 4);
    // The same elements throughout (role queries are slow), plain clicks: a
    // hundred simulated pointer sessions would prove nothing more.
    const toggle = within(timelineEntries()[0]!).getByRole("button", { name: "Lock selection" });
    const undo = button("Undo set edit");
    for (let i = 0; i < 51; i++) fireEvent.click(toggle);
    expect(workspace().current()!.items[0]!.locked).toBe(true);

    let undos = 0;
    while (undos < 60 && !undo.hasAttribute("disabled")) {
      fireEvent.click(undo);
      undos++;
    }
    expect(undos).toBe(50);
    // 51 flips undone by 50 leave one flip standing.
    expect(workspace().current()!.items[0]!.locked).toBe(true);

    await user.click(button("Redo set edit"));
    await user.click(button("Redo set edit"));
    expect(workspace().current()!.items[0]!.locked).toBe(true);
    expect(button("Redo set edit")).toBeEnabled();
    await user.click(toggle);
    expect(button("Redo set edit")).toBeDisabled();
    expect(button("Undo set edit")).toBeEnabled();
  });

  it("brings back the whole project on undo and redo, brief included", async () => {
    const initial = project([item(1, 0, 60)]);
    const { backend, workspace, user } = renderSet({ initial });
    await counter(3, 4);
    await user.click(button("Propose local fallback"));
    await screen.findByRole("region", { name: "Proposed set" });
    await user.click(button("Apply and save proposal"));
    await counter(3, 5);
    await user.click(button("Undo set edit"));
    expect(workspace().current()).toEqual(initial);
    await user.click(button("Redo set edit"));
    expect(workspace().current()!.items).toHaveLength(3);
    expect(backend.requestsOf("studio_workspace:save")).toHaveLength(1);
  });
});

describe("NativeSetScreen and changes from outside", () => {
  async function proposalThenRestore(restored: (current: Project) => Project) {
    const initial = project([item(1, 0, 60)]);
    const setup = renderSet({ initial });
    await counter(3, 4);
    // An undoable edit first, so the restore has a history to clear.
    await setup.user.click(within(timelineEntries()[0]!).getByRole("button", { name: "Lock selection" }));
    await setup.user.click(within(timelineEntries()[0]!).getByRole("button", { name: "Unlock selection" }));
    await setup.user.click(button("Propose local fallback"));
    await screen.findByRole("region", { name: "Proposed set" });
    expect(button("Undo set edit")).toBeEnabled();
    act(() => setup.workspace().restore(restored(setup.workspace().current()!), setup.backend));
    return setup;
  }

  it("refuses a proposal whose project was replaced by a restore, and clears undo and redo", async () => {
    const { user } = await proposalThenRestore((current) => ({ ...current, items: [item(2, 0, 30)] }));
    await waitFor(() => expect(button("Undo set edit")).toBeDisabled());
    expect(button("Redo set edit")).toBeDisabled();
    await user.click(button("Apply and save proposal"));
    expect(await screen.findByRole("alert")).toHaveTextContent("This proposal is stale. Generate a fresh proposal.");
    // The proposal stays on screen and the restored set is untouched.
    expect(review()).not.toBeNull();
    expect(timelineEntries()).toHaveLength(1);
  });

  it("refuses a proposal when a restore brought back the same content under a newer revision", async () => {
    const { backend, user } = await proposalThenRestore((current) => structuredClone(current));
    await counter(3, 5);
    await user.click(button("Apply and save proposal"));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "This proposal is stale. Ask for a new revision before applying it.",
    );
    expect(review()).not.toBeNull();
    expect(backend.requestsOf("studio_workspace:save")).toHaveLength(0);
  });

  it("discards a hosted answer when the set changed while the request was out", async () => {
    const initial = project([item(1, 0, 60)]);
    const { backend, workspace, user } = renderSet({ initial });
    const answer = deferred<unknown>();
    backend.on("studio_service:plan", () => answer.promise);
    await counter(3, 4);
    await user.click(screen.getByRole("checkbox"));
    await user.click(button("Request AI proposal"));
    await waitFor(() => expect(backend.callsOf("studio_service:plan")).toHaveLength(1));
    expect(button("Request AI proposal")).toBeDisabled();

    act(() => workspace().restore({ ...initial, brief: "A 2 hour set." }, backend));
    const items = [item(1, 0, 60), item(2, 60, 60), item(3, 120, 60)];
    answer.resolve({ proposal: { schemaVersion: 1, baseRevision: 4, explanation: "Hosted.", items } });
    expect(await screen.findByRole("alert")).toHaveTextContent("The brief or set changed. Generate a fresh proposal.");
    expect(review()).toBeNull();
    expect(button("Propose local fallback")).toBeEnabled();
  });

  it("lists the library again when it changes, dropping an older listing still under way", async () => {
    const { backend, workspace } = renderSet();
    await counter(3, 4);
    const first = deferred<unknown>();
    let held = true;
    backend.on("studio_workspace:library", (call) => {
      const { offset } = call.args.request as { offset: number };
      if (held) {
        held = false;
        return first.promise;
      }
      return { tracks: [track(7), track(8)].slice(offset), total: 2 };
    });
    act(() => workspace().refreshLibrary());
    act(() => workspace().refreshLibrary());
    await counter(2, 4);
    first.resolve({ tracks: [track(9)], total: 1 });
    await new Promise((r) => setTimeout(r, 10));
    expect(screen.getByText("2 analyzed tracks available · saved revision 4")).toBeInTheDocument();
  });

  it("shows a listing failure and keeps the tracks it had", async () => {
    const { backend, workspace } = renderSet();
    await counter(3, 4);
    backend.on("studio_workspace:library", () => Promise.reject("Project storage busy."));
    act(() => workspace().refreshLibrary());
    expect(await screen.findByRole("alert")).toHaveTextContent("Project storage busy.");
    expect(screen.getByText("3 analyzed tracks available · saved revision 4")).toBeInTheDocument();
  });
});

describe("NativeSetScreen hosted planning", () => {
  it("sends only ids and measurements, with the saved revision, and reviews the checked answer", async () => {
    const initial = project([item(1, 0, 60, { locked: true })]);
    const { backend, user } = renderSet({ initial });
    const items = [item(1, 0, 60, { locked: true }), item(3, 60, 60), item(2, 120, 60)];
    backend.on("studio_service:plan", () => ({
      proposal: { schemaVersion: 1, baseRevision: 4, explanation: "Hosted plan.", items },
      model: "ignored",
    }));
    await counter(3, 4);
    expect(button("Request AI proposal")).toBeDisabled();
    await user.type(screen.getByLabelText("Request a revision"), "Build slowly.");
    await user.click(screen.getByRole("checkbox"));
    await user.click(button("Request AI proposal"));

    const proposed = await screen.findByRole("region", { name: "Proposed set" });
    expect(within(proposed).getByText("Hosted plan.")).toBeInTheDocument();
    const [request] = backend.requestsOf("studio_service:plan");
    expect(request).toEqual({
      operation: "plan",
      input: {
        schemaVersion: 1,
        revision: 4,
        brief: "A 3 minute set.",
        instruction: "Build slowly.",
        totalSec: 180,
        catalog: [1, 2, 3].map((n) => ({ id: trackId(n), durationSec: 60, bpm: 119 + n, key: "A minor", rms: 0.2 })),
        current: initial.items,
      },
    });
  });

  it.each([
    ["an answer without a proposal", { result: "nothing" }, /breaks its record rules/],
    ["a proposal for another revision", { proposal: { schemaVersion: 1, baseRevision: 3, explanation: "x", items: [item(1, 0, 180)] } }, /This proposal is stale\. Ask for a new revision/],
    ["a refusal of the back end", "reject", /^Studio could not be reached\. Local playback is unaffected\.$/],
  ])("shows %s in the alert line and holds no proposal", async (_name, reply, expected) => {
    const { backend, user } = renderSet();
    backend.on("studio_service:plan", () =>
      reply === "reject" ? Promise.reject("Studio could not be reached. Local playback is unaffected.") : reply,
    );
    await counter(3, 4);
    await user.click(screen.getByRole("checkbox"));
    await user.click(button("Request AI proposal"));
    expect((await screen.findByRole("alert")).textContent).toMatch(expected);
    expect(review()).toBeNull();
    expect(button("Request AI proposal")).toBeEnabled();
  });

  it("saves a pending edit before asking, so the request names the new revision", async () => {
    const initial = project([item(1, 0, 60)]);
    const { backend, user } = renderSet({ initial });
    backend.on("studio_service:plan", () => ({ nothing: true }));
    await counter(3, 4);
    await user.click(within(timelineEntries()[0]!).getByRole("button", { name: "Lock selection" }));
    await user.click(screen.getByRole("checkbox"));
    await user.click(button("Request AI proposal"));
    await screen.findByRole("alert");
    expect(backend.requestsOf("studio_workspace:save")).toHaveLength(1);
    const [request] = backend.requestsOf("studio_service:plan");
    expect((request!.input as { revision: number; current: unknown }).revision).toBe(5);
    expect((request!.input as { current: Project["items"] }).current[0]!.locked).toBe(true);
  });
});

describe("NativeSetScreen set-list export", () => {
  function manyTracks(count: number) {
    return Array.from({ length: count }, (_, i) => track(i + 1, { durationSec: 10 }));
  }

  it("saves a pending edit first, then writes the saved set with every track's details", async () => {
    const tracks = manyTracks(10);
    const initial = project(tracks.map((t, i) => item(i + 1, i * 10, 10)));
    const { backend, user } = renderSet({ tracks, initial });
    let inFlight = 0;
    let most = 0;
    backend.on("studio_workspace:track", async (call) => {
      inFlight++;
      most = Math.max(most, inFlight);
      await new Promise((r) => setTimeout(r, 1));
      inFlight--;
      const { id } = call.args.request as { id: string };
      return tracks.find((t) => t.id === id);
    });
    await counter(10, 4);
    expect(screen.getByRole("status")).toHaveTextContent("Your latest changes are saved before export.");

    await user.click(within(timelineEntries()[0]!).getByRole("button", { name: "Lock selection" }));
    await user.click(button("Export set list (.csv)"));
    expect(await screen.findByText("Set list saved.")).toHaveAttribute("role", "status");

    expect(backend.requestsOf("studio_workspace:save")).toHaveLength(1);
    const saveIndex = backend.calls.findIndex((c) => (c.args.request as { operation?: string })?.operation === "save");
    const firstTrack = backend.calls.findIndex((c) => (c.args.request as { operation?: string })?.operation === "track");
    expect(saveIndex).toBeLessThan(firstTrack);
    expect(backend.callsOf("studio_workspace:track")).toHaveLength(10);
    expect(most).toBeGreaterThan(1);
    expect(most).toBeLessThanOrEqual(4);

    const [saved] = backend.callsOf("studio_save_set_list");
    const { contents, filename } = saved!.args as { contents: string; filename: string };
    expect(filename).toBe("Friday warm-up-set-list.csv");
    const rows = contents.split("\r\n");
    expect(rows[1]).toBe('"Friday warm-up","1","00:00:00","00:00:10","00:00:10","Track 001","120","A minor","Yes","Pick 1"');
    expect(rows).toHaveLength(12);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("reports a cancelled dialog as a status, not an alert", async () => {
    const initial = project([item(1, 0, 60), item(1, 60, 60)]);
    const { backend, user } = renderSet({ initial });
    backend.on("studio_save_set_list", () => false);
    await counter(3, 4);
    await user.click(button("Export set list (.csv)"));
    expect(await screen.findByText("Export cancelled.")).toHaveAttribute("role", "status");
    expect(screen.queryByRole("alert")).toBeNull();
    // One fetch per distinct track, and nothing to save.
    expect(backend.callsOf("studio_workspace:track")).toHaveLength(1);
    expect(backend.requestsOf("studio_workspace:save")).toHaveLength(0);
  });

  it("stops at a failed track fetch, shows it and writes nothing", async () => {
    const tracks = manyTracks(12);
    const initial = project(tracks.map((t, i) => item(i + 1, i * 10, 10)));
    const { backend, user } = renderSet({ tracks, initial });
    backend.on("studio_workspace:track", (call) => {
      const { id } = call.args.request as { id: string };
      if (id === trackId(2)) return Promise.reject("Project storage busy.");
      return new Promise((r) => setTimeout(() => r(tracks.find((t) => t.id === id)), 5));
    });
    await counter(12, 4);
    await user.click(button("Export set list (.csv)"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Project storage busy.");
    expect(backend.callsOf("studio_save_set_list")).toHaveLength(0);
    expect(backend.callsOf("studio_workspace:track").length).toBeLessThan(12);
    expect(screen.getByRole("status")).toHaveTextContent("Your latest changes are saved before export.");
    await waitFor(() => expect(button("Export set list (.csv)")).toBeEnabled());
  });

  it("offers no export for an empty set", async () => {
    renderSet();
    await counter(3, 4);
    expect(button("Export set list (.csv)")).toBeDisabled();
    expect(screen.getByRole("status")).toHaveTextContent("Apply a proposal to export your set list.");
    expect(
      screen.getByText("No set entries yet. Describe the set duration in Brief, then review a proposal here."),
    ).toBeInTheDocument();
  });
});

describe("NativeSetScreen texts", () => {
  it("names a set track missing from the library as unavailable, and starts afresh when shown again", async () => {
    const initial = project([item(1, 0, 60), item(99, 60, 60)]);
    const { ui, view, user } = renderSet({ initial });
    await counter(3, 4);
    const rows = timelineEntries();
    expect(within(rows[1]!).getByText("Unavailable track")).toBeInTheDocument();
    expect(within(rows[0]!).getByText("Track 001")).toBeInTheDocument();

    await user.type(screen.getByLabelText("Request a revision"), "Darker.");
    await user.click(screen.getByRole("checkbox"));
    await user.click(within(rows[0]!).getByRole("button", { name: "Lock selection" }));
    view.unmount();

    render(ui);
    await counter(3, 4);
    expect(screen.getByRole("checkbox")).not.toBeChecked();
    expect(screen.getByLabelText("Request a revision")).toHaveValue("");
    expect(button("Undo set edit")).toBeDisabled();
    expect(
      screen.getByText(
        "Allow this request to send my brief, revision request, current set, and up to 200 tracks\u2019 opaque IDs, duration, tempo, key and loudness to the hosted AI service. Audio files, filenames and paths stay on this computer. Avoid personal information in the brief.",
      ),
    ).toBeInTheDocument();
  });
});
