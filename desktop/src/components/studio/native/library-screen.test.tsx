import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Analysis, LibraryPage, NativeTrack } from "../../../lib/studio/native/types";
import { waveformPath } from "../../../lib/studio/waveform";
import {
  advance,
  alertLine,
  buttonNamed,
  buttonsNamed,
  deferred,
  installFakeBackend,
  queryButton,
  region,
  renderInWorkspace,
  settle,
  statusLines,
} from "../../../test/screen-workspace";
import { NativeLibraryScreen } from "./library-screen";

const idOf = (n: number) => n.toString(16).padStart(64, "0");

function analysis(over: Partial<Analysis> = {}): Analysis {
  return {
    schemaVersion: 1,
    durationSec: 245.04,
    sampleRate: 44100,
    channels: 2,
    bpm: 127.996,
    bpmConfidence: 0.824,
    key: "A minor",
    keyConfidence: 0.315,
    beatOffsetSec: 0.0625,
    peak: 0.98,
    rms: 0.2,
    waveform: [0.5, 1.7, 0],
    sourceHash: "f".repeat(64),
    corrected: false,
    ...over,
  };
}

function track(n: number, over: Partial<NativeTrack> = {}): NativeTrack {
  return {
    id: idOf(n),
    name: `Track ${n}.wav`,
    source: "Crate",
    relativePath: `sub/Track ${n}.wav`,
    analysis: analysis(),
    error: null,
    ...over,
  };
}

function page(total: number, tracks: NativeTrack[] = []): LibraryPage {
  return { total, tracks };
}

let backend: ReturnType<typeof installFakeBackend>;

beforeEach(() => {
  vi.useFakeTimers();
  backend = installFakeBackend({
    "studio_workspace:library": () => page(0),
    "studio_workspace:importStatus": () => ({ running: false, count: 0 }),
  });
});
afterEach(() => {
  backend.uninstall();
  vi.useRealTimers();
});

async function show() {
  renderInWorkspace(<NativeLibraryScreen />);
  await advance(150);
}

const notice = () => statusLines()[0];
const alertText = alertLine;
const button = (name: string) => buttonNamed(name);
const searchField = () => screen.getByLabelText("Search");

async function openTrack(t: NativeTrack) {
  backend.on("studio_workspace:library", () => page(1, [t]));
  backend.on("studio_workspace:track", () => t);
  await show();
  fireEvent.click(buttonNamed(new RegExp(t.name)));
  await settle();
}

