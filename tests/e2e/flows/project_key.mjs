// A project whose numbers and texts are awkward for a JSON round trip (0.1 + 0.2, 1e-7, long decimals,
// emoji and combining characters) must come back from the back end with the same comparison key: the
// strip then says saved, and a local proposal made from it is neither refused as changed nor as stale.
import { expect, makeTracks, runFlow } from "../harness.mjs";
import { analyseAll, goTo, importFolder, SAVED, stripStatus, waitForSaved } from "./steps.mjs";

// Member order may differ after the round trip; values may not.
const itemsKey = (items) => JSON.stringify(items.map((i) => [i.trackId, i.startSec, i.durationSec, i.locked, i.reason]));
const CHANGED = "The brief or set changed. Generate a fresh proposal.";
const STALE = "This proposal is stale. Generate a fresh proposal.";
// Emoji outside the first plane, a skin tone and a joiner, combining accents, and a long decimal.
const BRIEF = "1 minute for 🎧👩🏽‍🎤 at the cafe\u0301 a\u0308o\u0302 — keep 0.30000000000000004 of the 🔥 e\u0301\u0323.";

await runFlow("project_key", async (flow) => {
  const music = flow.path("music");
  const tracks = makeTracks(music);
  const app = await flow.startApp({ dialogs: [{ path: music }] });
  const { browser } = app;
  const alerts = () => browser.execute(() => Array.from(document.querySelectorAll('[role="alert"]'), (e) => e.textContent));
  let awkward;

  await flow.check("the library is imported and analysed", async () => {
    await importFolder(app, tracks.length);
    await analyseAll(app);
  });

  await flow.check("a project with awkward numbers, stored and loaded, shows as saved", async () => {
    const page = await app.invoke("studio_workspace", { request: { operation: "library", query: "", offset: 0, limit: 100 } });
    const [a, b] = page.ok.tracks;
    const first = { trackId: a.id, startSec: 1e-7, durationSec: 0.1 + 0.2, locked: true, reason: "Opening 🎧 e\u0301" };
    const second = {
      trackId: b.id,
      startSec: first.startSec + first.durationSec,
      durationSec: 19.876543210987654,
      locked: true,
      reason: "Long 1.2345678901234567",
    };
    const loaded = await waitForSaved(app);
    awkward = { schemaVersion: 1, name: "Night 🌙 Ame\u0301lie", brief: "", items: [first, second] };
    const stored = await app.invoke("studio_workspace", {
      request: { operation: "save", expected: loaded.revision, project: awkward },
    });
    expect(stored.ok && stored.ok.revision === loaded.revision + 1, `the save answered ${JSON.stringify(stored)}`);
    // The page reads the project the way it does at every start.
    await browser.execute(() => location.reload());
    await app.waitFor(() => document.readyState === "complete" && !!window.__HALVANE_BRIDGE__, 20000, "no reload");
    const again = await waitForSaved(app);
    expect(again.revision === loaded.revision + 1, `the page shows revision ${again.revision}`);
  });

  await flow.check("a brief typed with emoji and combining characters is saved as typed", async () => {
    const before = await waitForSaved(app);
    await goTo(app, "brief");
    await app.type("#brief", "");
    await app.typeText("#brief", BRIEF);
    await app.waitFor(
      (brief) => document.querySelector("#brief").value === brief,
      15000,
      async () => `the field holds ${JSON.stringify(await (await browser.$("#brief")).getValue())}`,
      BRIEF,
    );
    await app.waitForText(`Revision ${before.revision + 1}`, 15000);
    const after = await waitForSaved(app);
    expect(after.project.brief === BRIEF, `the stored brief is ${JSON.stringify(after.project.brief)}`);
    expect(itemsKey(after.project.items) === itemsKey(awkward.items), `the stored set changed: ${itemsKey(after.project.items)}`);
    expect((await stripStatus(app)) === SAVED, `the strip says ${await stripStatus(app)}`);
    expect((await alerts()).length === 0, `alerts: ${await alerts()}`);
  });

  await flow.check("a local proposal from that project is neither changed nor stale, and applies", async () => {
    const before = await waitForSaved(app);
    await goTo(app, "set");
    await app.waitForText(`saved revision ${before.revision}`);
    // Unlocking the second entry and asking at once: the proposal compares with what the save returned.
    await app.click((await browser.$$('section[aria-label="Saved set timeline"] button[aria-pressed]'))[1]);
    await app.click("button=Propose local fallback");
    await app.waitFor(
      () => document.querySelector('section[aria-label="Proposed set"]') || document.querySelector('[role="alert"]'),
      15000,
      "neither a proposal nor an alert appeared",
    );
    expect(!(await alerts()).includes(CHANGED), "the proposal was refused as made from a changed project");
    expect((await alerts()).length === 0, `alerts: ${await alerts()}`);
    await app.click("button=Apply and save proposal");
    await app.waitFor(
      () => !document.querySelector('section[aria-label="Proposed set"]') || document.querySelector('[role="alert"]'),
      15000,
      "the proposal stayed",
    );
    expect(!(await alerts()).includes(STALE), "the proposal was reported stale");
    expect((await alerts()).length === 0, `alerts: ${await alerts()}`);
    const after = await waitForSaved(app);
    expect(after.revision === before.revision + 2, `revision ${after.revision} after ${before.revision}`);
    expect(itemsKey(after.project.items.slice(0, 1)) === itemsKey(awkward.items.slice(0, 1)), "the locked entry changed");
    expect(after.project.items.length > 1 && after.project.brief === BRIEF, "the applied set is not the proposal");
    expect((await stripStatus(app)) === SAVED, `the strip says ${await stripStatus(app)}`);
  });

  await app.screenshot("project_key");
  await app.quit();
});
