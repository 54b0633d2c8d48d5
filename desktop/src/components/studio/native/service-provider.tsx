import type { ReactNode } from "react";

/**
 * Placeholder for `NativeServiceProvider` (built by a later issue):
 * passes its children through and provides no service context yet.
 */
export function NativeServiceProvider({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