describe("search and paging", () => {
  it("reads the first page 150 ms after the screen is shown, not before", async () => {
    renderInWorkspace(<NativeLibraryScreen />);
    await advance(149);
    expect(backend.callsOf("studio_workspace:library")).toHaveLength(0);
    await advance(1);
    expect(backend.requestsOf("studio_workspace:library")).toEqual([
      { operation: "library", query: "", offset: 0, limit: 100 },
    ]);
  });

  it.each([
    [0, "1 / 1", true],
    [100, "1 / 1", true],
    [101, "1 / 2", false],
  ])("a total of %i tracks: page indicator %s, Next disabled %s", async (total, indicator, nextDisabled) => {
    backend.on("studio_workspace:library", () => page(total));
    await show();
    expect(screen.getByText(indicator)).toBeInTheDocument();
    expect(screen.getByText(`${total} tracks`)).toBeInTheDocument();
    expect(button("Previous")).toBeDisabled();
    expect(button("Next").hasAttribute("disabled")).toBe(nextDisabled);
  });

  it("groups the total by the locale", async () => {
    backend.on("studio_workspace:library", () => page(12345));
    await show();
    expect(screen.getByText((12345).toLocaleString() + " tracks")).toBeInTheDocument();
  });

  it("typing on page 3 goes back to page 1 and five quick keystrokes send one request", async () => {
    backend.on("studio_workspace:library", () => page(450));
    await show();
    fireEvent.click(button("Next"));
    await advance(150);
    fireEvent.click(button("Next"));
    await advance(150);
    expect(screen.getByText("3 / 5")).toBeInTheDocument();
    expect(backend.requestsOf("studio_workspace:library").at(-1)).toMatchObject({ offset: 200 });

    const before = backend.callsOf("studio_workspace:library").length;
    for (const text of ["h", "ho", "hou", "hous", "house"]) {
      fireEvent.change(searchField(), { target: { value: text } });
      await advance(100);
    }
    expect(backend.callsOf("studio_workspace:library")).toHaveLength(before);
    await advance(50);
    expect(backend.requestsOf("studio_workspace:library").slice(before)).toEqual([
      { operation: "library", query: "house", offset: 0, limit: 100 },
    ]);
    expect(screen.getByText("1 / 5")).toBeInTheDocument();
  });

  it("while an action runs the rows are disabled but the pager is not", async () => {
    backend.on("studio_workspace:library", () => page(250, [track(1), track(2)]));
    backend.on("studio_workspace:track", () => new Promise(() => {}));
    await show();
    fireEvent.click(buttonNamed(/Track 1\.wav/));
    expect(buttonNamed(/Track 2\.wav/)).toBeDisabled();
    expect(button("Import music folder")).toBeDisabled();
    expect(button("Next")).toBeEnabled();
    fireEvent.click(button("Next"));
    await advance(150);
    expect(backend.requestsOf("studio_workspace:library").at(-1)).toMatchObject({ offset: 100 });
  });

  it("drops an answer that arrives after a later change", async () => {
    const slow = deferred<LibraryPage>();
    backend.on("studio_workspace:library", () => slow.promise);
    await show();
    backend.on("studio_workspace:library", () => page(1, [track(2)]));
    fireEvent.change(searchField(), { target: { value: "two" } });
    await advance(150);
    slow.resolve(page(1, [track(1)]));
    await settle();
    expect(screen.getByText("Track 2.wav")).toBeInTheDocument();
    expect(screen.queryByText("Track 1.wav")).toBeNull();
  });

  it("a search failure shows in the alert and leaves the list; a later success does not clear it", async () => {
    backend.on("studio_workspace:library", () => page(1, [track(1)]));
    await show();
    backend.on("studio_workspace:library", () => Promise.reject("Invalid library query."));
    fireEvent.change(searchField(), { target: { value: "x".repeat(501) } });
    await advance(150);
    expect(alertText()).toBe("Invalid library query.");
    expect(screen.getByText("Track 1.wav")).toBeInTheDocument();
    backend.on("studio_workspace:library", () => page(0));
    fireEvent.change(searchField(), { target: { value: "" } });
    await advance(150);
    expect(alertText()).toBe("Invalid library query.");
  });

  it("rows show the name over source · relative path, and the open track stays open while paging", async () => {
    await openTrack(track(7));
    const list = region("Imported tracks");
    expect(within(list).getByText("Crate · sub/Track 7.wav")).toBeInTheDocument();
    backend.on("studio_workspace:library", () => page(0));
    fireEvent.change(searchField(), { target: { value: "nothing" } });
    await advance(150);
    const panel = region("Track analysis");
    expect(panel.querySelector("h2")).toHaveTextContent("Track 7.wav");
  });
});

