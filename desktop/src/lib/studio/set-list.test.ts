import { describe, expect, it } from "vitest";
import { cell, setListCsv, setListFilename, setTime, type SetListProject, type SetListTrack } from "./set-list";

const id = (n: number) => n.toString(16).padStart(64, "0");

const HEADER =
  '"Set","Position","Start (elapsed)","End (elapsed)","Duration","Track","BPM","Key","Locked","Reason"\r\n';

describe("setListCsv", () => {
  const tracks: SetListTrack[] = [
    { id: id(1), name: "Opening Theme", analysis: { bpm: 128, key: "A minor" } },
    { id: id(2), name: '12" Remix', analysis: { bpm: 127.5, key: null } },
    { id: id(3), name: "Unmeasured", analysis: null },
  ];
  const project: SetListProject = {
    name: "Friday",
    items: [
      { trackId: id(1), startSec: 0, durationSec: 245.4, locked: true, reason: "Warm start" },
      { trackId: id(2), startSec: 245.4, durationSec: 3600, locked: false, reason: "-5 dB on the intro" },
      { trackId: id(3), startSec: 3845.4, durationSec: 0.4, locked: false, reason: "short" },
      { trackId: id(9), startSec: 3845.8, durationSec: 10, locked: false, reason: "gone" },
    ],
  };

  it("writes the exact file text for a set", () => {
    expect(setListCsv(project, tracks)).toBe(
      "\uFEFF" +
        HEADER +
        '"Friday","1","00:00:00","00:04:05","00:04:05","Opening Theme","128","A minor","Yes","Warm start"\r\n' +
        '"Friday","2","00:04:05","01:04:05","01:00:00","12"" Remix","127.5","","No","\'-5 dB on the intro"\r\n' +
        '"Friday","3","01:04:05","01:04:06","00:00:00","Unmeasured","","","No","short"\r\n' +
        '"Friday","4","01:04:06","01:04:16","00:00:10","Unavailable track","","","No","gone"\r\n',
    );
  });

  it("gives the byte order mark, the header and one row for a one-item set, ending in CR LF", () => {
    const text = setListCsv({ name: "S", items: [project.items[0]!] }, tracks);
    const bytes = new TextEncoder().encode(text);
    expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(new TextDecoder().decode(bytes.slice(3, 19))).toBe('"Set","Position"');
    expect(text.split("\r\n")).toHaveLength(3);
    expect(text.endsWith("\r\n")).toBe(true);
  });

  it("gives only the header for an empty set", () => {
    expect(setListCsv({ name: "S", items: [] }, [])).toBe(`\uFEFF${HEADER}`);
  });

  it("shows start, duration and end each rounded on their own", () => {
    const text = setListCsv({ name: "S", items: [{ ...project.items[0]!, startSec: 0.4, durationSec: 0.4 }] }, tracks);
    expect(text).toContain('"00:00:00","00:00:01","00:00:00"');
  });
});

