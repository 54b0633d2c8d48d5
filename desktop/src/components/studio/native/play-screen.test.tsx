import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AudioStatus, LaneStatus } from "../../../lib/studio/native/types";
import {
  advance,
  alertLine,
  buttonNamed,
  deferred,
  installFakeBackend,
  queryRegion,
  region,
  settle,
  statusLines,
} from "../../../test/screen-workspace";
import { NativePlayScreen } from "./play-screen";

const A = "a".repeat(64);
const B = "b".repeat(64);

const EMPTY_LANE: LaneStatus = {
  trackId: null,
  positionSec: 0,
  durationSec: 0,
  playing: false,
  gain: 1,
  cue: false,
  master: true,
  peak: 0,
};

function status(over: Partial<AudioStatus> = {}, lanes: Partial<LaneStatus>[] = []): AudioStatus {
  return {
    running: false,
    device: null,
    channels: 0,
    sampleRate: 0,
    bufferFrames: 0,
    underrunFrames: 0,
    deviceErrors: 0,
    clippedFrames: 0,
    voices: Array.from({ length: 6 }, (_, i) => ({ ...EMPTY_LANE, ...lanes[i] })),
    crossfader: 0.5,
    masterPeak: 0,
    ...over,
  };
}

const RUNNING = {
  running: true,
  device: "Interface 1",
  channels: 4,
  sampleRate: 48000,
  bufferFrames: 256,
};

let backend: ReturnType<typeof installFakeBackend>;
let current: AudioStatus;

beforeEach(() => {
  vi.useFakeTimers();
  current = status();
  backend = installFakeBackend({
    "studio_audio:devices": () => [
      { id: 0, name: "Built-in" },
      { id: 1, name: "Interface 1" },
    ],
    "studio_audio:status": () => current,
    "studio_workspace:track": (call) => {
      const id = (call.args.request as { id: string }).id;
      return { id, name: id === A ? "Opener.wav" : "Closer.flac" };
    },
  });
});
afterEach(() => {
  backend.uninstall();
  vi.useRealTimers();
});

async function show() {
  const view = render(<NativePlayScreen />);
  await settle();
  return view;
}

const lane = (label: string) => region(label);
const alertText = alertLine;
const sent = () =>
  backend.calls
    .filter((c) => c.name === "studio_audio")
    .map((c) => c.args.request as { operation: string })
    .filter((r) => r.operation !== "status" && r.operation !== "devices");

describe("status poll", () => {
  it("asks at once, then every 100 ms, with at most one poll outstanding", async () => {
    const slow = deferred<AudioStatus>();
    backend.on("studio_audio:status", () => slow.promise);
    render(<NativePlayScreen />);
    expect(backend.callsOf("studio_audio:status")).toHaveLength(1);
    expect(backend.callsOf("studio_audio:devices")).toHaveLength(1);
    await advance(550);
    expect(backend.callsOf("studio_audio:status")).toHaveLength(1);
    backend.on("studio_audio:status", () => current);
    slow.resolve(current);
    await settle();
    await advance(100);
    expect(backend.callsOf("studio_audio:status")).toHaveLength(2);
    await advance(300);
    expect(backend.callsOf("studio_audio:status")).toHaveLength(5);
    expect(backend.callsOf("studio_audio:devices")).toHaveLength(1);
  });

  it("before the first status: stopped output, zero counts, crossfader at 0.5 and no lane panels", async () => {
    backend.on("studio_audio:status", () => new Promise(() => {}));
    await show();
    expect(statusLines()[0]).toContain("Audio output stopped");
    expect(
      screen.getByText(
        "Master: channels 1–2. Private cue: channels 3–4 on a compatible interface. 0 underrun frames · 0 device errors · 0 limited frames.",
      ),
    ).toBeInTheDocument();
    expect(screen.getByLabelText("Crossfader A ↔ B")).toHaveValue("0.5");
    expect(queryRegion("Deck A")).toBeNull();
  });

  it("a poll failure shows in the alert and a later success does not clear it", async () => {
    backend.on("studio_audio:status", () => Promise.reject("Audio status unavailable."));
    await show();
    expect(alertText()).toBe("Audio status unavailable.");
    backend.on("studio_audio:status", () => current);
    await advance(100);
    expect(alertText()).toBe("Audio status unavailable.");
    expect(lane("Deck A")).toBeInTheDocument();
  });

  it("stops polling and drops answers once the screen is left", async () => {
    const slow = deferred<AudioStatus>();
    backend.on("studio_audio:status", () => slow.promise);
    const view = render(<NativePlayScreen />);
    act(() => view.unmount());
    slow.resolve(current);
    await advance(1000);
    expect(backend.callsOf("studio_audio:status")).toHaveLength(1);
  });
});

