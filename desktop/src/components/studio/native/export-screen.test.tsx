import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { JobStatus, RecordingStatus, SavedProject } from "../../../lib/studio/native/types";
import {
  advance,
  alertLine,
  buttonNamed,
  deferred,
  installFakeBackend,
  queryButton,
  renderInWorkspace,
  settle,
  statusLines,
} from "../../../test/screen-workspace";
import { NativeExportScreen } from "./export-screen";

const SAVED: SavedProject = { revision: 4, project: { schemaVersion: 1, name: "Untitled set", brief: "", items: [] } };

let job: JobStatus;
let recording: RecordingStatus;
let backend: ReturnType<typeof installFakeBackend>;

beforeEach(() => {
  vi.useFakeTimers();
  job = { running: false, renderedFrames: 0, totalFrames: 0, message: "No export created.", completed: false };
  recording = { active: false, frames: 0, completed: false, message: "", recoveryFile: null };
  backend = installFakeBackend({
    "studio_export:status": () => job,
    studio_recording_status: () => recording,
  });
});
afterEach(() => {
  backend.uninstall();
  vi.useRealTimers();
});

async function show(flush: () => Promise<SavedProject> = () => Promise.resolve(SAVED)) {
  const view = renderInWorkspace(<NativeExportScreen />, { flush });
  await settle();
  return view;
}

const exportButton = () => buttonNamed("Choose destination and export WAV");
const recordButton = () => buttonNamed(/^(Choose destination and record|Stop and save recording)$/);
const jobLine = () => statusLines()[0];
const recordingLine = () => statusLines()[1];
const alertText = alertLine;

describe("status poll", () => {
  it("before the first answer: empty job line, no recording, 0.0 seconds, both buttons enabled", async () => {
    backend.on("studio_export:status", () => new Promise(() => {}));
    await show();
    expect(jobLine()).toBe("");
    expect(recordingLine()).toBe("No recording started. · 0.0 seconds captured");
    expect(exportButton()).toBeEnabled();
    expect(recordButton()).toBeEnabled();
  });

  it("sends both status requests together at once and every 300 ms, at most one poll outstanding", async () => {
    const slow = deferred<RecordingStatus>();
    backend.on("studio_recording_status", () => slow.promise);
    await show();
    expect(backend.callsOf("studio_export:status")).toHaveLength(1);
    expect(backend.callsOf("studio_recording_status")[0]!.args).toEqual({});
    await advance(900);
    expect(backend.callsOf("studio_export:status")).toHaveLength(1);
    expect(jobLine()).toBe("");
    backend.on("studio_recording_status", () => recording);
    slow.resolve(recording);
    await settle();
    expect(jobLine()).toBe("No export created.");
    await advance(300);
    expect(backend.callsOf("studio_export:status")).toHaveLength(2);
    expect(backend.callsOf("studio_recording_status")).toHaveLength(2);
  });

  it("when either request fails neither status changes and the error shows; a later success keeps the error", async () => {
    await show();
    job = { ...job, running: true, message: "Rendering stereo WAV" };
    backend.on("studio_recording_status", () => Promise.reject("Recording status unavailable."));
    await advance(300);
    expect(alertText()).toBe("Recording status unavailable.");
    expect(jobLine()).toBe("No export created.");
    backend.on("studio_recording_status", () => recording);
    await advance(300);
    expect(jobLine()).toBe("Rendering stereo WAV");
    expect(alertText()).toBe("Recording status unavailable.");
  });

  it("stops when the screen is left and drops what arrives after", async () => {
    const slow = deferred<JobStatus>();
    backend.on("studio_export:status", () => slow.promise);
    const view = await show();
    act(() => view.unmount());
    slow.resolve(job);
    await advance(1200);
    expect(backend.callsOf("studio_export:status")).toHaveLength(1);
  });
});

