/** The service context through which screens reach the service provider. */
import { createContext, useContext } from "react";
import type { RefineResult } from "./types";

export interface NativeServiceContext {
  /** A hosted request of the page is in flight. */
  busy: boolean;
  /** Given a planning request, completes with the service's whole reply. */
  plan: (request: unknown) => Promise<unknown>;
  /** Given {brief}, completes with the hosted reading. */
  refine: (input: { brief: string }) => Promise<RefineResult>;
}

export const NATIVE_SERVICE_UNAVAILABLE = "Native service provider is unavailable.";

/** The context that `NativeServiceProvider` gives. */
export const NativeServiceContext = createContext<NativeServiceContext | null>(null);
NativeServiceContext.displayName = "NativeServiceContext";

/** The service context; outside the provider it throws "Native service provider is unavailable.". */
export function useNativeService(): NativeServiceContext {
  const value = useContext(NativeServiceContext);
  if (value === null) throw new Error(NATIVE_SERVICE_UNAVAILABLE);
  return value;
}
