// Shared machinery for the window tests: a virtual display, WebKitWebDriver launching the test-hook build
// with its own HOME, scripted file dialogs, ALSA test devices, generated audio, and cleanup by process group.
//
// A flow is one script that hands its body to runFlow; runFlow reads the command line, skips (exit 77)
// when a tool is missing, gives the body a fresh temporary folder, and stops everything started through
// it, even when the body throws or runs out of time:
//
//   import { makeTracks, runFlow } from "../harness.mjs";   // tests/e2e/flows/library.mjs
//   await runFlow("library", async (flow) => {
//     const tracks = makeTracks(flow.path("music"));
//     const app = await flow.startApp({ dialogs: [{ path: flow.path("music") }] });
//     await flow.check("the import shows the count", async () => {   // logged; a failure ends the flow
//       await app.click("button=Import music folder");
//       await app.waitForText(`${tracks.length} tracks`);
//     });
//     await app.screenshot("library");    // into the artifact folder of the build
//     await app.quit();                   // Ctrl+Q as a user presses it; app.stop() kills instead
//   });
//
// halvane_e2e_flow(library) in CMakeLists.txt registers it as the CTest test e2e_library.
//
// startApp({home, dialogs, env, alsa}): `home` defaults to flow.home (reuse it to start again on the same
// data); `dialogs` are the answers, in order, of the file dialogs ({path}, {dismiss: true}, {nonPath: true});
// the app reads them at its first dialog, so give them all up front. `alsa: true` points ALSA at
// flow.alsa() (a 4-channel file-over-null device, also the default) and `env` adds variables.
// The returned app has browser (webdriverio), invoke(name, args) through the page's bridge (for checks),
// waitFor(fn), waitForText(text), waitForExactText(selector, text), click(selector), type(selector, text),
// typeText(selector, text) (emoji included), keys(xdotool keys), screenshot(name), quit(), stop(); pid, windowId.
// flows/steps.mjs holds steps several flows take: importFolder, analyseAll, briefFromPreset, applyLocalProposal.
// A flow that plays audio passes `env: pacedAlsaConfig(dir).env` (a real-time device the flow listens to),
// and one that checks how the program ends passes `exitCodeFile` and reads app.exitCode().
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const SKIP = 77;
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function option(name, fallback) {
  const at = process.argv.indexOf(name);
  if (at < 0 || at + 1 >= process.argv.length) {
    if (fallback !== undefined) return fallback;
    throw new Error(`missing ${name}`);
  }
  return process.argv[at + 1];
}

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}

let remoteSession;
// Exits with SKIP when webdriverio or a display tool is missing.
export async function requireTools(tools = ["Xvfb", "WebKitWebDriver", "xdotool"]) {
  try {
    ({ remote: remoteSession } = await import("webdriverio"));
  } catch {
    console.log("SKIP: webdriverio is not installed (scripts/setup runs npm ci in tests/e2e)");
    process.exit(SKIP);
  }
  for (const tool of tools) {
    if (spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0) {
      console.log(`SKIP: ${tool} is not installed`);
      process.exit(SKIP);
    }
  }
}

const children = [];
const temporary = [];

// Started in its own process group, so that stopAll also ends whatever it starts (the driver's app).
export function start(command, args, options = {}) {
  const child = spawn(command, args, { detached: true, ...options });
  children.push(child);
  return child;
}

function kill(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {
    try {
      child.kill("SIGKILL");
    } catch {}
  }
}

export function stopAll() {
  for (const child of children.splice(0).reverse()) kill(child);
  for (const dir of temporary.splice(0)) rmSync(dir, { recursive: true, force: true });
}
process.on("exit", stopAll);
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(1));

export function temporaryDir(prefix) {
  const dir = mkdtempSync(path.join(os.tmpdir(), prefix));
  temporary.push(dir);
  return dir;
}

export async function startXvfb() {
  const xvfb = start("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("Xvfb did not report its display")), 15000);
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    xvfb.on("exit", () => reject(new Error("Xvfb ended")));
  });
}

