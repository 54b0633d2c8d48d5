import type { EventHandler, HalvaneBridge } from "../lib/studio/runtime";

export interface RecordedCall {
  name: string;
  args: Record<string, unknown>;
}

/**
 * A recording stub of `window.__HALVANE_BRIDGE__`: every call is recorded and
 * answered by `answer` (a value, or a rejected promise for a failure).
 */
export function installStubBridge(answer: (call: RecordedCall) => unknown = () => null) {
  const calls: RecordedCall[] = [];
  const handlers = new Map<string, Set<EventHandler>>();
  const bridge: HalvaneBridge = {
    invoke(name, args) {
      const call = { name, args };
      calls.push(call);
      try {
        return Promise.resolve(answer(call));
      } catch (failure) {
        return Promise.reject(failure);
      }
    },
    listen(event, handler) {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler);
      return () => void set.delete(handler);
    },
  };
  window.__HALVANE_BRIDGE__ = bridge;
  return {
    bridge,
    calls,
    emit(event: string, payload: unknown) {
      for (const h of [...(handlers.get(event) ?? [])]) h({ payload });
    },
    handlerCount(event: string) {
      return handlers.get(event)?.size ?? 0;
    },
    uninstall() {
      delete window.__HALVANE_BRIDGE__;
    },
  };
}
