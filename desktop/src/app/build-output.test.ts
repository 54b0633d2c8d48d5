// @vitest-environment node
/**
 * The page's build output must live under the window's content security policy:
 * one module script and one stylesheet linked from index.html,
 * no inline script or style, nothing from a network, no code from strings,
 * and the two font faces as files of their own.
 */
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const projectRoot = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");
let outDir = "";
let html = "";
let assets: string[] = [];

function asset(pattern: RegExp): string {
  const name = assets.find((a) => pattern.test(a));
  if (!name) throw new Error(`no asset matching ${pattern}`);
  return readFileSync(join(outDir, "assets", name), "utf8");
}

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), "hv-dist-"));
  await build({
    root: projectRoot,
    configFile: join(projectRoot, "vite.config.ts"),
    logLevel: "silent",
    build: { outDir, emptyOutDir: true },
  });
  html = readFileSync(join(outDir, "index.html"), "utf8");
  assets = readdirSync(join(outDir, "assets"));
}, 120_000);

afterAll(() => {
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

describe("build output", () => {
  it("index.html links exactly one module script and one stylesheet, relative to itself", () => {
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
    expect(scripts).toHaveLength(1);
    const [, attrs, body] = scripts[0]!;
    expect(attrs).toMatch(/\btype="module"/);
    expect(attrs).toMatch(/\bcrossorigin\b/);
    expect(attrs).toMatch(/\bsrc="\.\/assets\/index-[\w-]+\.js"/);
    expect(body!.trim()).toBe("");

    const links = [...html.matchAll(/<link\b[^>]*>/gi)].map((m) => m[0]);
    const sheets = links.filter((l) => /rel="stylesheet"/.test(l));
    expect(sheets).toHaveLength(1);
    expect(sheets[0]).toMatch(/href="\.\/assets\/index-[\w-]+\.css"/);
    expect(links.filter((l) => /modulepreload/.test(l))).toEqual([]);
  });

  it("index.html holds no inline script, inline style or event attribute", () => {
    expect(html).not.toMatch(/<style\b/i);
    expect(html).not.toMatch(/\sstyle=/i);
    expect(html).not.toMatch(/\son[a-z]+=/i);
    expect(html).not.toMatch(/javascript:/i);
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<meta charset="utf-8"/i);
    expect(html).toMatch(/<title>Halvane<\/title>/);
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });

  it("the assets are one script, one stylesheet and the two font files", () => {
    expect(assets.filter((a) => a.endsWith(".js"))).toHaveLength(1);
    expect(assets.filter((a) => a.endsWith(".css"))).toHaveLength(1);
    const fonts = assets.filter((a) => a.endsWith(".woff2")).sort();
    expect(fonts).toHaveLength(2);
    expect(fonts[0]).toMatch(/^geist-latin-var-[\w-]+\.woff2$/);
    expect(fonts[1]).toMatch(/^geist-mono-latin-var-[\w-]+\.woff2$/);
  });

  it("the stylesheet serves the faces under the page's own names from its own files", () => {
    const css = asset(/\.css$/);
    expect(css).not.toMatch(/data:/);
    expect(css).not.toMatch(/url\(\s*["']?(https?:)?\/\//);
    expect(css).not.toMatch(/@import/);
    expect(css).toMatch(/font-family:\s*"?Geist Desktop"?;[^}]*url\(\.\/geist-latin-var-/);
    expect(css).toMatch(/font-family:\s*"?Geist Mono Desktop"?;[^}]*url\(\.\/geist-mono-latin-var-/);
    expect(css).toMatch(/font-display:\s*swap/);
    expect(css).toMatch(/font-weight:\s*100 900/);
    // the tokens, the theme-bound classes and a few generated utilities
    expect(css).toMatch(/--hv-bg:\s*#0a0a0b/);
    expect(css).toMatch(/--hv-bg:\s*#fafaf8/);
    expect(css).toMatch(/\.hv-when-light/);
    expect(css).toMatch(/\.bg-hv-panel\{/);
    expect(css).toMatch(/\.text-hv-amber-ink\{/);
  });

  it("the script evaluates no code held in a string and loads nothing from a network", () => {
    const js = asset(/\.js$/);
    expect(js).not.toMatch(/\beval\(/);
    expect(js).not.toMatch(/new Function\(/);
    expect(js).not.toMatch(/import\(\s*["'`]https?:/);
  });
});
