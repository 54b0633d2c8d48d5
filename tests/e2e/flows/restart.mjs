// Restart: after a session that built a library, a set and chose a theme, the DJ quits and starts again
// on the same home folder and finds everything as it was.
import { expect, makeTracks, runFlow } from "../harness.mjs";
import { analyseAll, applyLocalProposal, briefFromPreset, goTo, importFolder, waitForSaved } from "./steps.mjs";

const LIBRARY = { request: { operation: "library", query: "", offset: 0, limit: 100 } };
const THEME_BUTTON = "header button:has(.hv-when-dark)";

const timelineStates = (browser) =>
  browser.execute(() =>
    Array.from(
      document.querySelectorAll('section[aria-label="Saved set timeline"] button[aria-pressed]'),
      (b) => b.getAttribute("aria-pressed"),
    ),
  );

await runFlow("restart", async (flow) => {
  const music = flow.path("music");
  const tracks = makeTracks(music);
  const before = {};
  {
    const app = await flow.startApp({ dialogs: [{ path: music }] });
    const { browser } = app;
    await flow.check("a first session builds a library, a set and picks a theme", async () => {
      await importFolder(app, tracks.length);
      await analyseAll(app);
      await briefFromPreset(app);
      await applyLocalProposal(app);
      await app.click((await browser.$$('section[aria-label="Saved set timeline"] button[aria-pressed]'))[0]);
      await app.waitFor(
        () => document.querySelector('section[aria-label="Saved set timeline"] button[aria-pressed="true"]'),
        5000,
        "the entry did not lock",
      );
      const first = await browser.execute(() => document.documentElement.getAttribute("data-theme"));
      await app.click(THEME_BUTTON);
      before.theme = await browser.execute(() => document.documentElement.getAttribute("data-theme"));
      expect(before.theme !== first && ["dark", "light"].includes(before.theme), `the theme went from ${first} to ${before.theme}`);
      before.saved = await waitForSaved(app);
      expect(before.saved.project.items[0].locked, "the lock was not stored");
      before.timeline = await timelineStates(browser);
      before.library = (await app.invoke("studio_workspace", LIBRARY)).ok;
      expect(before.library.tracks.every((t) => t.analysis !== null), "a track is not analysed");
    });
    await flow.check("with everything saved, Ctrl+Q ends the program", async () => {
      await app.quit();
    });
  }

  const app = await flow.startApp({ home: flow.home });
  const { browser } = app;
  await flow.check("the project comes back at the same revision, brief and set", async () => {
    const saved = await waitForSaved(app);
    expect(saved.revision === before.saved.revision, `revision ${saved.revision} after ${before.saved.revision}`);
    expect(JSON.stringify(saved.project) === JSON.stringify(before.saved.project), "the stored project differs");
    await goTo(app, "brief");
    const brief = await (await browser.$("#brief")).getValue();
    expect(brief === before.saved.project.brief, `the brief reads ${JSON.stringify(brief)}`);
    await goTo(app, "set");
    await app.waitForText(`${tracks.length} analyzed tracks available · saved revision ${saved.revision}`);
    await app.waitFor(
      (n) => document.querySelectorAll('section[aria-label="Saved set timeline"] button[aria-pressed]').length === n,
      10000,
      "the timeline did not come back",
      before.timeline.length,
    );
    const states = await timelineStates(browser);
    expect(JSON.stringify(states) === JSON.stringify(before.timeline), `the timeline's locks are ${states}`);
  });

  await flow.check("the library comes back with its analyses", async () => {
    await goTo(app, "library");
    await app.waitForText(`${tracks.length} tracks`);
    const library = (await app.invoke("studio_workspace", LIBRARY)).ok;
    expect(JSON.stringify(library) === JSON.stringify(before.library), "the library differs after the restart");
    await app.click((await browser.$$('section[aria-label="Imported tracks"] li button'))[0]);
    await (await browser.$("button=Analyze again")).waitForExist({ timeout: 10000 });
    await app.waitForText("Measured estimates");
  });

  await flow.check("the theme is the one chosen before", async () => {
    const theme = await browser.execute(() => document.documentElement.getAttribute("data-theme"));
    expect(theme === before.theme, `the theme is ${theme}, not ${before.theme}`);
  });

  await app.screenshot("restart");
  await app.quit();
});
