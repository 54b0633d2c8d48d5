/**
 * Test kit for the screens that work against the back end: a stand-in for the
 * workspace provider's context, a fake back end over the stub bridge that
 * answers by command and operation, and timer steps that also let the
 * answers' promises settle.
 */
import { act, configure, render } from "@testing-library/react";
import { useMemo, useState, type ReactElement, type ReactNode } from "react";
import { vi } from "vitest";
import { NativeContext, type WorkspaceContext } from "../lib/studio/native/context";
import type { SavedProject } from "../lib/studio/native/types";
import { installStubBridge, type RecordedCall } from "./bridge";

// Role queries skip the visibility walk, which reads the computed style of every
// ancestor of every candidate: the screens are large and the suite runs its
// files side by side. The screens hide nothing by style that a test asks for.
configure({ defaultHidden: true });

export interface WorkspaceStubOptions {
  flush?: () => Promise<SavedProject>;
}

/** Holds a real library counter, so a screen's refreshLibrary makes it read the library again. */
export function WorkspaceStub({ children, flush }: WorkspaceStubOptions & { children?: ReactNode }) {
  const [libraryVersion, setLibraryVersion] = useState(0);
  const value = useMemo<WorkspaceContext>(
    () => ({
      project: null,
      update: () => {},
      revision: 0,
      libraryVersion,
      refreshLibrary: () => setLibraryVersion((v) => v + 1),
      flush: flush ?? (() => Promise.reject(new Error("Wait for the project to finish opening."))),
    }),
    [libraryVersion, flush],
  );
  return <NativeContext.Provider value={value}>{children}</NativeContext.Provider>;
}

export function renderInWorkspace(ui: ReactElement, options: WorkspaceStubOptions = {}) {
  return render(<WorkspaceStub {...options}>{ui}</WorkspaceStub>);
}

/** "studio_workspace:library", "studio_import", ...: the command and, when it has one, the request's operation. */
export function routeOf(call: RecordedCall): string {
  const request = call.args.request as { operation?: string } | undefined;
  return request?.operation === undefined ? call.name : call.name + ":" + request.operation;
}

export type Handler = (call: RecordedCall) => unknown;

/**
 * A back end that answers each route with its handler (a value, a promise, or
 * a thrown failure); a route without a handler answers null.
 */
export function installFakeBackend(handlers: Record<string, Handler> = {}) {
  const routes = { ...handlers };
  const stub = installStubBridge((call) => {
    const handler = routes[routeOf(call)];
    return handler === undefined ? null : handler(call);
  });
  return {
    ...stub,
    routes,
    /** Sets or replaces the handler of a route. */
    on(route: string, handler: Handler) {
      routes[route] = handler;
    },
    /** The calls of one route, in order. */
    callsOf(route: string): RecordedCall[] {
      return stub.calls.filter((call) => routeOf(call) === route);
    },
    /** The `request` records of one route, in order. */
    requestsOf(route: string): unknown[] {
      return stub.calls.filter((call) => routeOf(call) === route).map((call) => call.args.request);
    },
  };
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (failure: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  // A failure the test means to deliver must not count as unhandled before a screen takes it.
  promise.catch(() => {});
  return { promise, resolve, reject };
}

/** Moves the fake clock on and lets every answer that is due settle. */
export async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** Lets pending answers settle without moving the clock. */
export function settle(): Promise<void> {
  return advance(0);
}

// Stand-ins for role queries by name, which cost hundreds of milliseconds on
// screens this large and time out when the suite's files run side by side.

type NameMatch = string | RegExp;

function named(text: string | null, name: NameMatch): boolean {
  const shown = (text ?? "").replace(/\s+/g, " ").trim();
  return typeof name === "string" ? shown === name : name.test(shown);
}

/** The buttons under `container` whose text is `name`. */
export function buttonsNamed(name: NameMatch, container: ParentNode = document.body): HTMLButtonElement[] {
  return [...container.querySelectorAll("button")].filter((b) => named(b.textContent, name));
}

/** The one button under `container` whose text is `name`, or null. */
export function queryButton(name: NameMatch, container: ParentNode = document.body): HTMLButtonElement | null {
  const found = buttonsNamed(name, container);
  if (found.length > 1) throw new Error(`${found.length} buttons named ${String(name)}`);
  return found[0] ?? null;
}

/** The one button under `container` whose text is `name`. */
export function buttonNamed(name: NameMatch, container: ParentNode = document.body): HTMLButtonElement {
  const found = queryButton(name, container);
  if (found === null) throw new Error(`no button named ${String(name)}`);
  return found;
}

/** The section named by its aria-label or by the heading it is labelled by, or null. */
export function queryRegion(name: string): HTMLElement | null {
  for (const section of document.querySelectorAll<HTMLElement>("section")) {
    const by = section.getAttribute("aria-labelledby");
    const label = by === null ? section.getAttribute("aria-label") : document.getElementById(by)?.textContent;
    if (label === name) return section;
  }
  return null;
}

export function region(name: string): HTMLElement {
  const found = queryRegion(name);
  if (found === null) throw new Error(`no region named ${name}`);
  return found;
}

/** The texts of the status lines, in page order. */
export function statusLines(): string[] {
  return [...document.querySelectorAll('[role="status"]')].map((e) => e.textContent ?? "");
}

/** The text of the alert line, or null when none is shown. */
export function alertLine(): string | null {
  const alerts = document.querySelectorAll('[role="alert"]');
  if (alerts.length > 1) throw new Error(`${alerts.length} alert lines`);
  return alerts[0]?.textContent ?? null;
}
