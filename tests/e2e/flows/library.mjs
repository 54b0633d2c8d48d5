// Library: a DJ imports a folder of real audio, finds a track, analyses it, corrects what the analysis
// measured and loads the track onto Deck A.
import { expect, makeTracks, runFlow } from "../harness.mjs";
import { ANALYSED } from "./steps.mjs";

await runFlow("library", async (flow) => {
  const music = flow.path("music");
  const tracks = makeTracks(music);
  const app = await flow.startApp({ dialogs: [{ path: music }], alsa: true });
  const { browser } = app;
  const rows = () => browser.$$('section[aria-label="Imported tracks"] li button');
  let bravoId;

  await flow.check("importing the folder saves every track and shows the count", async () => {
    await app.waitForText("0 tracks");
    await app.click("button=Import music folder");
    await app.waitForExactText('p[role="status"]', `${tracks.length} files saved in the library. `, 30000);
    await app.waitForText(`${tracks.length} tracks`);
    expect((await rows()).length === tracks.length, `the list shows ${(await rows()).length} rows`);
    const page = await app.invoke("studio_workspace", { request: { operation: "library", query: "", offset: 0, limit: 100 } });
    const paths = page.ok.tracks.map((t) => t.relativePath).sort();
    expect(JSON.stringify(paths) === JSON.stringify(tracks.map((t) => t.file).sort()), `the library holds ${paths}`);
  });

  await flow.check("searching narrows the list to the one match", async () => {
    await app.type('input[type="search"]', "BrAvO");
    await app.waitForText("1 tracks");
    await app.waitFor(
      () => document.querySelectorAll('section[aria-label="Imported tracks"] li').length === 1,
      10000,
      "the list did not narrow to one row",
    );
    const text = await browser.execute(() => document.querySelector('section[aria-label="Imported tracks"] li').textContent);
    expect(text === "bravo.wavmusic · bravo.wav", `the row reads ${text}`);
  });

  await flow.check("opening and analysing the track measures it and finds a tempo", async () => {
    await app.click((await rows())[0]);
    await app.click("button=Analyze track");
    await app.waitForExactText('p[role="status"]', ANALYSED, 60000);
    await app.waitForText("20.0 seconds · 48000 Hz · Measured estimates");
    await (await browser.$("button=Analyze again")).waitForExist({ timeout: 5000 });
    const page = await app.invoke("studio_workspace", { request: { operation: "library", query: "bravo", offset: 0, limit: 100 } });
    const track = page.ok.tracks[0];
    bravoId = track.id;
    const { bpm } = track.analysis;
    expect(typeof bpm === "number" && bpm >= 40 && bpm <= 220, `the measured tempo is ${bpm}`);
    const field = await browser.$("label=Tempo (BPM)").$("input");
    expect((await field.getValue()) === bpm.toFixed(2), `the tempo field shows ${await field.getValue()}`);
    const waveform = await browser.$('[role="img"][aria-label="Measured audio waveform"]');
    expect(await waveform.isDisplayed(), "no waveform is shown");
  });

  await flow.check("correcting tempo and key stores the DJ's values", async () => {
    await app.type(await browser.$("label=Tempo (BPM)").$("input"), "124.5");
    await (await browser.$("label=Key").$("select")).selectByVisibleText("A minor");
    await app.click("button=Save corrections");
    await app.waitForExactText('p[role="status"]', "Corrections saved.");
    await app.waitForText("20.0 seconds · 48000 Hz · DJ corrected");
    const field = await browser.$("label=Tempo (BPM)").$("input");
    expect((await field.getValue()) === "124.50", `the tempo field shows ${await field.getValue()}`);
    const stored = await app.invoke("studio_workspace", { request: { operation: "track", id: bravoId } });
    const { bpm, key, corrected } = stored.ok.analysis;
    expect(bpm === 124.5 && key === "A minor" && corrected === true, `stored ${JSON.stringify({ bpm, key, corrected })}`);
  });

  await flow.check("loading onto Deck A puts the track in the first lane", async () => {
    await app.click("button=Load Deck A");
    await app.waitForExactText('p[role="status"]', "Loaded Deck A. Open Play to start output.", 20000);
    const status = await app.invoke("studio_audio", { request: { operation: "status" } });
    const lanes = status.ok.voices;
    expect(lanes[0].trackId === bravoId, `Deck A holds ${lanes[0].trackId}`);
    expect(lanes.slice(1).every((lane) => lane.trackId === null), "another lane holds a track");
    expect(Math.abs(lanes[0].durationSec - 20) < 0.05, `Deck A's track lasts ${lanes[0].durationSec} s`);
  });

  await app.screenshot("library");
  await app.quit();
});
