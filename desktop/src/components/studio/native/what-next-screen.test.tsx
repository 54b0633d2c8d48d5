import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import type { NativeTrack } from "../../../lib/studio/native/types";
import { LIFTS, NativeWhatNextScreen, toCandidate } from "./what-next-screen";
import { installBackend, track, trackId } from "./set/test-providers";

function renderWhatNext(tracks: NativeTrack[], prepare: (backend: ReturnType<typeof installBackend>) => void = () => {}) {
  const backend = installBackend({ tracks });
  prepare(backend);
  const view = render(<NativeWhatNextScreen />);
  return { backend, view, user: userEvent.setup() };
}

const rows = () => screen.queryAllByRole("listitem");
const rowNames = () => rows().map((row) => row.querySelector("p")!.textContent);
const playing = () => screen.getByLabelText("Playing now") as HTMLSelectElement;
const loaded = () => waitFor(() => expect(screen.queryByRole("status")).toBeNull());

afterEach(() => {
  delete window.__HALVANE_BRIDGE__;
});

describe("toCandidate and LIFTS", () => {
  it("reads tempo, key and level from the analysis, and ranks an unanalysed track at level 0", () => {
    expect(toCandidate(track(1, { bpm: 128, key: "C major", rms: 0.3 }))).toEqual({
      id: trackId(1),
      name: "Track 001",
      bpm: 128,
      key: "C major",
      rms: 0.3,
    });
    expect(toCandidate(track(2, { analysed: false }))).toEqual({
      id: trackId(2),
      name: "Track 002",
      bpm: null,
      key: null,
      rms: 0,
    });
    expect(LIFTS.map((l) => [l.id, l.label])).toEqual([
      ["up", "Lift it"],
      ["hold", "Hold it"],
      ["down", "Bring it down"],
    ]);
  });
});

