import { createRoot, type Root } from "react-dom/client";
import { applyStoredTheme } from "../lib/studio/theme";
import { App } from "./app";

export const NO_ROOT = "No #root element in the desktop shell";

/**
 * Boot, once: the theme before anything is drawn, then the mount
 * into #root. Calls the resolution directly; no code held in a string is run.
 */
export function boot(doc: Document = document): Root {
  applyStoredTheme(doc.documentElement);
  const element = doc.getElementById("root");
  if (!element) throw new Error(NO_ROOT);
  const root = createRoot(element);
  root.render(<App />);
  return root;
}
