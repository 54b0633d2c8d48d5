// The real window under Xvfb: starts Xvfb and WebKitWebDriver, has the driver launch the test-hook build
// with a temporary HOME, drives the page with webdriverio, and stops everything it started.
//
//   node run.mjs --binary PATH --dist DIR --close-helper PATH
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import {
  appWindow,
  environmentFor,
  expect,
  freePort,
  invokeIn as invoke,
  openSession,
  option,
  requireTools,
  sleep,
  start,
  startXvfb,
  stopAll,
  temporaryDir,
  waitForPort,
  xdotool,
} from "./harness.mjs";

const QUITTING = "Save pending edits and stop playback, recording and export before quitting.";
const CLOSING = "Save pending edits and stop playback, recording and export before closing.";
const ALREADY_RUNNING = "Halvane is already running.";

const binary = option("--binary");
const dist = option("--dist");
const closeHelper = option("--close-helper");

await requireTools();
// Ends before CTest's own time limit would, so that nothing started here outlives the run.
setTimeout(() => {
  console.log("FAIL harness: the window checks took longer than 150 s");
  process.exit(1);
}, 150000).unref();

function pressCtrlQ(display, windowId) {
  xdotool(display, ["windowfocus", "--sync", windowId]);
  const pressed = xdotool(display, ["key", "--clearmodifiers", "ctrl+q"]);
  if (pressed.status !== 0) throw new Error(`xdotool key failed: ${pressed.err}`);
}

// [{pid, name}] of the direct children of `parent`, read from /proc.
function childProcesses(parent) {
  const children = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue;
    }
    const open = stat.indexOf("(");
    const close = stat.lastIndexOf(")");
    const fields = stat.slice(close + 2).split(" ");
    if (Number(fields[1]) === parent) children.push({ pid: entry, name: stat.slice(open + 1, close) });
  }
  return children;
}

function distFiles(dir, prefix = "") {
  const files = [];
  for (const name of readdirSync(dir).sort()) {
    const full = path.join(dir, name);
    const key = `${prefix}/${name}`;
    if (statSync(full).isDirectory()) files.push(...distFiles(full, key));
    else files.push({ key, bytes: readFileSync(full) });
  }
  return files;
}

function expectedPolicy(files) {
  const digests = files
    .filter((f) => f.key.endsWith(".js"))
    .map((f) => `'sha256-${createHash("sha256").update(f.bytes).digest("base64")}'`);
  return [
    "default-src 'self'",
    ["script-src 'self' 'wasm-unsafe-eval'", ...digests].join(" "),
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' asset: http://asset.halvane.localhost blob: data:",
    "media-src 'self' asset: http://asset.halvane.localhost blob: data:",
    "worker-src 'self' blob:",
    "font-src 'self' data:",
    "connect-src 'self' ipc: http://ipc.halvane.localhost asset: http://asset.halvane.localhost blob: data:",
    "frame-ancestors 'none'",
    "object-src 'none'",
    "base-uri 'self'",
  ];
}

// The header's directives may come in any order and the digests in any order after the written sources.
function samePolicy(header, expected) {
  const normal = (directives) =>
    directives
      .map((d) => {
        const [name, ...sources] = d.trim().split(/ +/);
        const written = name === "script-src" ? sources.slice(0, 2) : sources;
        const rest = name === "script-src" ? sources.slice(2).sort() : [];
        return [name, ...written, ...rest].join(" ");
      })
      .sort()
      .join("; ");
  return normal(header.split(";")) === normal(expected);
}

const results = [];
async function check(name, body) {
  const began = Date.now();
  try {
    await body();
    results.push({ name, ok: true });
    console.log(`ok   ${name} (${Date.now() - began} ms)`);
  } catch (error) {
    results.push({ name, ok: false });
    console.log(`FAIL ${name}: ${error && error.stack ? error.stack : error}`);
  }
}

async function waitFor(browser, script, timeoutMs, message) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    if (await browser.execute(script)) return;
    await sleep(100);
  }
  throw new Error(message);
}