describe("render", () => {
  it("stores pending edits first, then renders at the chosen 44.1 kHz, busy until the render answers", async () => {
    const order: string[] = [];
    const render = deferred();
    backend.on("studio_export:render", () => {
      order.push("render");
      return render.promise;
    });
    await show(() => {
      order.push("flush");
      return Promise.resolve(SAVED);
    });
    fireEvent.change(screen.getByLabelText("Sample rate"), { target: { value: "44100" } });
    fireEvent.click(exportButton());
    await settle();
    expect(order).toEqual(["flush", "render"]);
    expect(backend.requestsOf("studio_export:render")).toEqual([{ operation: "render", sample_rate: 44100 }]);
    expect(exportButton()).toBeDisabled();
    expect(recordButton()).toBeDisabled();
    render.resolve({ frames: 441000, sampleRate: 44100 });
    await settle();
    expect(exportButton()).toBeEnabled();
  });

  it("starts at 48 kHz", async () => {
    await show();
    expect(screen.getByLabelText("Sample rate")).toHaveValue("48000");
    fireEvent.click(exportButton());
    await settle();
    expect(backend.requestsOf("studio_export:render")).toEqual([{ operation: "render", sample_rate: 48000 }]);
  });

  it("a failed flush shows its message and sends no render", async () => {
    await show(() => Promise.reject(new Error("Wait for the project to finish opening.")));
    fireEvent.click(exportButton());
    await settle();
    expect(alertText()).toBe("Wait for the project to finish opening.");
    expect(backend.callsOf("studio_export:render")).toHaveLength(0);
    expect(exportButton()).toBeEnabled();
  });

  it("a save dialog closed without a choice shows Export cancelled. in both lines", async () => {
    backend.on("studio_export:render", () => {
      job = { ...job, running: false, message: "Export cancelled." };
      return Promise.reject("Export cancelled.");
    });
    await show();
    fireEvent.click(exportButton());
    await advance(300);
    expect(alertText()).toBe("Export cancelled.");
    expect(jobLine()).toBe("Export cancelled.");
  });

  it("a refusal before the dialog shows only in the error line; the job line keeps the last job", async () => {
    backend.on("studio_export:render", () => Promise.reject("An export is already running."));
    await show();
    fireEvent.click(exportButton());
    await advance(300);
    expect(alertText()).toBe("An export is already running.");
    expect(jobLine()).toBe("No export created.");
  });

  it("while a render runs: progress, Cancel render; a cancel ends it with the message in both lines", async () => {
    const render = deferred();
    backend.on("studio_export:render", () => render.promise);
    await show();
    fireEvent.click(exportButton());
    job = { ...job, running: true, message: "Choose an export destination.", totalFrames: 0 };
    await advance(300);
    const bar = screen.getByLabelText("WAV render progress");
    expect(bar).toHaveAttribute("max", "1");
    expect(jobLine()).toBe("Choose an export destination.");

    job = { ...job, message: "Rendering stereo WAV", renderedFrames: 4096, totalFrames: 96000 };
    await advance(300);
    expect(bar).toHaveAttribute("max", "96000");
    expect(bar).toHaveAttribute("value", "4096");

    fireEvent.click(buttonNamed("Cancel render"));
    expect(backend.requestsOf("studio_export:cancel")).toEqual([{ operation: "cancel" }]);
    job = { ...job, running: false, message: "Export cancelled. No final output was created." };
    render.reject("Export cancelled. No final output was created.");
    await advance(300);
    expect(alertText()).toBe("Export cancelled. No final output was created.");
    expect(jobLine()).toBe("Export cancelled. No final output was created.");
    expect(document.querySelector("progress")).toBeNull();
    expect(queryButton("Cancel render")).toBeNull();
    expect(exportButton()).toBeEnabled();
  });

  it("a render running from an earlier visit disables both buttons through the polled status alone", async () => {
    job = { ...job, running: true, message: "Decoding track 2 of 5" };
    await show();
    expect(jobLine()).toBe("Decoding track 2 of 5");
    expect(exportButton()).toBeDisabled();
    expect(recordButton()).toBeDisabled();
    expect(buttonNamed("Cancel render")).toBeEnabled();
  });
});

describe("recording", () => {
  it("starts when inactive; a refusal shows and leaves the recording line", async () => {
    backend.on("studio_audio:recordStart", () => Promise.reject("Start audio output before recording."));
    await show();
    fireEvent.click(recordButton());
    await settle();
    expect(backend.requestsOf("studio_audio:recordStart")).toEqual([{ operation: "recordStart" }]);
    expect(alertText()).toBe("Start audio output before recording.");
    expect(recordingLine()).toBe("No recording started. · 0.0 seconds captured");
  });

  it("an active recording disables export, shows its seconds and recovery file, and stops on the button", async () => {
    recording = {
      active: true,
      frames: 123456,
      completed: false,
      message: "Recording master output",
      recoveryFile: "/home/dj/Music/.Halvane live.wav.partial",
    };
    await show();
    expect(recordingLine()).toBe("Recording master output · 2.6 seconds captured");
    expect(screen.getByText("Recovery checkpoint: /home/dj/Music/.Halvane live.wav.partial")).toBeInTheDocument();
    expect(exportButton()).toBeDisabled();
    expect(recordButton()).toHaveTextContent("Stop and save recording");
    fireEvent.click(recordButton());
    await settle();
    expect(backend.requestsOf("studio_audio:recordStop")).toEqual([{ operation: "recordStop" }]);
  });

  it("after a failed recording the recovery line stays; an empty recovery path shows none", async () => {
    recording = {
      active: false,
      frames: 48000,
      completed: false,
      message: "Recording checkpoint failed. Partial audio retained.",
      recoveryFile: "/tmp/kept.wav.partial",
    };
    await show();
    expect(recordingLine()).toBe("Recording checkpoint failed. Partial audio retained. · 1.0 seconds captured");
    expect(screen.getByText("Recovery checkpoint: /tmp/kept.wav.partial")).toBeInTheDocument();
    recording = { ...recording, message: "Recording saved successfully.", completed: true, recoveryFile: "" };
    await advance(300);
    expect(screen.queryByText(/^Recovery checkpoint: /)).toBeNull();
  });

  it("stays busy while the start waits for its dialog, even once the status says active", async () => {
    const start = deferred();
    backend.on("studio_audio:recordStart", () => start.promise);
    await show();
    fireEvent.click(recordButton());
    recording = { ...recording, active: true, message: "Choose a recording destination." };
    await advance(300);
    expect(recordButton()).toHaveTextContent("Stop and save recording");
    expect(recordButton()).toBeDisabled();
    expect(exportButton()).toBeDisabled();
    start.reject("Recording cancelled.");
    recording = { ...recording, active: false, message: "Recording cancelled." };
    await advance(300);
    expect(alertText()).toBe("Recording cancelled.");
    expect(recordButton()).toBeEnabled();
  });
});
