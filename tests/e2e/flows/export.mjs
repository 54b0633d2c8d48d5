// Export: a DJ renders the saved set to a WAV at 44.1 kHz, then records a few seconds of the live master,
// watching the recovery checkpoint while it records, and finds both files complete where they chose.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { expect, makeTracks, pacedAlsaConfig, runFlow, waitUntil, wavHeader } from "../harness.mjs";
import { goTo } from "./steps.mjs";

const EXTENSIBLE = 0xfffe;
const HEADER_BYTES = 68;

// What ffprobe reads of the file's one stream.
function probe(file) {
  const run = spawnSync(
    "ffprobe",
    ["-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,duration_ts", "-of", "json", file],
    { encoding: "utf8", timeout: 30000 },
  );
  expect(run.status === 0, `ffprobe could not read ${file}: ${run.stderr}`);
  return JSON.parse(run.stdout).streams[0];
}

// Decodes the whole file (or the part `trim` names) with sox: {samples, peak}.
function decode(file, trim = []) {
  const run = spawnSync("sox", [file, "-n", ...trim, "stat"], { encoding: "utf8", timeout: 30000 });
  expect(run.status === 0, `sox could not decode ${file}: ${run.stderr}`);
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?[0-9.e+-]+)`).exec(run.stderr)[1]);
  return { samples: field("Samples read"), peak: Math.max(field("Maximum amplitude"), -field("Minimum amplitude")) };
}

await runFlow("export", async (flow) => {
  const music = flow.path("music");
  const tracks = makeTracks(music);
  const out = flow.path("out");
  mkdirSync(out);
  const device = pacedAlsaConfig(flow.path("alsa"));
  const app = await flow.startApp({
    dialogs: [{ path: music }, { path: path.join(out, "warm-up") }, { path: path.join(out, "live") }],
    env: device.env,
  });
  const { browser } = app;
  const call = async (name, args) => {
    const answer = await app.invoke(name, args);
    expect("ok" in answer, `${name} ${JSON.stringify(args)} failed: ${JSON.stringify(answer)}`);
    return answer.ok;
  };
  // The status line of the panel headed `heading`.
  const panelLine = (heading) =>
    browser.execute(
      (heading) =>
        [...document.querySelectorAll("main section, main div")]
          .find((p) => p.querySelector(":scope > h2")?.textContent === heading)
          ?.querySelector('p[role="status"]')?.textContent,
      heading,
    );
  const untilLine = (heading, fits, timeoutMs) =>
    waitUntil(
      async () => fits(await panelLine(heading)),
      timeoutMs,
      async () => `${heading} reads ${await panelLine(heading)}`,
    );
  const alert = () => browser.execute(() => document.querySelector('main p[role="alert"]')?.textContent ?? null);
  const recoveryLine = () =>
    browser.execute(
      () =>
        [...document.querySelectorAll("main p")].find((p) => p.textContent.startsWith("Recovery checkpoint: "))
          ?.textContent,
    );
  const listing = () => JSON.stringify(readdirSync(out).sort());
  const ids = new Map();
  // 8 s of Alpha, a second of silence, then 6.5 s of Bravo.
  const items = [
    { file: "alpha.wav", startSec: 0, durationSec: 8 },
    { file: "bravo.wav", startSec: 9, durationSec: 6.5 },
  ];

  await flow.check("setup: two analysed tracks and a saved set of both", async () => {
    const imported = await call("studio_import", {});
    expect(imported.count === tracks.length, `imported ${imported.count}`);
    const page = await call("studio_workspace", { request: { operation: "library", query: "", offset: 0, limit: 10 } });
    for (const track of page.tracks) ids.set(track.relativePath, track.id);
    for (const item of items) {
      await call("studio_analysis", { request: { operation: "analyze", id: ids.get(item.file) } });
    }
    const project = {
      schemaVersion: 1,
      name: "Warm-up",
      brief: "",
      items: items.map(({ file, startSec, durationSec }) => ({
        trackId: ids.get(file),
        startSec,
        durationSec,
        locked: false,
        reason: "",
      })),
    };
    const saved = await call("studio_workspace", { request: { operation: "save", expected: 0, project } });
    expect(saved.revision === 1, `the set was stored as revision ${saved.revision}`);
    // The page opens the stored set as a user's next start would.
    await browser.execute(() => location.reload());
    await app.waitFor(() => document.readyState === "complete" && !!window.__HALVANE_BRIDGE__, 20000, "no reload");
    await app.waitForText("Revision 1");
    await goTo(app, "export");
    await app.waitForExactText('main p[role="status"]', "No export created.");
  });

  const rendered = path.join(out, "warm-up.wav");
  await flow.check("rendering at 44.1 kHz writes the whole set as a 24-bit stereo WAV", async () => {
    await (await browser.$("label=Sample rate").$("select")).selectByVisibleText("44.1 kHz");
    await app.click("button=Choose destination and export WAV");
    await untilLine("Export the saved set", (line) => line === "Stereo WAV exported successfully.", 60000);
    expect((await alert()) === null, `the screen shows ${await alert()}`);
    const frames = Math.round((9 + 6.5) * 44100);
    const header = wavHeader(rendered);
    expect(
      header.format === EXTENSIBLE && header.channels === 2 && header.rate === 44100 && header.bits === 24,
      `the header says ${JSON.stringify(header)}`,
    );
    expect(header.frames === frames, `the WAV holds ${header.frames} frames, not ${frames}`);
    const size = statSync(rendered).size;
    expect(size === HEADER_BYTES + frames * 6, `the file has ${size} bytes`);
    const stream = probe(rendered);
    expect(
      stream.codec_name === "pcm_s24le" &&
        stream.sample_rate === "44100" &&
        stream.channels === 2 &&
        stream.duration_ts === frames,
      `ffprobe reads ${JSON.stringify(stream)}`,
    );
    const whole = decode(rendered);
    expect(whole.samples === frames * 2 && whole.peak > 0.05, `sox decoded ${JSON.stringify(whole)}`);
    const gap = decode(rendered, ["trim", "8.05", "0.9"]);
    expect(gap.peak === 0, `the second between the entries is not silent: ${JSON.stringify(gap)}`);
    expect(listing() === JSON.stringify(["warm-up.wav"]), `the folder holds ${listing()}`);
  });

  const recorded = path.join(out, "live.wav");
  await flow.check("recording the live master keeps a recovery checkpoint and publishes the WAV", async () => {
    await call("studio_audio", { request: { operation: "start", device: 0 } });
    await call("studio_audio", { request: { operation: "load", slot: 0, id: ids.get("bravo.wav") } });
    await call("studio_audio", { request: { operation: "transport", slot: 0, playing: true } });
    await app.click("button=Choose destination and record");
    await untilLine("Record live master", (line) => line?.startsWith("Recording master output · "), 15000);
    const recovery = await waitUntil(recoveryLine, 5000, "no recovery line is shown");
    const partial = recovery.slice("Recovery checkpoint: ".length);
    expect(
      path.dirname(partial) === out && /^\.hv-render-\d+-\d+\.partial\.wav$/.test(path.basename(partial)),
      `the checkpoint is ${partial}`,
    );
    expect(existsSync(partial), "the checkpoint file is not on disk");
    // A few seconds in, the checkpoint is itself a WAV that holds what was recorded up to its last second.
    await untilLine("Record live master", (line) => parseFloat(line.split(" · ")[1]) >= 2.5, 15000);
    const kept = wavHeader(partial);
    expect(
      kept.rate === 48000 && kept.channels === 2 && kept.frames >= 48000,
      `the checkpoint's header says ${JSON.stringify(kept)}`,
    );
    expect(!existsSync(recorded), "the destination appeared before the recording was stopped");

    await app.click("button=Stop and save recording");
    await untilLine("Record live master", (line) => line?.startsWith("Recording saved successfully. · "), 15000);
    const status = await call("studio_recording_status");
    expect(status.completed && status.recoveryFile === null, `the recording status is ${JSON.stringify(status)}`);
    const seconds = (status.frames / 48000).toFixed(1);
    const line = await panelLine("Record live master");
    expect(line === `Recording saved successfully. · ${seconds} seconds captured`, `the recording line reads ${line}`);
    await waitUntil(async () => (await recoveryLine()) == null, 5000, "the recovery line stayed after the save");
    expect(!existsSync(partial), "the checkpoint file stayed after the save");
    const header = wavHeader(recorded);
    expect(
      header.format === EXTENSIBLE && header.channels === 2 && header.rate === 48000 && header.bits === 24,
      `the header says ${JSON.stringify(header)}`,
    );
    expect(
      header.frames === status.frames && status.frames >= 2.5 * 48000,
      `the WAV holds ${header.frames} frames; the status says ${status.frames}`,
    );
    const whole = decode(recorded);
    expect(whole.samples === status.frames * 2 && whole.peak > 0.05, `sox decoded ${JSON.stringify(whole)}`);
    expect(listing() === JSON.stringify(["live.wav", "warm-up.wav"]), `the folder holds ${listing()}`);
    await call("studio_audio", { request: { operation: "stop" } });
    await app.screenshot("export");
  });

  await app.quit();
});