describe("import", () => {
  it("polls the progress every 300 ms while importing, then shows the outcome and reads the list again", async () => {
    const answer = deferred();
    backend.on("studio_import", () => answer.promise);
    await show();
    const statusReadsAtMount = backend.callsOf("studio_workspace:importStatus").length;
    let found = 0;
    backend.on("studio_workspace:importStatus", () => ({ running: true, count: (found += 600) }));

    fireEvent.click(button("Import music folder"));
    expect(backend.callsOf("studio_import")[0]!.args).toEqual({});
    expect(button("Import music folder")).toBeDisabled();
    expect(button("Cancel import")).toBeEnabled();
    await advance(299);
    expect(backend.callsOf("studio_workspace:importStatus")).toHaveLength(statusReadsAtMount);
    await advance(1);
    expect(notice()).toBe((600).toLocaleString() + " audio files found");
    await advance(300);
    expect(notice()).toBe((1200).toLocaleString() + " audio files found");

    const reads = backend.callsOf("studio_workspace:library").length;
    answer.resolve({ count: 1234, errors: ["A subfolder could not be read.", "A directory entry could not be read."], cancelled: false });
    await settle();
    expect(notice()).toBe(
      (1234).toLocaleString() +
        " files saved in the library. A subfolder could not be read. A directory entry could not be read.",
    );
    expect(queryButton("Cancel import")).toBeNull();
    await advance(150);
    expect(backend.callsOf("studio_workspace:library")).toHaveLength(reads + 1);

    const polls = backend.callsOf("studio_workspace:importStatus").length;
    await advance(900);
    expect(backend.callsOf("studio_workspace:importStatus")).toHaveLength(polls);
  });

  it.each([
    [{ count: 0, errors: [], cancelled: true }, "Folder selection cancelled."],
    [{ count: 0, errors: [], cancelled: false }, "0 files saved in the library. "],
  ])("import answer %j gives the notice %j and reads the list again", async (result, text) => {
    backend.on("studio_import", () => result);
    await show();
    const reads = backend.callsOf("studio_workspace:library").length;
    fireEvent.click(button("Import music folder"));
    await settle();
    expect(notice()).toBe(text);
    await advance(150);
    expect(backend.callsOf("studio_workspace:library")).toHaveLength(reads + 1);
  });

  it("Cancel import asks the back end to stop; the import then fails into the alert and the list is not read", async () => {
    const answer = deferred();
    backend.on("studio_import", () => answer.promise);
    await show();
    fireEvent.click(button("Import music folder"));
    fireEvent.click(button("Cancel import"));
    expect(backend.requestsOf("studio_workspace:cancelImport")).toEqual([{ operation: "cancelImport" }]);
    const reads = backend.callsOf("studio_workspace:library").length;
    answer.reject("Import cancelled. Saved library unchanged.");
    await advance(150);
    expect(alertText()).toBe("Import cancelled. Saved library unchanged.");
    expect(backend.callsOf("studio_workspace:library")).toHaveLength(reads);
    expect(button("Import music folder")).toBeEnabled();
  });

  it("an import already running when the screen is shown shows as running, with its cancel, until it ends", async () => {
    let running = true;
    backend.on("studio_workspace:importStatus", () => ({ running, count: 42 }));
    backend.on("studio_import", () => Promise.reject("An import is already running."));
    await show();
    expect(backend.callsOf("studio_workspace:importStatus")).toHaveLength(1);
    expect(notice()).toBe("42 audio files found");
    expect(button("Cancel import")).toBeEnabled();

    // A second import is refused by the back end; the running one is still followed.
    fireEvent.click(button("Import music folder"));
    await settle();
    expect(alertText()).toBe("An import is already running.");
    expect(button("Cancel import")).toBeEnabled();

    fireEvent.click(button("Cancel import"));
    expect(backend.callsOf("studio_workspace:cancelImport")).toHaveLength(1);

    const reads = backend.callsOf("studio_workspace:library").length;
    running = false;
    await advance(300);
    expect(queryButton("Cancel import")).toBeNull();
    await advance(150);
    expect(backend.callsOf("studio_workspace:library")).toHaveLength(reads + 1);
  });

  it("keeps at most one status poll outstanding and ignores its failures", async () => {
    const status = deferred();
    backend.on("studio_import", () => new Promise(() => {}));
    await show();
    backend.on("studio_workspace:importStatus", () => status.promise);
    const before = backend.callsOf("studio_workspace:importStatus").length;
    fireEvent.click(button("Import music folder"));
    await advance(1500);
    expect(backend.callsOf("studio_workspace:importStatus")).toHaveLength(before + 1);
    status.reject("Project storage busy.");
    await advance(300);
    expect(backend.callsOf("studio_workspace:importStatus")).toHaveLength(before + 2);
    expect(alertText()).toBeNull();
  });
});