describe("cell", () => {
  const LEADING = [
    ["nothing", ""],
    ["a space", " "],
    ["a tab", "\t"],
    ["a line feed", "\n"],
    ["a vertical tab", "\v"],
    ["a form feed", "\f"],
    ["a carriage return", "\r"],
    ["a no-break space", "\u00a0"],
    ["an ogham space", "\u1680"],
    ["an en quad", "\u2000"],
    ["a hair space", "\u200a"],
    ["a line separator", "\u2028"],
    ["a paragraph separator", "\u2029"],
    ["a narrow no-break space", "\u202f"],
    ["a medium mathematical space", "\u205f"],
    ["an ideographic space", "\u3000"],
    ["a byte order mark", "\ufeff"],
    ["a NUL", "\u0000"],
    ["a unit separator", "\u001f"],
    ["mixed runs", " \t\u3000\u0001 "],
  ] as const;
  const FORMULA = ["=", "+", "@", "-"] as const;
  const cases = LEADING.flatMap(([label, space]) => FORMULA.map((char) => [label, char, space] as const));

  it.each(cases)("after %s, %s gets an apostrophe before the white space", (_label, char, space) => {
    const text = `${space}${char}cmd|' /C calc'!A0`;
    // A leading line break also starts a line of its own, which is guarded too.
    const guarded = space === "\n" || space === "\r" ? `'${space}'${char}cmd|' /C calc'!A0` : `'${text}`;
    expect(cell(text)).toBe(`"${guarded}"`);
  });

  it.each([
    ["a=b", '"a=b"'],
    ["Intro - edit", '"Intro - edit"'],
    ["x-5", '"x-5"'],
    ["\u200b=zero width space is not white space", '"\u200b=zero width space is not white space"'],
    ["\u0085=next line is neither", '"\u0085=next line is neither"'],
    ["", '""'],
    ['12" Remix', '"12"" Remix"'],
    ['"quoted"', '"""quoted"""'],
    ['=say "hi"', '"\'=say ""hi"""'],
    [42, '"42"'],
    [-3, "\"'-3\""],
  ] as const)("%j is written %j", (value, expected) => {
    expect(cell(value)).toBe(expected);
  });

  it.each([
    ["LF", "\n"],
    ["CR", "\r"],
    ["CR LF", "\r\n"],
  ])("guards a formula after an inner %s line break as well", (_label, lineBreak) => {
    expect(cell(`safe${lineBreak}=evil`)).toBe(`"safe${lineBreak}'=evil"`);
    expect(cell(`safe${lineBreak} \t@evil`)).toBe(`"safe${lineBreak}' \t@evil"`);
    expect(cell(`safe${lineBreak}fine -1`)).toBe(`"safe${lineBreak}fine -1"`);
  });

  it("guards each line once, also after blank lines, and the start by its own rule", () => {
    expect(cell("\n\n=a\r\n+b")).toBe(`"'\n\n'=a\r\n'+b"`);
    expect(cell("a\r\n\r\n-b")).toBe(`"a\r\n\r\n'-b"`);
  });
});

describe("setTime", () => {
  it.each([
    [0, "00:00:00"],
    [0.5, "00:00:01"],
    [0.49, "00:00:00"],
    [59.5, "00:01:00"],
    [3599.6, "01:00:00"],
    [3661, "01:01:01"],
    [86400, "24:00:00"],
    [360000, "100:00:00"],
    [-5, "00:00:00"],
    [-0.4, "00:00:00"],
  ])("%d s reads %s", (seconds, text) => {
    expect(setTime(seconds)).toBe(text);
  });
});

describe("setListFilename", () => {
  it.each([
    ["Untitled set", "Untitled set-set-list.csv"],
    ["Friday / Warehouse", "Friday  Warehouse-set-list.csv"],
    ["???", "My set-set-list.csv"],
    ["", "My set-set-list.csv"],
    ["   ", "My set-set-list.csv"],
    ["  Club_Night-2  ", "Club_Night-2-set-list.csv"],
    ["Café Müller", "Café Müller-set-list.csv"],
    ["Ночь ٣ 夜 ३", "Ночь ٣ 夜 ३-set-list.csv"],
    ["a\\b:c*d", "abcd-set-list.csv"],
    ["tab\there\nnewline", "tabherenewline-set-list.csv"],
    ["\u{1D49C}\u{1F3B5}", "\u{1D49C}-set-list.csv"],
  ])("%j gives %j", (name, filename) => {
    expect(setListFilename(name)).toBe(filename);
  });

  it("keeps the first 80 code units of a long name", () => {
    expect(setListFilename("x".repeat(100))).toBe(`${"x".repeat(80)}-set-list.csv`);
  });

  it("cuts a long name at a code-point boundary", () => {
    // U+1D49C is a letter that takes two UTF-16 code units.
    const name = "a" + "\u{1D49C}".repeat(50);
    const filename = setListFilename(name);
    expect(filename).toBe(`a${"\u{1D49C}".repeat(39)}-set-list.csv`);
    expect(new TextDecoder().decode(new TextEncoder().encode(filename))).toBe(filename);
  });

  it("keeps every name within the file-name rule of the save command", () => {
    const filename = setListFilename("\u{1D49C}".repeat(300));
    expect(new TextEncoder().encode(filename).length).toBeLessThanOrEqual(400);
    expect(filename).toMatch(/^[^/\\]*\.csv$/);
  });
});
