// Steps that several flows take through the real page, as a user takes them: the import of a music
// folder, the analysis of every track, a brief typed over a preset, and a set built from the local planner.
import { expect } from "../harness.mjs";

// WebDriver's codes for keys that have no character.
export const Key = { Ctrl: "\uE009", Home: "\uE011", Delete: "\uE017" };

export const ANALYSED = "Analysis saved. Check tempo, key and first beat before performing.";
export const SAVED = "Saved on this computer";

const NOTICE = 'p[role="status"]';
const STRIP_STATUS = '[data-testid="workspace-strip"] [role="status"]';

export async function goTo(app, slug) {
  await app.click(`nav[aria-label="Steps"] a[href="#/studio/${slug}"]`);
  await app.waitFor((slug) => location.hash === `#/studio/${slug}`, 10000, `the ${slug} step did not open`, slug);
}

// Imports `folder` through the Library's button; the folder dialog's scripted answer must name it.
export async function importFolder(app, count) {
  await goTo(app, "library");
  await app.click("button=Import music folder");
  await app.waitForExactText(NOTICE, `${count} files saved in the library. `, 30000);
  await app.waitForText(`${count} tracks`);
}

// Opens every listed track in turn and analyses it.
export async function analyseAll(app) {
  const { browser } = app;
  const rows = 'section[aria-label="Imported tracks"] li button';
  const count = (await browser.$$(rows)).length;
  for (let index = 0; index < count; index += 1) {
    await app.click((await browser.$$(rows))[index]);
    await app.click("button=Analyze track");
    await app.waitForExactText(NOTICE, ANALYSED, 60000);
    await (await browser.$("button=Analyze again")).waitForExist({ timeout: 5000 });
  }
}

// The strip's state once every edit is stored: the saved status and the revision that the back end holds.
export async function waitForSaved(app, timeoutMs = 15000) {
  await app.waitForExactText(STRIP_STATUS, SAVED, timeoutMs);
  const loaded = await app.invoke("studio_workspace", { request: { operation: "load" } });
  expect(loaded.ok, `load failed: ${JSON.stringify(loaded)}`);
  await app.waitForText(`Revision ${loaded.ok.revision}`);
  return loaded.ok;
}

export const stripStatus = (app) => app.browser.execute((s) => document.querySelector(s).textContent, STRIP_STATUS);

// Picks the warm-up preset and shortens its hour to one minute, so that a few short tracks can fill it.
export async function briefFromPreset(app) {
  const { browser } = app;
  await goTo(app, "brief");
  await app.click("button*=Opening for someone else");
  const field = await browser.$("#brief");
  await app.waitFor(() => document.querySelector("#brief").value.startsWith("60 minutes"), 5000, "the preset was not taken");
  // The presets lie below the fold; back at the top the field is not under the sticky header.
  await browser.execute(() => window.scrollTo(0, 0));
  await app.click(field);
  await browser.keys([Key.Ctrl, Key.Home]);
  // One call per press: a key sent twice in one action is pressed once.
  await browser.keys(Key.Delete);
  await browser.keys(Key.Delete);
  await browser.keys("1");
  const brief = await field.getValue();
  expect(
    brief === "1 minutes that ends exactly where the headliner starts. Stay two BPM under and leave the big records alone.",
    `the brief reads ${brief}`,
  );
  return brief;
}

// The Set step's "Propose local fallback" then "Apply and save proposal"; returns the stored project.
export async function applyLocalProposal(app) {
  const before = await waitForSaved(app);
  await goTo(app, "set");
  await app.waitForText(`analyzed tracks available · saved revision ${before.revision}`);
  await app.click("button=Propose local fallback");
  await (await app.browser.$('section[aria-label="Proposed set"]')).waitForDisplayed({ timeout: 15000 });
  await app.click("button=Apply and save proposal");
  await app.waitForText(`saved revision ${before.revision + 1}`);
  const after = await waitForSaved(app);
  expect(after.revision === before.revision + 1, `applying stored revision ${after.revision} after ${before.revision}`);
  expect(after.project.items.length > 0, "the applied set is empty");
  return after;
}