async function main() {
  const display = await startXvfb();
  const homeA = temporaryDir("halvane-e2e-a-");
  const homeB = temporaryDir("halvane-e2e-b-");
  const port = await freePort();
  const envA = environmentFor(homeA, display);
  const driver = start("WebKitWebDriver", [`--port=${port}`], { env: envA, stdio: ["ignore", "ignore", "pipe"] });
  let driverLog = "";
  driver.stderr.on("data", (chunk) => (driverLog += chunk));
  await waitForPort(port, 15000);

  const browser = await openSession(port, binary);

  try {
    await check("the page loads from the app scheme", async () => {
      await waitFor(browser, () => document.readyState === "complete", 20000, "the page did not finish loading");
      const href = await browser.execute(() => location.href.split("#")[0]);
      expect(href === "halvane://localhost/index.html", `location is ${href}`);
      const bridge = await browser.execute(() => Object.keys(window.__HALVANE_BRIDGE__ || {}).sort().join(","));
      expect(bridge === "invoke,listen", `bridge has ${bridge}`);
    });

    await check("documents carry the policy with one digest per script; other files none", async () => {
      const files = distFiles(dist);
      const headers = await browser.executeAsync((keys, done) => {
        Promise.all(keys.map((k) => fetch(k).then((r) => [k, r.status, r.headers.get("content-security-policy")]))).then(
          done,
          (e) => done(String(e)),
        );
      }, ["/index.html", ...files.filter((f) => !f.key.endsWith(".html")).map((f) => f.key)]);
      expect(Array.isArray(headers), `fetch failed: ${headers}`);
      const [, status, policy] = headers[0];
      expect(status === 200, `index status ${status}`);
      expect(policy && samePolicy(policy, expectedPolicy(files)), `index policy was ${policy}`);
      for (const [key, code, header] of headers.slice(1)) {
        expect(code === 200, `${key} status ${code}`);
        expect(header === null, `${key} carries a policy`);
      }
      expect(files.some((f) => f.key.endsWith(".js")), "the page has no script");
    });

    await check("the scheme finds files as the asset lookup does", async () => {
      const files = distFiles(dist);
      const css = files.find((f) => f.key.endsWith(".css") && f.key.includes("-"));
      expect(css, "the page has no stylesheet with a hashed name");
      const encoded = css.key.replace("-", "%2D");
      const got = await browser.executeAsync((paths, done) => {
        Promise.all(
          paths.map((p) =>
            fetch(p).then(async (r) => [
              p,
              r.status,
              r.headers.get("content-type") || "",
              r.headers.get("content-security-policy") !== null,
              await r.text(),
            ]),
          ),
        ).then(done, (e) => done(String(e)));
      }, [encoded, `${css.key}/`, "/studio/set", "/index"]);
      expect(Array.isArray(got), `fetch failed: ${got}`);
      const index = files.find((f) => f.key === "/index.html").bytes.toString("utf8");
      const [[, s1, t1, p1, b1], [, s2, , p2, b2], [, s3, t3, p3, b3], [, s4, , p4, b4]] = got;
      expect(s1 === 200 && t1.startsWith("text/css") && !p1 && b1 === css.bytes.toString("utf8"), `${encoded} was wrong`);
      expect(s2 === 200 && !p2 && b2 === css.bytes.toString("utf8"), "the stylesheet with a trailing / was wrong");
      expect(s3 === 200 && t3.startsWith("text/html") && p3 && b3 === index, "/studio/set did not give the document");
      expect(s4 === 200 && p4 && b4 === index, "/index did not give the document");
    });

    await check("a folder dialog that is dismissed answers its call", async () => {
      await browser.execute(() => {
        window.__imported = undefined;
        window.__HALVANE_BRIDGE__
          .invoke("studio_import", {})
          .then((value) => (window.__imported = { ok: value }), (error) => (window.__imported = { err: error }));
      });
      let dialog = "";
      const until = Date.now() + 15000;
      while (!dialog && Date.now() < until) {
        dialog = xdotool(display, ["search", "--onlyvisible", "--name", "^Choose Folder$"]).out.split("\n")[0];
        if (!dialog) await sleep(100);
      }
      expect(dialog, "no folder dialog appeared");
      expect(await browser.execute(() => window.__imported === undefined), "answered before the dialog closed");
      await sleep(300);
      xdotool(display, ["windowfocus", "--sync", dialog]);
      xdotool(display, ["key", "--clearmodifiers", "Escape"]);
      await waitFor(browser, () => window.__imported !== undefined, 15000, "the import call was never answered");
      const left = xdotool(display, ["search", "--onlyvisible", "--name", "^Choose Folder$"]).out;
      expect(!left, "the folder dialog stayed open");
    });

    await check("an inline script does not run", async () => {
      const outcome = await browser.executeAsync((done) => {
        window.__inlineRan = false;
        let refused = "";
        document.addEventListener("securitypolicyviolation", (event) => (refused = event.effectiveDirective));
        const script = document.createElement("script");
        script.textContent = "window.__inlineRan = true;";
        document.head.appendChild(script);
        setTimeout(() => done({ ran: window.__inlineRan, refused }), 300);
      });
      expect(outcome.ran === false, "the inline script ran");
      expect(outcome.refused.startsWith("script-src"), `no script-src refusal was reported (${outcome.refused})`);
    });

    await check("the bridge answers values and refusals", async () => {
      const unsaved = await invoke(browser, "studio_unsaved", { dirty: false });
      expect(unsaved && "ok" in unsaved && unsaved.ok === null, `studio_unsaved gave ${JSON.stringify(unsaved)}`);
      const nope = await invoke(browser, "nope", {});
      expect(nope.err === "Command nope not found", `nope gave ${JSON.stringify(nope)}`);
      const plugin = await invoke(browser, "plugin:event|listen", { event: "studio-exit-blocked" });
      expect(plugin.err === "Command plugin:event|listen not allowed by ACL", `plugin gave ${JSON.stringify(plugin)}`);
      const missing = await invoke(browser, "studio_unsaved", {});
      expect(
        missing.err === "invalid args `dirty` for command `studio_unsaved`: command studio_unsaved missing required key dirty",
        `missing dirty gave ${JSON.stringify(missing)}`,
      );
    });

    const windowId = await appWindow(display);

    await check("with unsaved edits, Ctrl+Q, closing and SIGTERM keep the window and tell the page", async () => {
      await browser.execute(() => {
        window.__blocked = [];
        window.__unlisten = window.__HALVANE_BRIDGE__.listen("studio-exit-blocked", (event) => window.__blocked.push(event));
      });
      const dirty = await invoke(browser, "studio_unsaved", { dirty: true });
      expect(dirty.ok === null, "could not mark edits unsaved");
      pressCtrlQ(display, windowId);
      await waitFor(browser, () => window.__blocked.length >= 1, 10000, "no event after Ctrl+Q");
      const closed = spawnSync(closeHelper, [windowId], { env: { ...process.env, DISPLAY: display } });
      expect(closed.status === 0, "the close request could not be sent");
      await waitFor(browser, () => window.__blocked.length >= 2, 10000, "no event after closing");
      const appPid = Number(xdotool(display, ["getwindowpid", windowId]).out);
      expect(appPid > 0, "no process for the window");
      process.kill(appPid, "SIGTERM");
      await waitFor(browser, () => window.__blocked.length >= 3, 10000, "no event after SIGTERM");
      const events = await browser.execute(() => JSON.stringify(window.__blocked));
      expect(
        events === JSON.stringify([{ payload: QUITTING }, { payload: CLOSING }, { payload: QUITTING }]),
        `the page received ${events}`,
      );
      const still = await browser.execute(() => location.href.split("#")[0]);
      expect(still === "halvane://localhost/index.html", "the window went away");
      await browser.execute(() => window.__unlisten());
    });

    await check("a second instance on the same data directory exits with code 1", async () => {
      const second = spawnSync(binary, [], { env: envA, encoding: "utf8", timeout: 30000 });
      expect(second.status === 1, `exit code ${second.status}`);
      expect(second.stderr.includes(ALREADY_RUNNING), `stderr was ${second.stderr}`);
    });

    await check("links and addresses off the app origin do not navigate", async () => {
      await browser.execute(() => {
        const link = document.createElement("a");
        link.href = "https://example.com/";
        link.id = "halvane-e2e-link";
        link.textContent = "away";
        document.body.appendChild(link);
        link.click();
      });
      await sleep(500);
      await browser.execute(() => {
        location.assign("file:///etc/hostname");
      });
      await sleep(500);
      const href = await browser.execute(() => location.href.split("#")[0]);
      expect(href === "halvane://localhost/index.html", `navigated to ${href}`);
      const bridge = await browser.execute(() => typeof window.__HALVANE_BRIDGE__);
      expect(bridge === "object", "the page was replaced");
    });

    await check("the window cannot be made smaller than 880 x 620", async () => {
      // As a user's drag of the window's edge would ask it.
      const resized = xdotool(display, ["windowsize", windowId, "600", "400"]);
      expect(resized.status === 0, `xdotool windowsize failed: ${resized.err}`);
      await sleep(700);
      const size = await browser.execute(() => [window.innerWidth, window.innerHeight]);
      expect(size[0] >= 880 && size[1] >= 620, `the page is ${size[0]} x ${size[1]}`);
    });

    await check("a save dialog blocks its worker until chosen and adds the filter's extension", async () => {
      const contents = '\ufeff"Set","Position"\r\n"Warm-up","1"\r\n';
      await browser.execute((contents) => {
        window.__saved = undefined;
        window.__HALVANE_BRIDGE__
          .invoke("studio_save_set_list", { contents, filename: "set.csv" })
          .then((value) => (window.__saved = { ok: value }), (error) => (window.__saved = { err: error }));
      }, contents);
      let dialog = "";
      const until = Date.now() + 15000;
      while (!dialog && Date.now() < until) {
        dialog = xdotool(display, ["search", "--onlyvisible", "--name", "^Save$"]).out.split("\n")[0];
        if (!dialog) await sleep(100);
      }
      expect(dialog, "no save dialog appeared");
      const pending = await browser.execute(() => window.__saved === undefined);
      expect(pending, "the call was answered before the dialog closed");
      await sleep(300);
      xdotool(display, ["windowfocus", "--sync", dialog]);
      xdotool(display, ["key", "--clearmodifiers", "ctrl+a"]);
      xdotool(display, ["type", "--delay", "5", path.join(homeA, "chosen-list")]);
      xdotool(display, ["key", "--clearmodifiers", "Return"]);
      await waitFor(browser, () => window.__saved !== undefined, 15000, "the save call was never answered");
      const saved = await browser.execute(() => JSON.stringify(window.__saved));
      expect(saved === JSON.stringify({ ok: true }), `the save answered ${saved}`);
      const written = readFileSync(path.join(homeA, "chosen-list.csv"), "utf8");
      expect(written === contents, "the list on disk differs");
    });

    await check("reload keys do nothing", async () => {
      await browser.execute(() => (window.__stillHere = true));
      xdotool(display, ["windowfocus", "--sync", windowId]);
      xdotool(display, ["key", "--clearmodifiers", "F5"]);
      xdotool(display, ["key", "--clearmodifiers", "ctrl+r"]);
      xdotool(display, ["key", "--clearmodifiers", "ctrl+shift+r"]);
      await sleep(700);
      const still = await browser.execute(() => window.__stillHere === true);
      expect(still, "the page was reloaded");
    });

    await check("a new page load clears the unsaved flag, so the window then closes", async () => {
      const dirty = await invoke(browser, "studio_unsaved", { dirty: true });
      expect(dirty.ok === null, "could not mark edits unsaved");
      await browser.execute(() => location.reload());
      await sleep(300);
      await waitFor(browser, () => document.readyState === "complete" && !!window.__HALVANE_BRIDGE__, 20000, "no reload");
      spawnSync(closeHelper, [windowId], { env: { ...process.env, DISPLAY: display } });
      const until = Date.now() + 10000;
      while (Date.now() < until && xdotool(display, ["search", "--onlyvisible", "--name", "^Halvane$"]).out) await sleep(100);
      expect(!xdotool(display, ["search", "--onlyvisible", "--name", "^Halvane$"]).out, "the window stayed open");
    });
  } finally {
    try {
      await browser.deleteSession();
    } catch {}
  }

  await check("a crashed page process is replaced, and then Ctrl+Q ends the program with code 0", async () => {
    const gone = Date.now() + 10000;
    while (Date.now() < gone && xdotool(display, ["search", "--onlyvisible", "--name", "^Halvane$"]).out) await sleep(100);
    const app = start(binary, [], { env: environmentFor(homeB, display), stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    app.stderr.on("data", (chunk) => (stderr += chunk));
    const exited = new Promise((resolve) => app.on("exit", (code, signal) => resolve({ code, signal })));
    const id = await appWindow(display).catch((error) => {
      throw new Error(`${error.message} (exit ${app.exitCode}, signal ${app.signalCode}): ${stderr.slice(-800)}`);
    });
    const pageProcess = async (other) => {
      const until = Date.now() + 15000;
      while (Date.now() < until) {
        const found = childProcesses(app.pid).find(
          ({ pid, name }) => name.startsWith("WebKitWebProces") && pid !== other,
        );
        if (found) return found.pid;
        await sleep(100);
      }
      throw new Error("no page process");
    };
    const first = await pageProcess(undefined);
    await sleep(500);
    process.kill(Number(first), "SIGKILL");
    const second = await pageProcess(first);
    expect(second !== first, "the page process was not replaced");
    await sleep(1000);
    pressCtrlQ(display, id);
    const outcome = await Promise.race([exited, sleep(15000).then(() => ({ code: "timeout" }))]);
    expect(outcome.code === 0, `ended with ${JSON.stringify(outcome)}`);
  });

  const failed = results.filter((r) => !r.ok);
  if (failed.length > 0 && driverLog) console.log(`WebKitWebDriver said:\n${driverLog.slice(-2000)}`);
  console.log(`${results.length - failed.length} of ${results.length} window checks passed`);
  return failed.length === 0 ? 0 : 1;
}

let code = 1;
try {
  code = await main();
} catch (error) {
  console.log(`FAIL harness: ${error && error.stack ? error.stack : error}`);
}
stopAll();
process.exit(code);
