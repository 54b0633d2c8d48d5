import type { ReactNode } from "react";

/**
 * Placeholder for `NativeWorkspaceProvider` (built by a later
 * issue): passes its children through and provides no workspace context yet.
 */
export function NativeWorkspaceProvider({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
