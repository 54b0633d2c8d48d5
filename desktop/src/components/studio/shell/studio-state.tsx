import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import { DEFAULT_BRIEF } from "../../../content/studio/fixtures";

/** The page state that outlives a change of step; memory only. */
export interface StudioState {
  expert: boolean;
  toggleExpert: () => void;
  brief: string;
  setBrief: (brief: string) => void;
}

export const USE_STUDIO_OUTSIDE = "useStudio must be used inside StudioStateProvider";

const StudioStateContext = createContext<StudioState | null>(null);
StudioStateContext.displayName = "StudioStateContext";

export function StudioStateProvider({ children }: { children?: ReactNode }) {
  const [expert, setExpert] = useState(false);
  const [brief, setBriefState] = useState<string>(DEFAULT_BRIEF);
  const toggleExpert = useCallback(() => setExpert((on) => !on), []);
  const setBrief = useCallback((next: string) => setBriefState(next), []);
  const value = useMemo<StudioState>(
    () => ({ expert, toggleExpert, brief, setBrief }),
    [expert, toggleExpert, brief, setBrief],
  );
  return <StudioStateContext.Provider value={value}>{children}</StudioStateContext.Provider>;
}

/** The page state; outside a `StudioStateProvider` it throws. */
export function useStudio(): StudioState {
  const value = useContext(StudioStateContext);
  if (value === null) throw new Error(USE_STUDIO_OUTSIDE);
  return value;
}
