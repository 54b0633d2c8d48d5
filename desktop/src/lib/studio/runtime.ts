/**
 * The page's side of the shell's two doors:
 * a named command call and an event subscription, over the one object that the
 * shell injects into the page, `window.__HALVANE_BRIDGE__`.
 */

/** The record that an event handler receives. */
export interface BridgeEvent<T = unknown> {
  payload: T;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;

export type Unlisten = () => void;

/** The object that the shell injects. */
export interface HalvaneBridge {
  /** Resolves with the answer's JSON value or rejects with the message text. */
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a named event from any source; returns the unlisten operation. */
  listen(event: string, handler: EventHandler): Unlisten | Promise<Unlisten>;
}

declare global {
  interface Window {
    __HALVANE_BRIDGE__?: HalvaneBridge;
  }
}

/** The failure of a call made where the shell's bridge is absent (outside the window). */
export const BRIDGE_UNAVAILABLE = "The desktop bridge is unavailable.";

/** The shell's bridge, or undefined outside the window. */
export function getBridge(): HalvaneBridge | undefined {
  if (typeof window === "undefined") return undefined;
  const bridge = window.__HALVANE_BRIDGE__;
  return bridge == null ? undefined : bridge;
}

/**
 * Sends a command with its argument object (an empty object when none is
 * given) and completes with the answer, or fails with the failure value exactly
 * as the shell delivers it. No time limit, no retry, no queueing, no checking:
 * the answer is taken to have the shape that the caller names.
 */
export function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = getBridge();
  if (!bridge) return Promise.reject(BRIDGE_UNAVAILABLE);
  try {
    return Promise.resolve(bridge.invoke(name, args ?? {})) as Promise<T>;
  } catch (failure) {
    return Promise.reject(failure);
  }
}

/**
 * Subscribes a handler to a named event and completes with the unsubscribe
 * operation. Once unsubscribed the handler is never called again, even if the
 * shell still delivers an event that was already under way.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const bridge = getBridge();
  if (!bridge) throw BRIDGE_UNAVAILABLE;
  let active = true;
  const unlisten = await bridge.listen(event, (received) => {
    if (active) handler(received as BridgeEvent<T>);
  });
  return () => {
    if (!active) return;
    active = false;
    unlisten();
  };
}

/** Where the project is stored, as status texts append it. */
export function storageLabel(): string {
  return "on this computer";
}
