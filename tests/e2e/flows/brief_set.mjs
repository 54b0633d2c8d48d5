// Brief and Set: a DJ starts the brief from a preset, has the local planner propose a set, applies it,
// locks an entry, undoes and redoes that, and saves the set list as a CSV file.
import { readFileSync } from "node:fs";
import { expect, makeTracks, runFlow } from "../harness.mjs";
import { analyseAll, applyLocalProposal, briefFromPreset, importFolder, waitForSaved } from "./steps.mjs";

const HEADER = '"Set","Position","Start (elapsed)","End (elapsed)","Duration","Track","BPM","Key","Locked","Reason"\r\n';

function clock(seconds) {
  const whole = Math.max(0, Math.round(seconds));
  const two = (n) => String(n).padStart(2, "0");
  return `${two(Math.floor(whole / 3600))}:${two(Math.floor((whole % 3600) / 60))}:${two(whole % 60)}`;
}

// The set list a spreadsheet should receive for this stored project and these library records.
function expectedCsv(project, tracks) {
  const quoted = (value) => {
    let text = String(value);
    if (/^[=+@-]/.test(text)) text = `'${text}`;
    return `"${text.replaceAll('"', '""')}"`;
  };
  let text = "\ufeff" + HEADER;
  project.items.forEach((item, index) => {
    const track = tracks.get(item.trackId);
    const cells = [
      project.name,
      index + 1,
      clock(item.startSec),
      clock(item.startSec + item.durationSec),
      clock(item.durationSec),
      track.name,
      track.analysis.bpm == null ? "" : String(track.analysis.bpm),
      track.analysis.key ?? "",
      item.locked ? "Yes" : "No",
      item.reason,
    ];
    text += cells.map(quoted).join(",") + "\r\n";
  });
  return text;
}

await runFlow("brief_set", async (flow) => {
  const music = flow.path("music");
  const tracks = makeTracks(music);
  const listFile = flow.path("warm-up");
  const app = await flow.startApp({ dialogs: [{ path: music }, { path: listFile }] });
  const { browser } = app;
  const lockButtons = () => browser.$$('section[aria-label="Saved set timeline"] button[aria-pressed]');
  const pressed = () =>
    browser.execute(() =>
      Array.from(
        document.querySelectorAll('section[aria-label="Saved set timeline"] button[aria-pressed]'),
        (b) => b.getAttribute("aria-pressed") + " " + b.textContent,
      ),
    );
  let applied;

  await flow.check("the library is imported and analysed", async () => {
    await importFolder(app, tracks.length);
    await analyseAll(app);
  });

  await flow.check("a preset becomes the brief, and what it reads is shown and stored", async () => {
    const brief = await briefFromPreset(app);
    await app.waitForText("Length\n1 minutes");
    const saved = await waitForSaved(app);
    expect(saved.project.brief === brief, `the stored brief is ${JSON.stringify(saved.project.brief)}`);
    expect(saved.revision >= 1, `the brief was stored as revision ${saved.revision}`);
  });

  await flow.check("a local proposal, once applied, is stored as a new revision and shown", async () => {
    applied = await applyLocalProposal(app);
    const total = applied.project.items.reduce((sum, item) => sum + item.durationSec, 0);
    expect(Math.abs(total - 60) < 1e-6, `the set lasts ${total} s`);
    const states = await pressed();
    expect(states.length === applied.project.items.length, `the timeline shows ${states.length} entries`);
    expect(states.every((s) => s === "false Lock selection"), `the timeline shows ${states}`);
  });

  const lockedStates = (first) =>
    applied.project.items.map((_, i) => (i === 0 && first ? "true Unlock selection" : "false Lock selection"));
  const expectStored = async (revision, locked) => {
    await app.waitForText(`Revision ${revision}`);
    const saved = await waitForSaved(app);
    expect(saved.revision === revision, `the back end holds revision ${saved.revision}, not ${revision}`);
    expect(saved.project.items[0].locked === locked, `entry 1 is stored ${locked ? "unlocked" : "locked"}`);
    expect(
      saved.project.items.slice(1).every((item) => !item.locked),
      "another entry changed its lock",
    );
    expect(JSON.stringify(await pressed()) === JSON.stringify(lockedStates(locked)), `the timeline shows ${await pressed()}`);
  };

  await flow.check("locking an entry is stored; undo and redo store it back and forth", async () => {
    await app.click((await lockButtons())[0]);
    await expectStored(applied.revision + 1, true);
    await app.click("button=Undo set edit");
    await expectStored(applied.revision + 2, false);
    expect(await (await browser.$("button=Redo set edit")).isEnabled(), "redo is not offered after an undo");
    await app.click("button=Redo set edit");
    await expectStored(applied.revision + 3, true);
    expect(!(await (await browser.$("button=Redo set edit")).isEnabled()), "redo stays enabled with nothing to redo");
  });

  await flow.check("the set list is saved where the save dialog says, byte for byte", async () => {
    await app.click("button=Export set list (.csv)");
    await app.waitForExactText('section[aria-label="Portable set list"] [role="status"]', "Set list saved.");
    const saved = await waitForSaved(app);
    const page = await app.invoke("studio_workspace", { request: { operation: "library", query: "", offset: 0, limit: 100 } });
    const records = new Map(page.ok.tracks.map((t) => [t.id, t]));
    const written = readFileSync(`${listFile}.csv`);
    const wanted = Buffer.from(expectedCsv(saved.project, records), "utf8");
    expect(written.equals(wanted), `the file holds\n${written.toString("utf8")}\ninstead of\n${wanted.toString("utf8")}`);
    expect(written.toString("utf8").includes('"Untitled set","1","00:00:00","00:00:'), "the first row does not start the set");
  });

  await app.screenshot("brief_set");
  await app.quit();
});