describe("the open track", () => {
  it("shows facts, waveform, confidences and the fields filled from the stored analysis", async () => {
    await openTrack(track(1));
    const panel = region("Track analysis");
    expect(backend.requestsOf("studio_workspace:track")).toEqual([{ operation: "track", id: idOf(1) }]);
    expect(within(panel).getByText("245.0 seconds · 44100 Hz · Measured estimates")).toBeInTheDocument();
    expect(
      within(panel).getByText(
        "Tempo confidence 82%. Key separation 32%. Estimates can be ambiguous, especially at half/double tempo.",
      ),
    ).toBeInTheDocument();
    expect(within(panel).getByLabelText("Tempo (BPM)")).toHaveValue(128);
    expect((within(panel).getByLabelText("Tempo (BPM)") as HTMLInputElement).value).toBe("128.00");
    expect((within(panel).getByLabelText("First beat (seconds)") as HTMLInputElement).value).toBe(
      "0.0625",
    );
    expect(within(panel).getByLabelText("Key")).toHaveValue("A minor");
    const path = within(panel).getByLabelText("Measured audio waveform").querySelector("path")!;
    expect(path.getAttribute("d")).toBe("M0,27.5v45 M333.3333333333333,5v90 M666.6666666666666,50v0");
    expect(path.getAttribute("fill")).toBe("none");
    expect(path.getAttribute("stroke")).toBe("currentColor");
    expect(buttonsNamed(/^Load /, panel).map((b) => b.textContent)).toEqual([
      "Load Deck A",
      "Load Deck B",
      "Load Clip 1",
      "Load Clip 2",
      "Load Clip 3",
      "Load Clip 4",
    ]);
  });

  it("a track without analysis: Analyze track, relink disabled, no facts or fields, but the load buttons", async () => {
    await openTrack(track(2, { analysis: null }));
    const panel = region("Track analysis");
    expect(buttonNamed("Analyze track", panel)).toBeEnabled();
    expect(buttonNamed("Relink moved audio", panel)).toBeDisabled();
    expect(panel.querySelector("svg")).toBeNull();
    expect(panel.querySelector("input")).toBeNull();
    expect(buttonsNamed(/^Load /, panel)).toHaveLength(6);
  });

  it("a corrected analysis without tempo or key shows DJ corrected and empty fields", async () => {
    await openTrack(track(3, { analysis: analysis({ bpm: null, key: null, corrected: true, beatOffsetSec: 0 }) }));
    expect(screen.getByText(/· DJ corrected$/)).toBeInTheDocument();
    expect((screen.getByLabelText("Tempo (BPM)") as HTMLInputElement).value).toBe("");
    expect(screen.getByLabelText("Key")).toHaveValue("");
    expect((screen.getByLabelText("First beat (seconds)") as HTMLInputElement).value).toBe("0");
    expect(button("Save corrections")).toBeDisabled();
  });

  it("opens without a Cancel analysis while nothing runs, and shows it while an action runs", async () => {
    const t = track(4);
    backend.on("studio_workspace:library", () => page(1, [t]));
    const reading = deferred<NativeTrack>();
    backend.on("studio_workspace:track", () => reading.promise);
    await show();
    fireEvent.click(buttonNamed(/Track 4/));
    await settle();
    expect(buttonNamed(/Track 4/)).toBeDisabled();
    reading.resolve(t);
    await settle();
    expect(queryButton("Cancel analysis")).toBeNull();

    const analysing = deferred();
    backend.on("studio_analysis:analyze", () => analysing.promise);
    fireEvent.click(button("Analyze again"));
    expect(notice()).toBe("Decoding and measuring audio…");
    expect(button("Analyze again")).toBeDisabled();
    expect(button("Load Deck A")).toBeDisabled();
    fireEvent.click(button("Cancel analysis"));
    expect(backend.requestsOf("studio_analysis:cancel")).toEqual([{ operation: "cancel" }]);
    analysing.reject("Analysis cancelled.");
    await settle();
    expect(alertText()).toBe("Analysis cancelled.");
    expect(notice()).toBe("Decoding and measuring audio…");
    expect(button("Analyze again")).toBeEnabled();
  });

  it("a finished analysis opens the track again, says so and reads the list again", async () => {
    await openTrack(track(5, { analysis: null }));
    backend.on("studio_analysis:analyze", () => analysis());
    backend.on("studio_workspace:track", () => track(5));
    const reads = backend.callsOf("studio_workspace:library").length;
    fireEvent.click(button("Analyze track"));
    await settle();
    expect(backend.requestsOf("studio_analysis:analyze")).toEqual([{ operation: "analyze", id: idOf(5) }]);
    expect(notice()).toBe("Analysis saved. Check tempo, key and first beat before performing.");
    expect(button("Analyze again")).toBeInTheDocument();
    await advance(150);
    expect(backend.callsOf("studio_workspace:library")).toHaveLength(reads + 1);
  });
});