describe("NativeWhatNextScreen", () => {
  it("reads a library of 450 tracks in three pages and starts from the first track with a tempo", async () => {
    const tracks = Array.from({ length: 450 }, (_, i) =>
      i < 2 ? track(i + 1, { bpm: null }) : track(i + 1, { bpm: 100 + (i % 40) }),
    );
    const { backend } = renderWhatNext(tracks);
    expect(screen.getByRole("status")).toHaveTextContent("Reading your library…");
    await loaded();
    expect(backend.requestsOf("studio_workspace:library")).toEqual(
      [0, 200, 400].map((offset) => ({ operation: "library", query: "", offset, limit: 200 })),
    );
    expect(playing().value).toBe(trackId(3));
    expect(playing().options).toHaveLength(450);
    expect(playing().options[0]!.textContent).toBe("Track 001");
    expect(playing().options[2]!.textContent).toBe("Track 003 · 102 BPM");
    expect(screen.getByText(/tracks analysed\./).textContent).toBe(
      `${(448).toLocaleString()} of ${(450).toLocaleString()} tracks analysed. Unanalysed tracks rank last and say so.`,
    );
    expect(rows()).toHaveLength(10);
    expect(within(rows()[0]!).getByText("01")).toBeInTheDocument();
    expect(within(rows()[9]!).getByText("10")).toBeInTheDocument();
  });

  it("moves on to the record marked played, ranking without both, and clears the played list", async () => {
    const tracks = [
      track(1, { bpm: 124, key: "A minor", name: "Opener" }),
      track(2, { bpm: 124, key: "A minor", name: "Beta" }),
      track(3, { bpm: 124, key: "E minor", name: "Gamma" }),
      track(4, { bpm: 124, key: "D minor", name: "Delta" }),
      track(5, { bpm: 100, key: "F# major", name: "Epsilon" }),
    ];
    const { user } = renderWhatNext(tracks);
    await loaded();
    expect(rowNames()).toEqual(["Beta", "Delta", "Gamma", "Epsilon"]);
    expect(screen.queryByRole("button", { name: /^Clear/ })).toBeNull();

    await user.click(within(rows()[2]!).getByRole("button", { name: "Played it" }));
    expect(playing().value).toBe(trackId(3));
    expect(rowNames()).toEqual(["Beta", "Delta", "Epsilon"]);
    expect(screen.getByRole("button", { name: "Clear 1 played" })).toBeInTheDocument();

    // Choosing a played record makes it the one playing; it stays played.
    await user.selectOptions(playing(), trackId(1));
    expect(rowNames()).toEqual(["Beta", "Delta", "Gamma", "Epsilon"]);
    expect(screen.getByRole("button", { name: "Clear 1 played" })).toBeInTheDocument();

    await user.click(within(rows()[0]!).getByRole("button", { name: "Played it" }));
    await user.click(within(rows()[0]!).getByRole("button", { name: "Played it" }));
    expect(screen.getByRole("button", { name: "Clear 3 played" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Clear 3 played" }));
    expect(screen.queryByRole("button", { name: /^Clear/ })).toBeNull();
    expect(rows()).toHaveLength(4);
  });

  it("shows reasons, code and score, and follows the energy choice", async () => {
    const tracks = [
      track(1, { bpm: 128, key: "A minor", rms: 0.2, name: "Now" }),
      track(2, { bpm: 128, key: "A minor", rms: 0.2, name: "Twin" }),
      track(3, { bpm: 128, key: null, rms: 0.4, name: "Keyless" }),
    ];
    const { user } = renderWhatNext(tracks);
    await loaded();
    const hold = screen.getByRole("button", { name: "Hold it" });
    expect(hold).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("button", { name: "Lift it" })).toHaveAttribute("aria-pressed", "false");

    const [twin, keyless] = rows();
    expect(within(twin!).getByText("128 BPM — the same tempo · 8A — the same key · Sits at the same level")).toBeInTheDocument();
    expect(within(twin!).getByText("8A")).toBeInTheDocument();
    const score = within(twin!).getByTitle("Relative fit within this list");
    expect(score).toHaveTextContent("100");
    expect(score.style.color).toBe("var(--hv-green)");
    expect(within(keyless!).getByText("—")).toBeInTheDocument();
    expect(within(keyless!).getByText("128 BPM — the same tempo · Key not measured yet")).toBeInTheDocument();
    expect(within(keyless!).getByTitle("Relative fit within this list").style.color).toBe("var(--hv-mut)");

    await user.click(screen.getByRole("button", { name: "Lift it" }));
    expect(screen.getByRole("button", { name: "Lift it" })).toHaveAttribute("aria-pressed", "true");
    expect(hold).toHaveAttribute("aria-pressed", "false");
    expect(rowNames()).toEqual(["Twin", "Keyless"]);
    expect(within(rows()[0]!).getByText("128 BPM — the same tempo · 8A — the same key")).toBeInTheDocument();
    expect(
      within(rows()[1]!).getByText("128 BPM — the same tempo · Key not measured yet · Louder than the one playing"),
    ).toBeInTheDocument();
  });

  it("ranks a library without analyses and says so", async () => {
    renderWhatNext([1, 2, 3].map((n) => track(n, { analysed: false })));
    await loaded();
    expect(playing().value).toBe(trackId(1));
    expect(screen.getByText(/tracks analysed\./)).toHaveTextContent(
      "0 of 3 tracks analysed. Unanalysed tracks rank last and say so.",
    );
    for (const row of rows()) {
      expect(within(row).getByText("Tempo not measured yet · Key not measured yet · Sits at the same level")).toBeInTheDocument();
    }
  });

  it.each([
    ["an empty library", [] as NativeTrack[], "Nothing to work with yet"],
    ["a single track", [track(1)], "Every other track is marked played. Clear the list to start again."],
  ])("shows its panel for %s", async (_name, tracks, text) => {
    renderWhatNext(tracks);
    await loaded();
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(rows()).toHaveLength(0);
  });

  it("shows a failed read in the alert line above the empty panel", async () => {
    renderWhatNext([], (backend) => backend.on("studio_workspace:library", () => Promise.reject(null)));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("The operation could not be completed."));
    expect(screen.getByText("Nothing to work with yet")).toBeInTheDocument();
  });

  it("stops reading when left before the library has arrived", async () => {
    const tracks = Array.from({ length: 450 }, (_, i) => track(i + 1));
    const backend = installBackend({ tracks });
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    backend.on("studio_workspace:library", async (call) => {
      await gate;
      const { offset } = call.args.request as { offset: number };
      return { tracks: tracks.slice(offset, offset + 200), total: 450 };
    });
    const view = render(<NativeWhatNextScreen />);
    view.unmount();
    release();
    await new Promise((r) => setTimeout(r, 10));
    expect(backend.callsOf("studio_workspace:library")).toHaveLength(1);
  });
});
