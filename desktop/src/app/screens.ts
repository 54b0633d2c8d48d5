import type { ComponentType } from "react";
import type { StudioSlug } from "../lib/studio/nav";
import { NativeExportScreen } from "../components/studio/native/export-screen";
import { NativeLibraryScreen } from "../components/studio/native/library-screen";
import { NativePlayScreen } from "../components/studio/native/play-screen";
import { NativeSetScreen } from "../components/studio/native/set-screen";
import { NativeWhatNextScreen } from "../components/studio/native/what-next-screen";
import { BriefScreen } from "../components/studio/screens/brief-screen";

/** The route table from slug to screen. Screens take no inputs. */
export const SCREENS: Readonly<Record<StudioSlug, ComponentType>> = Object.freeze({
  library: NativeLibraryScreen,
  brief: BriefScreen,
  set: NativeSetScreen,
  "what-next": NativeWhatNextScreen,
  play: NativePlayScreen,
  export: NativeExportScreen,
});
