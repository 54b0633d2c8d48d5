import { getBridge } from "../runtime";

/** True when the shell's bridge (window.__HALVANE_BRIDGE__) is present. */
export function isDesktop(): boolean {
  return getBridge() !== undefined;
}
