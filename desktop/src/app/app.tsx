import { NativeServiceProvider } from "../components/studio/native/service-provider";
import { NativeWorkspaceProvider } from "../components/studio/native/workspace-provider";
import { StudioHeader } from "../components/studio/shell/header";
import { ScreenBoundary } from "../components/studio/shell/screen-boundary";
import { StudioStateProvider } from "../components/studio/shell/studio-state";
import { StudioThemeScope } from "../components/studio/shell/theme-scope";
import { FIRST_STEP, PLAY_HELP_OVERRIDE, stepForPath } from "../lib/studio/nav";
import { usePathname } from "../shims/navigation";
import { SCREENS } from "./screens";

/** The frame: page state, theme scope, header, providers and the current step's screen. */
export function App() {
  const path = usePathname();
  const step = stepForPath(path) ?? FIRST_STEP;
  const Screen = SCREENS[step.slug];
  const helpText = step.slug === "play" ? PLAY_HELP_OVERRIDE : undefined;

  return (
    <StudioStateProvider>
      <StudioThemeScope />
      <div className="flex min-h-dvh flex-col bg-hv-bg font-hv-sans text-hv-ink antialiased">
        <StudioHeader helpText={helpText} />
        <NativeServiceProvider>
          <NativeWorkspaceProvider>
            <main id="main" className="flex-1 px-6 pt-7 pb-20">
              <ScreenBoundary key={step.slug}>
                <Screen />
              </ScreenBoundary>
            </main>
          </NativeWorkspaceProvider>
        </NativeServiceProvider>
      </div>
    </StudioStateProvider>
  );
}
