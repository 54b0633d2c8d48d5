// Quit guard: a DJ presses Ctrl+Q in the middle of typing the brief. The edit is not stored yet, so the
// program stays open and the strip says why; once the edit is saved, Ctrl+Q ends the program with code 0.
import { expect, processRunning, runFlow, start, waitUntil, windowOpen } from "../harness.mjs";
import { SAVED, goTo, waitForSaved } from "./steps.mjs";

const QUITTING = "Save pending edits and stop playback, recording and export before quitting.";
const STRIP = '[data-testid="workspace-strip"]';

await runFlow("quit", async (flow) => {
  const app = await flow.startApp({ exitCodeFile: flow.path("exit-code") });
  const strip = () =>
    app.browser.execute((strip) => {
      const at = document.querySelector(strip);
      return {
        status: at.querySelector('[role="status"]').textContent,
        alert: at.querySelector('[role="alert"]')?.textContent ?? null,
      };
    }, STRIP);

  await flow.check("a fresh start shows the stored project", async () => {
    await app.waitForExactText(`${STRIP} [role="status"]`, SAVED);
    await app.waitForText("Revision 0");
  });

  await flow.check("Ctrl+Q while the brief is being typed is refused and the strip says why", async () => {
    await goTo(app, "brief");
    await app.click("#brief");
    // One stream of X key events, a tenth of a second apart, as a hand types: no pause is long enough for
    // the autosave, so the edit is still unsaved when Ctrl+Q comes, and stays so while typing goes on.
    const typing = start(
      "sh",
      ["-c", 'xdotool windowfocus --sync "$0" && xdotool type --delay 100 "Deep house " && ' +
        'xdotool key --clearmodifiers ctrl+q && xdotool type --delay 100 "until the lights come up"', app.windowId],
      { env: { ...process.env, DISPLAY: app.display }, stdio: "ignore" },
    );
    const typed = new Promise((resolve) => typing.on("exit", (code) => resolve(code)));
    const seen = await app.waitFor(
      (strip, quitting) => {
        const at = document.querySelector(strip);
        const refused = at.querySelector('[role="alert"]')?.textContent === quitting;
        return refused && at.querySelector('[role="status"]').textContent;
      },
      8000,
      "the strip never showed the refusal",
      STRIP,
      QUITTING,
    );
    expect(seen === "Unsaved changes", `the strip's status read ${seen} beside the refusal`);
    expect((await typed) === 0, "xdotool could not type");
    expect(windowOpen(app.display) && processRunning(app.pid), "the program ended");
    expect(app.exitCode() === null, `the program exited with ${app.exitCode()}`);
    const now = await strip();
    expect(now.alert === QUITTING, `after typing the alert reads ${now.alert}`);
  });

  await flow.check("the edit is then saved, without the key that was refused", async () => {
    const saved = await waitForSaved(app);
    expect(saved.revision === 1, `the edit was stored as revision ${saved.revision}`);
    const brief = saved.project.brief;
    expect(brief === "Deep house until the lights come up", `the stored brief is ${JSON.stringify(brief)}`);
    const now = await strip();
    expect(now.alert === null, `the strip still shows ${now.alert}`);
    await app.screenshot("quit");
  });

  await flow.check("Ctrl+Q now ends the program with code 0", async () => {
    app.keys("ctrl+q");
    await waitUntil(() => app.exitCode() !== null, 20000, "the program did not end after Ctrl+Q");
    expect(app.exitCode() === 0, `the program ended with ${app.exitCode()}`);
    expect(!windowOpen(app.display), "the window is still open");
  });

  await app.stop();
});
