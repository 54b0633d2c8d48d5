import { useCallback, useMemo, useState, type ReactNode } from "react";
import { invoke } from "../../../lib/studio/runtime";
import { NativeServiceContext } from "../../../lib/studio/native/service-context";
import type { RefineResult } from "../../../lib/studio/native/types";

/**
 * The one door to the hosted studio service. It passes requests and answers
 * through untouched; the screens decide what to send and how to read what
 * comes back.
 *
 * `busy` counts the calls in flight rather than flipping a flag, so a call
 * that ends early (a second request refused at once while the first is still
 * out) does not clear it under the one that is still running.
 */
export function NativeServiceProvider({ children }: { children?: ReactNode }) {
  const [inFlight, setInFlight] = useState(0);

  const track = useCallback(<T,>(call: () => Promise<T>): Promise<T> => {
    setInFlight((n) => n + 1);
    let pending: Promise<T>;
    try {
      pending = call();
    } catch (failure) {
      pending = Promise.reject(failure);
    }
    return pending.finally(() => setInFlight((n) => n - 1));
  }, []);

  const plan = useCallback(
    (request: unknown) => track(() => invoke<unknown>("studio_service", { request: { operation: "plan", input: request } })),
    [track],
  );

  const refine = useCallback(
    ({ brief }: { brief: string }) =>
      track(() => invoke<RefineResult>("studio_service", { request: { operation: "refine", input: { brief } } })),
    [track],
  );

  const busy = inFlight > 0;
  const value = useMemo(() => ({ busy, plan, refine }), [busy, plan, refine]);
  return <NativeServiceContext.Provider value={value}>{children}</NativeServiceContext.Provider>;
}
