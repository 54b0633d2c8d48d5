// Play: a DJ starts the audio output, plays both decks, moves the crossfader and the EQ, stops every lane
// with Space right after pressing a button, and stops the output. The output is a real-time test device,
// so what the engine sends is heard by the flow too.
import { expect, makeTracks, pacedAlsaConfig, runFlow, sleep, waitUntil } from "../harness.mjs";
import { goTo, Key } from "./steps.mjs";

const DEVICE = "halvane4";

await runFlow("play", async (flow) => {
  const music = flow.path("music");
  const tracks = makeTracks(music);
  const device = pacedAlsaConfig(flow.path("alsa"));
  const app = await flow.startApp({ dialogs: [{ path: music }], env: device.env });
  const { browser } = app;

  // What the screen shows of each lane, in slot order.
  const lanes = () =>
    browser.execute(() =>
      [...document.querySelectorAll("main section[aria-labelledby]")].map((panel) => ({
        label: panel.querySelector("h2").textContent,
        track: panel.querySelector("h2 + p").textContent,
        position: panel.querySelector("p.font-hv-mono").textContent,
        peak: panel.querySelector("meter").value,
      })),
    );
  const engine = async () => {
    const status = await app.invoke("studio_audio", { request: { operation: "status" } });
    expect(status.ok, `status failed: ${JSON.stringify(status)}`);
    return status.ok;
  };
  const outputLine = () => browser.execute(() => document.querySelector('main p[role="status"]').textContent);
  // The loudest master sample the device received in the windows that arrive after `from`.
  const heardSince = async (from, windows = 5) => {
    await waitUntil(() => device.levels().length >= from + windows, 10000, "the device stopped receiving audio");
    return Math.max(...device.levels().slice(from, from + windows).map((w) => w.master));
  };
  const laneButton = (label, text) => browser.$(`//section[h2[text()="${label}"]]//button[text()="${text}"]`);

  await flow.check("setup: the folder is imported and the two decks are loaded", async () => {
    const imported = await app.invoke("studio_import", {});
    expect(imported.ok && imported.ok.count === tracks.length, `the import gave ${JSON.stringify(imported)}`);
    const library = { operation: "library", query: "", offset: 0, limit: 10 };
    const page = await app.invoke("studio_workspace", { request: library });
    const byFile = new Map(page.ok.tracks.map((t) => [t.relativePath, t.id]));
    for (const [slot, file] of [[0, "alpha.wav"], [1, "bravo.wav"]]) {
      const loaded = await app.invoke("studio_audio", { request: { operation: "load", slot, id: byFile.get(file) } });
      expect(loaded.ok === null, `loading ${file} gave ${JSON.stringify(loaded)}`);
    }
    await goTo(app, "play");
    await app.waitForText("Audio output stopped");
    await app.waitFor(
      () => document.querySelectorAll("main section[aria-labelledby]").length === 6,
      10000,
      "the six lane panels did not appear",
    );
  });

  await flow.check("starting the output runs the chosen device with every lane paused", async () => {
    const select = await browser.$("label=Audio output").$("select");
    await select.selectByVisibleText(DEVICE);
    await app.click("button=Start audio output");
    await (await browser.$("button=Stop audio output")).waitForExist({ timeout: 10000 });
    const status = await engine();
    expect(
      status.running && status.device === DEVICE && status.sampleRate === 48000,
      `the engine runs ${JSON.stringify(status)}`,
    );
    const line = `${DEVICE} · 48000 Hz · 256 frames · ${status.channels} channels`;
    const shows = async () => (await outputLine()) === line;
    await waitUntil(shows, 5000, async () => `the output line is ${await outputLine()}`);
    expect((await select.getAttribute("disabled")) !== null, "the device select stays enabled while the output runs");
    const shown = await lanes();
    expect(
      shown[0].track === "alpha.wav" && shown[1].track === "bravo.wav",
      `the decks show ${shown.map((l) => l.track)}`,
    );
    expect(shown[2].track === "No track loaded", `Clip 1 shows ${shown[2].track}`);
    expect(shown.every((l) => l.position.endsWith(" s · Paused")), `positions ${shown.map((l) => l.position)}`);
    const from = device.levels().length;
    expect((await heardSince(from)) === 0, "the device heard sound before any lane played");
  });

  await flow.check("both decks play, move on and reach the device", async () => {
    await app.click(await laneButton("Deck A", "Play Deck A"));
    await app.click(await laneButton("Deck B", "Play Deck B"));
    await app.waitFor(
      () =>
        [...document.querySelectorAll("main p.font-hv-mono")]
          .slice(0, 2)
          .every((p) => p.textContent.endsWith("Playing") && parseFloat(p.textContent) >= 1),
      10000,
      "the decks did not play on",
    );
    const status = await engine();
    expect(status.voices[0].playing && status.voices[1].playing, "the engine does not play both decks");
    expect((await heardSince(device.levels().length)) > 0.05, "the device heard no sound from the playing decks");
  });

  await flow.check("the crossfader and Deck A's EQ shape what the device hears", async () => {
    const fader = await browser.$("label*=Crossfader A").$('input[type="range"]');
    // Held and dragged past the left end, as a hand slams it to Deck A.
    await fader.dragAndDrop({ x: -200, y: 0 });
    await waitUntil(async () => (await engine()).crossfader === 0, 5000, "the engine's crossfader did not reach 0");
    await waitUntil(async () => (await fader.getValue()) === "0", 5000, "the fader does not show 0");

    const panel = await browser.$('//section[h2[text()="Deck A"]]');
    await app.click(await panel.$("summary=Loop and EQ"));
    for (const band of ["low", "mid", "high"]) {
      // Selected and typed over, as a user replaces a number.
      await app.click(await panel.$(`label=${band}`).$("input"));
      await browser.keys([Key.Ctrl, "a"]);
      await browser.keys("0");
    }
    await app.click(await panel.$("button=Apply EQ"));
    // Deck A, silenced by its EQ, is all the master carries; Deck B still plays, but on the far side.
    await waitUntil(async () => (await engine()).voices[0].peak === 0, 5000, "Deck A's EQ did not silence it");
    await sleep(400);
    const quiet = await heardSince(device.levels().length);
    expect(quiet < 0.001, `the device heard ${quiet} with the fader on a silenced Deck A`);
    const status = await engine();
    expect(status.voices[1].playing && status.voices[1].peak > 0.05, "Deck B stopped sounding");
    const shown = await lanes();
    expect(shown[0].peak === 0 && shown[1].peak > 0.05, `the meters show ${shown[0].peak} and ${shown[1].peak}`);

    await fader.dragAndDrop({ x: 200, y: 0 });
    await waitUntil(async () => (await engine()).crossfader === 1, 5000, "the engine's crossfader did not reach 1");
    await sleep(400);
    expect((await heardSince(device.levels().length)) > 0.05, "the device did not hear Deck B with the fader on it");
  });

  await flow.check("Space right after a button press stops every lane and leaves the output running", async () => {
    await app.click(await laneButton("Deck B", "Pause Deck B"));
    await (await laneButton("Deck B", "Play Deck B")).waitForExist({ timeout: 5000 });
    // The last thing pressed is Deck B's play button: a Space that pressed it again would pause Deck B
    // alone and leave Deck A playing.
    await app.click(await laneButton("Deck B", "Play Deck B"));
    await (await laneButton("Deck B", "Pause Deck B")).waitForExist({ timeout: 5000 });
    const line = await outputLine();
    const scrolledBefore = await browser.execute(() => window.scrollY);
    app.keys("space");
    await app.waitFor(
      () =>
        [...document.querySelectorAll("main p.font-hv-mono")]
          .slice(0, 2)
          .every((p) => p.textContent.endsWith("Paused")),
      5000,
      "Space did not pause both decks",
    );
    const status = await engine();
    const playing = status.voices.map((v) => v.playing);
    expect(status.running && playing.every((p) => !p), `after Space: running ${status.running}, playing ${playing}`);
    expect((await outputLine()) === line, "the output line changed after Space");
    const stopButton = await browser.$("button=Stop audio output");
    expect(await stopButton.isExisting(), "the output button no longer offers to stop");
    await sleep(400);
    expect((await heardSince(device.levels().length)) === 0, "the device still hears the lanes after Space");
    const scrolled = await browser.execute(() => window.scrollY);
    expect(scrolled === scrolledBefore, `Space scrolled the page from ${scrolledBefore} to ${scrolled}`);
  });

  await flow.check("stopping the output stops the device", async () => {
    await app.click("button=Stop audio output");
    await app.waitForExactText('main p[role="status"]', "Audio output stopped", 10000);
    expect(!(await engine()).running, "the engine still runs its output");
    await sleep(400);
    const before = device.levels().length;
    await sleep(600);
    expect(device.levels().length === before, "the device still receives audio after the output stopped");
    await app.screenshot("play");
  });

  await app.quit();
});