describe("what the status shows", () => {
  it("names the running output and its counts", async () => {
    current = status({ ...RUNNING, underrunFrames: 12000, deviceErrors: 1, clippedFrames: 3 });
    await show();
    expect(statusLines()[0]).toContain("Interface 1 · 48000 Hz · 256 frames · 4 channels");
    expect(
      screen.getByText(new RegExp(`${(12000).toLocaleString()} underrun frames · 1 device errors · 3 limited frames\\.$`)),
    ).toBeInTheDocument();
    expect(buttonNamed("Stop audio output")).toBeInTheDocument();
    expect(screen.getByLabelText("Audio output")).toBeDisabled();
  });

  it("an empty lane: no track, 0.0 / 0.0 s · Paused, and its track controls disabled", async () => {
    current = status(RUNNING);
    await show();
    const deckEl = lane("Deck A");
    const deck = within(deckEl);
    expect(deck.getByText("No track loaded")).toBeInTheDocument();
    expect(deck.getByText("0.0 / 0.0 s · Paused")).toBeInTheDocument();
    const position = deck.getByLabelText("Deck A position");
    expect(position).toBeDisabled();
    expect(position).toHaveAttribute("max", "0");
    for (const name of ["Play Deck A", "Master on", "Cue off", "Unload"]) {
      expect(buttonNamed(name, deckEl)).toBeDisabled();
    }
    expect(deck.getByLabelText("Deck A gain")).toBeEnabled();
    expect(buttonNamed("Clear loop", deckEl)).toBeEnabled();
  });

  it("a loaded lane: Play needs running output, Unload needs a paused lane, the position is capped", async () => {
    current = status({}, [
      { trackId: A, positionSec: 245, durationSec: 245, gain: 1.5, cue: true, master: false, peak: 1.7 },
    ]);
    await show();
    let deckEl = lane("Deck A");
    let deck = within(deckEl);
    expect(deck.getByText("Opener.wav")).toBeInTheDocument();
    expect(deck.getByText("245.0 / 245.0 s · Paused")).toBeInTheDocument();
    expect(buttonNamed("Play Deck A", deckEl)).toBeDisabled();
    expect(buttonNamed("Unload", deckEl)).toBeEnabled();
    expect(buttonNamed("Master off", deckEl)).toHaveAttribute("aria-pressed", "false");
    expect(buttonNamed("Cue on", deckEl)).toHaveAttribute("aria-pressed", "true");
    expect(deck.getByLabelText("Deck A position")).toHaveValue("244.99");
    expect(deck.getByLabelText("Deck A gain")).toHaveValue("1.5");
    expect(deck.getByLabelText("Deck A measured peak")).toHaveAttribute("max", "1");

    current = status(RUNNING, [{ trackId: A, positionSec: 12.34, durationSec: 245, playing: true }]);
    await advance(100);
    deckEl = lane("Deck A");
    deck = within(deckEl);
    expect(deck.getByText("12.3 / 245.0 s · Playing")).toBeInTheDocument();
    expect(buttonNamed("Pause Deck A", deckEl)).toBeEnabled();
    expect(buttonNamed("Unload", deckEl)).toBeDisabled();
  });
});

describe("track names", () => {
  it("shows Loaded track until the names arrive, looks up only when the lanes change", async () => {
    const names = deferred<unknown>();
    backend.on("studio_workspace:track", () => names.promise);
    current = status({}, [{ trackId: A, durationSec: 10 }, {}, { trackId: A, durationSec: 10 }]);
    await show();
    expect(within(lane("Deck A")).getByText("Loaded track")).toBeInTheDocument();
    expect(backend.requestsOf("studio_workspace:track")).toEqual([
      { operation: "track", id: A },
      { operation: "track", id: A },
    ]);
    names.resolve({ id: A, name: "Opener.wav" });
    await advance(300);
    expect(within(lane("Clip 1")).getByText("Opener.wav")).toBeInTheDocument();
    expect(backend.callsOf("studio_workspace:track")).toHaveLength(2);
  });

  it("a failed lookup keeps the names it had and shows the message", async () => {
    current = status({}, [{ trackId: A, durationSec: 10 }]);
    await show();
    expect(within(lane("Deck A")).getByText("Opener.wav")).toBeInTheDocument();
    backend.on("studio_workspace:track", () =>
      Promise.reject("Local project database unavailable. Check disk space and restart; recovery history is preserved."),
    );
    current = status({}, [{ trackId: A, durationSec: 10 }, { trackId: B, durationSec: 10 }]);
    await advance(100);
    expect(within(lane("Deck A")).getByText("Opener.wav")).toBeInTheDocument();
    expect(within(lane("Deck B")).getByText("Loaded track")).toBeInTheDocument();
    expect(alertText()).toBe(
      "Local project database unavailable. Check disk space and restart; recovery history is preserved.",
    );
  });
});