export function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitForPort(port, timeoutMs) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1", () => {
        socket.end();
        resolve(true);
      });
      socket.on("error", () => resolve(false));
    });
    if (open) return;
    await sleep(100);
  }
  throw new Error(`nothing listens on port ${port}`);
}

export function environmentFor(home, display, extra = {}) {
  // No session bus here: GTK keeps its settings in memory instead of failing to reach dconf.
  const env = { ...process.env, HOME: home, DISPLAY: display, JACK_NO_START_SERVER: "1", GSETTINGS_BACKEND: "memory" };
  for (const name of ["XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "HALVANE_TEST_DIALOGS", "ALSA_CONFIG_PATH"]) {
    delete env[name];
  }
  return { ...env, ...extra };
}

export function xdotool(display, args) {
  const result = spawnSync("xdotool", args, { env: { ...process.env, DISPLAY: display }, encoding: "utf8", timeout: 15000 });
  return { status: result.status, out: (result.stdout || "").trim(), err: (result.stderr || "").trim() };
}

export async function appWindow(display, timeoutMs = 40000) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    const found = xdotool(display, ["search", "--onlyvisible", "--name", "^Halvane$"]);
    const id = found.out.split("\n").filter(Boolean)[0];
    if (id) return id;
    await sleep(100);
  }
  throw new Error("the Halvane window did not appear");
}