describe("corrections", () => {
  const fields = () => ({
    tempo: screen.getByLabelText("Tempo (BPM)"),
    offset: screen.getByLabelText("First beat (seconds)"),
    key: screen.getByLabelText("Key"),
  });

  it("an untouched tempo field sends the stored tempo, not its two-decimal display", async () => {
    await openTrack(track(1));
    fireEvent.click(button("Save corrections"));
    await settle();
    expect(backend.requestsOf("studio_analysis:correct")).toEqual([
      { operation: "correct", id: idOf(1), bpm: 127.996, key: "A minor", beat_offset_sec: 0.0625 },
    ]);
    expect(notice()).toBe("Corrections saved.");
  });

  it("sends what was typed: Unknown key as none, an empty first beat as 0; then shows what was stored", async () => {
    await openTrack(track(1));
    fireEvent.change(fields().tempo, { target: { value: "126.5" } });
    fireEvent.change(fields().key, { target: { value: "" } });
    fireEvent.change(fields().offset, { target: { value: "" } });
    const stored = track(1, { analysis: analysis({ bpm: 126.5, key: null, beatOffsetSec: 0, corrected: true }) });
    backend.on("studio_workspace:track", () => stored);
    const reads = backend.callsOf("studio_workspace:library").length;
    fireEvent.click(button("Save corrections"));
    await settle();
    expect(backend.requestsOf("studio_analysis:correct")).toEqual([
      { operation: "correct", id: idOf(1), bpm: 126.5, key: null, beat_offset_sec: 0 },
    ]);
    expect((fields().tempo as HTMLInputElement).value).toBe("126.50");
    expect(fields().key).toHaveValue("");
    expect((fields().offset as HTMLInputElement).value).toBe("0");
    await advance(150);
    expect(backend.callsOf("studio_workspace:library")).toHaveLength(reads + 1);
  });

  it("an emptied tempo field disables Save; a refused tempo keeps the typed values", async () => {
    await openTrack(track(1));
    fireEvent.change(fields().tempo, { target: { value: "" } });
    expect(button("Save corrections")).toBeDisabled();
    fireEvent.change(fields().tempo, { target: { value: "250" } });
    backend.on("studio_analysis:correct", () =>
      Promise.reject("Enter a tempo from 40 to 220 BPM, a musical key and a nonnegative beat offset."),
    );
    fireEvent.click(button("Save corrections"));
    await settle();
    expect(backend.requestsOf("studio_analysis:correct")).toMatchObject([{ bpm: 250 }]);
    expect(alertText()).toBe("Enter a tempo from 40 to 220 BPM, a musical key and a nonnegative beat offset.");
    expect((fields().tempo as HTMLInputElement).value).toBe("250");
  });
});

describe("relink and load", () => {
  it("a relink cancelled in the picker changes nothing; a relink that succeeds says so and reads the list again", async () => {
    await openTrack(track(1));
    backend.on("studio_relink", () => false);
    let reads = backend.callsOf("studio_workspace:library").length;
    fireEvent.click(button("Relink moved audio"));
    await advance(150);
    expect(backend.callsOf("studio_relink")[0]!.args).toEqual({ id: idOf(1) });
    expect(notice()).toBe("");
    expect(backend.callsOf("studio_workspace:track")).toHaveLength(1);
    expect(backend.callsOf("studio_workspace:library")).toHaveLength(reads);

    backend.on("studio_relink", () => true);
    fireEvent.click(button("Relink moved audio"));
    await settle();
    expect(notice()).toBe("Music relinked. Saved set references were preserved.");
    expect(backend.callsOf("studio_workspace:track")).toHaveLength(2);
    await advance(150);
    expect(backend.callsOf("studio_workspace:library")).toHaveLength(reads + 1);
  });

  it("loads the open track onto the lane of its button and does not read the list again", async () => {
    await openTrack(track(1));
    const loading = deferred();
    backend.on("studio_audio:load", () => loading.promise);
    const reads = backend.callsOf("studio_workspace:library").length;
    fireEvent.click(button("Load Clip 2"));
    expect(notice()).toBe("Loading Clip 2…");
    expect(backend.requestsOf("studio_audio:load")).toEqual([{ operation: "load", slot: 3, id: idOf(1) }]);
    loading.resolve(null);
    await advance(150);
    expect(notice()).toBe("Loaded Clip 2. Open Play to start output.");
    expect(backend.callsOf("studio_workspace:library")).toHaveLength(reads);
  });

  it("a refused load shows the message and leaves the loading notice", async () => {
    await openTrack(track(1));
    backend.on("studio_audio:load", () => Promise.reject("Pause the deck before replacing its track."));
    fireEvent.click(button("Load Deck A"));
    await settle();
    expect(alertText()).toBe("Pause the deck before replacing its track.");
    expect(notice()).toBe("Loading Deck A…");
  });
});

describe("leaving the step", () => {
  it("stops the import polling and drops the answers still under way", async () => {
    backend.on("studio_import", () => new Promise(() => {}));
    const view = renderInWorkspace(<NativeLibraryScreen />);
    await advance(150);
    fireEvent.click(button("Import music folder"));
    await advance(300);
    const polls = backend.callsOf("studio_workspace:importStatus").length;
    act(() => view.unmount());
    await advance(3000);
    expect(backend.callsOf("studio_workspace:importStatus")).toHaveLength(polls);
  });
});

describe("waveformPath", () => {
  it.each<[number[], string]>([
    [[], ""],
    [[1, 0.5], "M0,5v90 M500,27.5v45"],
    [[1.7, 1], "M0,5v90 M500,5v90"],
    [[0.00000001], "M0,49.99999955v0.0000009000000000000001"],
  ])("%j draws %j", (values, path) => {
    expect(waveformPath(values)).toBe(path);
  });
});