describe("commands", () => {
  it("with no output devices Start still sends device 0 and shows the refusal", async () => {
    backend.on("studio_audio:devices", () => []);
    backend.on("studio_audio:start", () => Promise.reject("Selected output is unavailable."));
    await show();
    expect(screen.getByLabelText("Audio output").querySelectorAll("option")).toHaveLength(0);
    fireEvent.click(buttonNamed("Start audio output"));
    await settle();
    expect(backend.requestsOf("studio_audio:start")).toEqual([{ operation: "start", device: 0 }]);
    expect(alertText()).toBe("Selected output is unavailable.");
  });

  it("a successful command clears the error and reads the status at once", async () => {
    backend.on("studio_audio:start", () => Promise.reject("Stop audio before changing output devices."));
    await show();
    fireEvent.change(screen.getByLabelText("Audio output"), { target: { value: "1" } });
    fireEvent.click(buttonNamed("Start audio output"));
    await settle();
    expect(alertText()).toBe("Stop audio before changing output devices.");
    backend.on("studio_audio:start", () => {
      current = status(RUNNING);
      return null;
    });
    const polls = backend.callsOf("studio_audio:status").length;
    fireEvent.click(buttonNamed("Start audio output"));
    await settle();
    expect(backend.requestsOf("studio_audio:start").at(-1)).toEqual({ operation: "start", device: 1 });
    expect(alertText()).toBeNull();
    expect(backend.callsOf("studio_audio:status")).toHaveLength(polls + 1);
    expect(buttonNamed("Stop audio output")).toBeInTheDocument();
    fireEvent.click(buttonNamed("Stop audio output"));
    fireEvent.click(buttonNamed("Stop all lanes"));
    await settle();
    expect(sent().slice(-2)).toEqual([{ operation: "stop" }, { operation: "stopAll" }]);
  });

  it("each lane control sends its request with the lane's slot", async () => {
    current = status(RUNNING, [{}, {}, {}, { trackId: B, durationSec: 300, positionSec: 10, master: true }]);
    await show();
    const clipEl = lane("Clip 2");
    const clip = within(clipEl);
    fireEvent.click(buttonNamed("Play Clip 2", clipEl));
    fireEvent.click(buttonNamed("Master on", clipEl));
    fireEvent.click(buttonNamed("Cue off", clipEl));
    fireEvent.click(buttonNamed("Unload", clipEl));
    fireEvent.change(clip.getByLabelText("Clip 2 position"), { target: { value: "120.5" } });
    fireEvent.change(clip.getByLabelText("Clip 2 gain"), { target: { value: "0.25" } });
    fireEvent.change(screen.getByLabelText("Crossfader A ↔ B"), { target: { value: "0.75" } });
    await settle();
    expect(sent()).toEqual([
      { operation: "transport", slot: 3, playing: true },
      { operation: "master", slot: 3, enabled: false },
      { operation: "cue", slot: 3, enabled: true },
      { operation: "unload", slot: 3 },
      { operation: "seek", slot: 3, seconds: 120.5 },
      { operation: "gain", slot: 3, value: 0.25 },
      { operation: "crossfader", value: 0.75 },
    ]);
  });
});

describe("loop and EQ forms", () => {
  const field = (name: string) => within(lane("Deck B")).getByLabelText(name);
  const press = (name: string) => fireEvent.click(buttonNamed(name, lane("Deck B")));

  beforeEach(() => {
    current = status({}, [{}, { trackId: B, durationSec: 3 }]);
  });

  it("Set loop sends the default 0 to 4 s and shows the engine's refusal; Clear loop sends both bounds as null", async () => {
    backend.on("studio_audio:loop", (call) =>
      (call.args.request as { start: unknown }).start === null ? null : Promise.reject("Invalid loop range."),
    );
    await show();
    press("Set loop");
    await settle();
    expect(alertText()).toBe("Invalid loop range.");
    press("Clear loop");
    await settle();
    expect(backend.requestsOf("studio_audio:loop")).toEqual([
      { operation: "loop", slot: 1, start: 0, end: 4 },
      { operation: "loop", slot: 1, start: null, end: null },
    ]);
    expect(alertText()).toBeNull();
    expect(field("Deck B loop end seconds")).toHaveValue(4);
  });

  it.each<[string, string, unknown[]]>([
    ["an emptied field is sent as 0", "", [{ operation: "eq", slot: 1, low: 0, mid: 1, high: 1 }]],
    ["a value on the 0.1 step is sent", "0.7", [{ operation: "eq", slot: 1, low: 0.7, mid: 1, high: 1 }]],
    ["a value off the 0.1 step blocks the form", "0.15", []],
    ["a value above 2 blocks the form", "2.5", []],
  ])("EQ: %s", async (_, low, requests) => {
    await show();
    fireEvent.change(field("low"), { target: { value: low } });
    press("Apply EQ");
    await settle();
    expect(backend.requestsOf("studio_audio:eq")).toEqual(requests);
  });
});