// False once `pid` has ended, reaped or not.
export function processRunning(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

export function windowOpen(display) {
  return xdotool(display, ["search", "--onlyvisible", "--name", "^Halvane$"]).out !== "";
}

export function pressKeys(display, windowId, keys) {
  xdotool(display, ["windowfocus", "--sync", windowId]);
  const pressed = xdotool(display, ["key", "--clearmodifiers", keys]);
  if (pressed.status !== 0) throw new Error(`xdotool key failed: ${pressed.err}`);
}

export function invokeIn(browser, name, args = {}) {
  return browser.executeAsync(
    (name, args, done) => {
      window.__HALVANE_BRIDGE__.invoke(name, args).then(
        (value) => done({ ok: value === undefined ? "undefined" : value }),
        (error) => done({ err: error }),
      );
    },
    name,
    args,
  );
}

export async function waitUntil(probe, timeoutMs, message) {
  const until = Date.now() + timeoutMs;
  let last;
  while (Date.now() < until) {
    last = await probe();
    if (last) return last;
    await sleep(100);
  }
  throw new Error(typeof message === "function" ? await message() : message);
}

// An ALSA configuration with a 4-channel 48 kHz device that writes what it plays into a WAV file over the
// null plugin; it is also the default device. The returned env reaches the app through the driver.
export function alsaConfig(dir) {
  mkdirSync(dir, { recursive: true });
  const conf = path.join(dir, "asound.conf");
  const played = path.join(dir, "played.wav");
  writeFileSync(
    conf,
    [
      `pcm.halvane_file4 { type file; slave.pcm "halvane_null4"; file "${played}"; format "wav" }`,
      "pcm.halvane_null4 { type null }",
      'pcm.halvane4 { type plug; slave { pcm "halvane_file4"; format S16_LE; channels 4; rate 48000 } }',
      "pcm.!default halvane4",
      "",
    ].join("\n"),
  );
  return { conf, played, env: { ALSA_CONFIG_PATH: `/usr/share/alsa/alsa.conf:${conf}` } };
}

// A 4-channel 48 kHz device, "halvane4" (listed first, also the default), that plays in real time: ALSA's
// file plugin writes into a named pipe that paced_sink.mjs drains at the device's rate. The null device
// alone takes audio as fast as it comes, so tracks would end in a blink and a played file grow by
// hundreds of MB a second. `levels()` answers what the sink heard so far: [{bytes, master, cue}] per
// tenth of a second, master and cue being the peaks of channels 1-2 and 3-4.
export function pacedAlsaConfig(dir) {
  mkdirSync(dir, { recursive: true });
  const conf = path.join(dir, "asound.conf");
  const fifo = path.join(dir, "played.fifo");
  const made = spawnSync("mkfifo", [fifo], { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`mkfifo failed: ${made.stderr}`);
  writeFileSync(
    conf,
    [
      'pcm.halvane4 { type plug; slave { pcm "halvane_file4"; format S16_LE; channels 4; rate 48000 } }',
      `pcm.halvane_file4 { type file; slave.pcm "halvane_null4"; file "${fifo}"; format "raw" }`,
      "pcm.halvane_null4 { type null }",
      "pcm.!default halvane4",
      "",
    ].join("\n"),
  );
  const sink = start(process.execPath, [new URL("paced_sink.mjs", import.meta.url).pathname, fifo, "48000", "4"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const levels = [];
  let partial = "";
  sink.stdout.on("data", (chunk) => {
    const lines = (partial + chunk).split("\n");
    partial = lines.pop();
    for (const line of lines) if (line) levels.push(JSON.parse(line));
  });
  return { conf, levels: () => levels.slice(), env: { ALSA_CONFIG_PATH: `/usr/share/alsa/alsa.conf:${conf}` } };
}

// Four tracks, 20 seconds by default (three fill the shortest set the planner makes), with a clear 120 BPM
// click over a tone so that analysis finds a tempo: WAV at 44.1 kHz, WAV at 48 kHz, an MP3 and a FLAC.
// Returns [{name, file, rate, path}]; the library names a track by its file name.
export function makeTracks(dir, seconds = 20) {
  mkdirSync(dir, { recursive: true });
  const beat = (rate) =>
    `aevalsrc=exprs='0.2*sin(2*PI*220*t)+0.8*sin(2*PI*60*t)*exp(-30*mod(t\\,0.5))':s=${rate}:d=${seconds}:c=stereo`;
  const tracks = [
    { name: "Alpha Beat", file: "alpha.wav", rate: 44100, codec: [] },
    { name: "Bravo Beat", file: "bravo.wav", rate: 48000, codec: [] },
    { name: "Charlie Beat", file: "charlie.mp3", rate: 44100, codec: ["-c:a", "libmp3lame", "-b:a", "192k"] },
    { name: "Delta Beat", file: "delta.flac", rate: 44100, codec: ["-c:a", "flac"] },
  ];
  for (const track of tracks) {
    const out = path.join(dir, track.file);
    const made = spawnSync(
      "ffmpeg",
      ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", beat(track.rate), ...track.codec,
        "-metadata", `title=${track.name}`, "-metadata", "artist=Halvane Test", out],
      { encoding: "utf8", timeout: 60000 },
    );
    if (made.status !== 0) throw new Error(`ffmpeg could not make ${track.file}: ${made.stderr}`);
    track.path = out;
  }
  return tracks;
}

// A webdriverio session on the driver at `port`; the driver launches `binary`. Needs requireTools first.
export function openSession(port, binary, args = []) {
  return remoteSession({
    hostname: "127.0.0.1",
    port,
    path: "/",
    logLevel: "error",
    connectionRetryTimeout: 60000,
    connectionRetryCount: 0,
    waitforTimeout: 15000,
    capabilities: {
      "wdio:enforceWebDriverClassic": true,
      "webkitgtk:browserOptions": { binary, args },
    },
  });
}

// One running app: WebKitWebDriver started with the app's environment launches the binary.
async function launch({ binary, display, home, env, artifacts, dialogsFile, exitCodeFile }) {
  const port = await freePort();
  const driver = start("WebKitWebDriver", [`--port=${port}`], {
    env: environmentFor(home, display, { ...(dialogsFile ? { HALVANE_TEST_DIALOGS: dialogsFile } : {}), ...env }),
    stdio: ["ignore", "ignore", "pipe"],
  });
  let driverLog = "";
  driver.stderr.on("data", (chunk) => (driverLog = (driverLog + chunk).slice(-4000)));
  await waitForPort(port, 15000);
  // The driver does not tell how its app ended: with `exitCodeFile` a shell between them writes it down.
  const browser = exitCodeFile
    ? await openSession(port, "/bin/sh", ["-c", '"$0"; echo $? > "$1"', binary, exitCodeFile])
    : await openSession(port, binary);
  await waitUntil(
    () => browser.execute(() => document.readyState === "complete" && !!window.__HALVANE_BRIDGE__),
    20000,
    "the page did not finish loading",
  );
  const windowId = await appWindow(display);
  const pid = Number(xdotool(display, ["getwindowpid", windowId]).out);
  let stopped = false;

  const app = {
    browser,
    home,
    display,
    windowId,
    pid,
    // The program's exit code once it has ended (started with exitCodeFile), else null.
    exitCode: () => {
      try {
        const text = readFileSync(exitCodeFile, "utf8").trim();
        return text === "" ? null : Number(text);
      } catch {
        return null;
      }
    },
    driverLog: () => driverLog,
    invoke: (name, args) => invokeIn(browser, name, args),
    // Resolves to the probe's truthy value; `probe` runs in the page.
    waitFor: (probe, timeoutMs = 15000, message = "the page never got there", ...args) =>
      waitUntil(() => browser.execute(probe, ...args), timeoutMs, message),
    bodyText: () => browser.execute(() => document.body.innerText),
    async waitForText(text, timeoutMs = 15000) {
      let seen = "";
      await waitUntil(
        async () => {
          seen = await browser.execute(() => document.body.innerText);
          return text instanceof RegExp ? text.test(seen) : seen.includes(text);
        },
        timeoutMs,
        () => `the page never showed ${JSON.stringify(String(text))}; it shows:\n${seen.slice(0, 1500)}`,
      );
    },
    // Waits until some element matching `selector` has exactly `text` as its text content.
    async waitForExactText(selector, text, timeoutMs = 15000) {
      let seen = [];
      await waitUntil(
        async () => {
          seen = await browser.execute(
            (selector) => Array.from(document.querySelectorAll(selector), (e) => e.textContent),
            selector,
          );
          return seen.includes(text);
        },
        timeoutMs,
        () => `no ${selector} reads ${JSON.stringify(text)}; they read ${JSON.stringify(seen)}`,
      );
    },
    async click(selector) {
      const element = typeof selector === "string" ? await browser.$(selector) : selector;
      await element.waitForClickable({ timeout: 15000 });
      await element.click();
    },
    // Replaces what the field holds, key by key as a user types.
    async type(selector, text) {
      const element = typeof selector === "string" ? await browser.$(selector) : selector;
      await element.waitForDisplayed({ timeout: 15000 });
      await element.click();
      await element.clearValue();
      if (text !== "") await element.addValue(text);
    },
    async screenshot(name) {
      mkdirSync(artifacts, { recursive: true });
      const file = path.join(artifacts, `${name}.png`);
      try {
        await browser.saveScreenshot(file);
      } catch (error) {
        console.log(`note: no screenshot ${name}: ${error.message}`);
      }
      return file;
    },
    keys: (keys) => pressKeys(display, windowId, keys),
    // Types text at the end of a field the way a user does. WebDriver's key actions drop characters
    // outside the first plane, so those go as X key events, one at a time, each awaited in the field.
    async typeText(selector, text) {
      const element = typeof selector === "string" ? await browser.$(selector) : selector;
      await element.click();
      let typed = await element.getValue();
      for (const run of text.match(/[\u{10000}-\u{10FFFF}]|[^\u{10000}-\u{10FFFF}]+/gu) ?? []) {
        if (run.codePointAt(0) > 0xffff) {
          const sent = xdotool(display, ["type", "--delay", "60", "--", run]);
          if (sent.status !== 0) throw new Error(`xdotool type failed: ${sent.err}`);
        } else {
          await element.addValue(run);
        }
        typed += run;
        await waitUntil(
          () => browser.execute((typed) => document.activeElement.value === typed, typed),
          5000,
          async () => `the field holds ${JSON.stringify(await browser.execute(() => document.activeElement.value))}`,
        );
      }
    },
    // Ctrl+Q as a user presses it; resolves once the window is closed and the program has ended.
    async quit(timeoutMs = 20000) {
      pressKeys(display, windowId, "ctrl+q");
      await waitUntil(() => !windowOpen(display), timeoutMs, "the window did not close after Ctrl+Q");
      await waitUntil(() => !processRunning(pid), timeoutMs, "the program kept running after Ctrl+Q");
      await app.stop();
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      try {
        await Promise.race([browser.deleteSession(), sleep(5000)]);
      } catch {}
      kill(driver);
      const at = children.indexOf(driver);
      if (at >= 0) children.splice(at, 1);
      await waitUntil(() => !windowOpen(display), 10000, "the window outlived its driver").catch(() => {});
    },
  };
  return app;
}

// Runs one flow: `body(flow)` gets { home, dir, path(name), startApp(options), alsa(), check(name, fn), display }.
export async function runFlow(name, body, { timeoutMs = 120000 } = {}) {
  const binary = option("--binary");
  const artifacts = path.resolve(option("--artifacts", path.join(os.tmpdir(), "halvane-e2e-screens")));
  await requireTools();
  // Ends before CTest's own time limit would, so that nothing started here outlives the run.
  setTimeout(() => {
    console.log(`FAIL ${name}: the flow took longer than ${timeoutMs / 1000} s`);
    process.exit(1);
  }, timeoutMs).unref();

  const dir = temporaryDir(`halvane-e2e-${name}-`);
  const home = path.join(dir, "home");
  mkdirSync(home);
  const apps = [];
  let failures = 0;
  let dialogCount = 0;
  const display = await startXvfb();
  const flow = {
    name,
    dir,
    home,
    display,
    artifacts,
    path: (...parts) => path.join(dir, ...parts),
    alsa: () => alsaConfig(path.join(dir, "alsa")),
    async startApp({ home: appHome = home, dialogs = [], env = {}, alsa = false, exitCodeFile } = {}) {
      let dialogsFile;
      if (dialogs.length > 0) {
        dialogsFile = path.join(dir, `dialogs-${++dialogCount}.jsonl`);
        writeFileSync(dialogsFile, dialogs.map((d) => JSON.stringify(d)).join("\n") + "\n");
      }
      const extra = alsa ? { ...flow.alsa().env, ...env } : env;
      const app = await launch({ binary, display, home: appHome, env: extra, artifacts, dialogsFile, exitCodeFile });
      apps.push(app);
      return app;
    },
    // A named step: logged, and a failure is counted without hiding later steps' outcome.
    async check(step, fn) {
      const began = Date.now();
      try {
        await fn();
        console.log(`ok   ${name}: ${step} (${Date.now() - began} ms)`);
      } catch (error) {
        failures += 1;
        console.log(`FAIL ${name}: ${step}: ${error && error.stack ? error.stack : error}`);
        throw error;
      }
    },
  };

  let code = 1;
  try {
    await body(flow);
    code = failures === 0 ? 0 : 1;
  } catch (error) {
    if (failures === 0) console.log(`FAIL ${name}: ${error && error.stack ? error.stack : error}`);
    for (const app of apps) {
      await app.screenshot(`${name}-failure`).catch(() => {});
      if (app.driverLog()) console.log(`WebKitWebDriver said:\n${app.driverLog().slice(-1500)}`);
    }
  }
  for (const app of apps) await app.stop().catch(() => {});
  stopAll();
  console.log(code === 0 ? `ok   ${name}` : `FAIL ${name}`);
  process.exit(code);
}

// Reads a little-endian RIFF/WAVE header: {channels, rate, bits, format, dataBytes, frames}.
export function wavHeader(file) {
  const bytes = readFileSync(file);
  expect(bytes.toString("ascii", 0, 4) === "RIFF" && bytes.toString("ascii", 8, 12) === "WAVE", `${file} is not a WAV`);
  let at = 12;
  const header = {};
  while (at + 8 <= bytes.length) {
    const id = bytes.toString("ascii", at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === "fmt ") {
      header.format = bytes.readUInt16LE(at + 8);
      header.channels = bytes.readUInt16LE(at + 10);
      header.rate = bytes.readUInt32LE(at + 12);
      header.bits = bytes.readUInt16LE(at + 22);
    } else if (id === "data") {
      header.dataBytes = size;
      header.frames = size / ((header.channels * header.bits) / 8);
      break;
    }
    at += 8 + size + (size % 2);
  }
  return header;
}