describe("Space key", () => {
  it("with the focus on the page pauses all lanes and does not scroll; repeats send again", async () => {
    await show();
    const first = fireEvent.keyDown(document.body, { code: "Space", key: " " });
    fireEvent.keyDown(document.body, { code: "Space", key: " ", repeat: true, shiftKey: true });
    expect(first).toBe(false);
    expect(sent()).toEqual([{ operation: "stopAll" }, { operation: "stopAll" }]);
  });

  it("is left alone when it comes from a control or editable content", async () => {
    current = status({}, [{ trackId: A, durationSec: 10 }]);
    await show();
    const editable = document.createElement("div");
    editable.setAttribute("contenteditable", "true");
    document.body.append(editable);
    try {
      for (const target of [
        buttonNamed("Start audio output"),
        screen.getByLabelText("Deck A gain"),
        screen.getByLabelText("Audio output"),
        within(lane("Deck A")).getByLabelText("low"),
        editable,
      ]) {
        expect(fireEvent.keyDown(target, { code: "Space", key: " " })).toBe(true);
      }
    } finally {
      editable.remove();
    }
    expect(sent()).toEqual([]);
  });

  it("a failure shows; a success neither clears the error nor reads the status", async () => {
    backend.on("studio_audio:stopAll", () => Promise.reject("Audio command queue is busy. Try again."));
    await show();
    fireEvent.keyDown(document.body, { code: "Space" });
    await settle();
    expect(alertText()).toBe("Audio command queue is busy. Try again.");
    backend.on("studio_audio:stopAll", () => null);
    const polls = backend.callsOf("studio_audio:status").length;
    fireEvent.keyDown(document.body, { code: "Space" });
    await settle();
    expect(alertText()).toBe("Audio command queue is busy. Try again.");
    expect(backend.callsOf("studio_audio:status")).toHaveLength(polls);
  });

  it("only while the screen is shown", async () => {
    const view = await show();
    act(() => view.unmount());
    fireEvent.keyDown(document.body, { code: "Space" });
    expect(sent()).toEqual([]);
  });
});

describe("pointer and focus", () => {
  it("a press on a button takes no focus and releases the control that had it", async () => {
    current = status({}, [{ trackId: A, durationSec: 10 }]);
    await show();
    const low = within(lane("Deck A")).getByLabelText("low");
    low.focus();
    const start = buttonNamed("Start audio output");
    expect(fireEvent.mouseDown(start)).toBe(false);
    expect(document.activeElement).toBe(document.body);
    fireEvent.click(start);
    fireEvent.keyDown(document.activeElement!, { code: "Space" });
    await settle();
    expect(sent()).toEqual([{ operation: "start", device: 0 }, { operation: "stopAll" }]);
  });

  it("a slider pressed with the pointer lets go of the focus after the release; one focused from the keyboard keeps it", async () => {
    current = status({}, [{ trackId: A, durationSec: 10 }]);
    await show();
    const gain = screen.getByLabelText("Deck A gain");
    expect(fireEvent.mouseDown(gain)).toBe(true);
    gain.focus();
    fireEvent.mouseUp(gain);
    await advance(0);
    expect(document.activeElement).toBe(document.body);

    gain.focus();
    fireEvent.mouseDown(gain);
    fireEvent.mouseUp(gain);
    await advance(0);
    expect(document.activeElement).toBe(gain);
  });

  it("a dragged slider shows the dragged value, then settles where the next status puts it", async () => {
    current = status({}, [{ trackId: A, durationSec: 10, gain: 1 }]);
    await show();
    const gain = screen.getByLabelText("Deck A gain");
    fireEvent.pointerDown(gain);
    fireEvent.change(gain, { target: { value: "1.4" } });
    await advance(300);
    expect(backend.callsOf("studio_audio:status").length).toBeGreaterThan(3);
    expect(gain).toHaveValue("1.4");
    fireEvent.pointerUp(window);
    expect(gain).toHaveValue("1.4");
    current = status({}, [{ trackId: A, durationSec: 10, gain: 1.38 }]);
    await advance(100);
    expect(gain).toHaveValue("1.38");
  });
});

describe("re-entering the screen", () => {
  it("the select shows the first device again and is disabled once the status says the output runs", async () => {
    current = status({ ...RUNNING, device: "Interface 1" });
    await show();
    const select = screen.getByLabelText("Audio output");
    expect(select).toHaveValue("0");
    expect(select).toBeDisabled();
    expect(statusLines()[0]).toContain("Interface 1 · 48000 Hz");
  });
});
