import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { goTo, setHash } from "../test/hash";

// Stand-ins for the screens and providers that later issues build, so these
// tests fix only the frame: routing, nesting, header and help line.
const mounts = vi.hoisted(() => ({ count: {} as Record<string, number> }));

vi.mock("../components/studio/native/library-screen", () => ({ NativeLibraryScreen: () => <Stub name="library" /> }));
vi.mock("../components/studio/screens/brief-screen", () => ({ BriefScreen: () => <Stub name="brief" /> }));
vi.mock("../components/studio/native/set-screen", () => ({ NativeSetScreen: () => <Stub name="set" /> }));
vi.mock("../components/studio/native/what-next-screen", () => ({ NativeWhatNextScreen: () => <Stub name="what-next" /> }));
vi.mock("../components/studio/native/play-screen", () => ({ NativePlayScreen: () => <Stub name="play" /> }));
vi.mock("../components/studio/native/export-screen", () => ({ NativeExportScreen: () => <Stub name="export" /> }));
vi.mock("../components/studio/native/service-provider", () => ({
  NativeServiceProvider: ({ children }: { children: ReactNode }) => <div data-testid="service">{children}</div>,
}));
vi.mock("../components/studio/native/workspace-provider", () => ({
  NativeWorkspaceProvider: ({ children }: { children: ReactNode }) => <div data-testid="workspace">{children}</div>,
}));

function Stub({ name }: { name: string }) {
  const [clicks, setClicks] = useState(0);
  const [mount] = useState(() => (mounts.count[name] = (mounts.count[name] ?? 0) + 1));
  return (
    <div data-testid="screen" data-name={name}>
      <button type="button" onClick={() => setClicks((n) => n + 1)}>
        {name} clicks {clicks} mount {mount}
      </button>
    </div>
  );
}

const { App } = await import("./app");

const LIBRARY_HELP = "Import, analyse and correct the music in your local library.";
const PLAY_OVERRIDE =
  "Native audio keeps running while you move between screens. Check output and private cue before you start.";

function shownScreen() {
  return screen.getByTestId("screen").getAttribute("data-name");
}
function currentStep() {
  const nav = screen.getByRole("navigation", { name: "Steps" });
  return within(nav)
    .getAllByRole("link")
    .filter((a) => a.getAttribute("aria-current") === "step")
    .map((a) => a.textContent);
}
function helpLine() {
  return screen.getByText("Public beta ·", { exact: false }).parentElement!.textContent;
}

beforeEach(() => {
  mounts.count = {};
  setHash("");
});
afterEach(() => {
  setHash("");
  document.documentElement.removeAttribute("data-theme");
});

describe("App routing", () => {
  it("rewrites an empty fragment to the default path and shows the Library", async () => {
    render(<App />);
    expect(window.location.hash).toBe("#/studio/library");
    await waitFor(() => expect(currentStep()).toEqual(["01Library"]));
    expect(shownScreen()).toBe("library");
    expect(helpLine()).toBe("Public beta · " + LIBRARY_HELP);
  });

  it.each([
    ["#/studio/brief", "brief", "02Brief"],
    ["#/studio/set", "set", "03Set"],
    ["#/studio/what-next/3", "what-next", "04What next"],
    ["#/studio/export?x=1", "export", "06Export"],
  ])("fragment %j shows the %s screen with its step highlighted", (hash, name, step) => {
    setHash(hash);
    render(<App />);
    expect(shownScreen()).toBe(name);
    expect(currentStep()).toEqual([step]);
    expect(window.location.hash).toBe(hash);
  });

  it.each(["#/studio/Set", "#/studio/unknown", "#/studio/", "#/elsewhere", "#/"])(
    "path fragment %j: Library screen, no step highlighted, Library help, fragment unchanged",
    (hash) => {
      setHash(hash);
      render(<App />);
      expect(shownScreen()).toBe("library");
      expect(currentStep()).toEqual([]);
      expect(helpLine()).toBe("Public beta · " + LIBRARY_HELP);
      expect(window.location.hash).toBe(hash);
    },
  );

  it("a fragment that does not begin with / counts as the Library path, left as it is", () => {
    setHash("#studio/set");
    render(<App />);
    expect(shownScreen()).toBe("library");
    expect(currentStep()).toEqual(["01Library"]);
    expect(window.location.hash).toBe("#studio/set");
  });

  it("follows fragment changes", () => {
    setHash("#/studio/library");
    render(<App />);
    act(() => goTo("#/studio/set"));
    expect(shownScreen()).toBe("set");
    expect(currentStep()).toEqual(["03Set"]);
  });

  it("a plain click on a step link navigates and shows the new screen", async () => {
    setHash("#/studio/library");
    render(<App />);
    await userEvent.click(screen.getByRole("link", { name: /Set/ }));
    expect(window.location.hash).toBe("#/studio/set");
    await waitFor(() => expect(shownScreen()).toBe("set"));
    expect(currentStep()).toEqual(["03Set"]);
  });

  it("a click with Command held is left to the web view", () => {
    setHash("#/studio/library");
    render(<App />);
    let prevented: boolean | undefined;
    const record = (event: Event) => {
      prevented = event.defaultPrevented;
      event.preventDefault(); // keep jsdom's own link handling out of the test
    };
    document.addEventListener("click", record);
    try {
      fireEvent.click(screen.getByRole("link", { name: /Export/ }), { metaKey: true });
    } finally {
      document.removeEventListener("click", record);
    }
    expect(prevented).toBe(false);
    expect(window.location.hash).toBe("#/studio/library");
    expect(shownScreen()).toBe("library");
  });

  it("the wordmark leads to the Library path, never to /", async () => {
    setHash("#/studio/set");
    render(<App />);
    const wordmark = screen.getByRole("link", { name: "HV" });
    expect(wordmark.getAttribute("href")).toBe("#/studio/library");
    await userEvent.click(wordmark);
    expect(window.location.hash).toBe("#/studio/library");
    await waitFor(() => expect(shownScreen()).toBe("library"));
  });

  it("clicking the step already shown keeps the screen and its state", async () => {
    setHash("#/studio/set");
    render(<App />);
    await userEvent.click(screen.getByRole("button", { name: /set clicks 0/ }));
    expect(screen.getByRole("button", { name: "set clicks 1 mount 1" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("link", { name: /Set/ }));
    expect(screen.getByRole("button", { name: "set clicks 1 mount 1" })).toBeInTheDocument();
  });

  it("a change of step builds the screen afresh", async () => {
    setHash("#/studio/play");
    render(<App />);
    act(() => goTo("#/studio/library"));
    act(() => goTo("#/studio/play"));
    expect(screen.getByRole("button", { name: "play clicks 0 mount 2" })).toBeInTheDocument();
  });
});

describe("App help line", () => {
  it("on the Play step shows the override", () => {
    setHash("#/studio/play");
    render(<App />);
    expect(helpLine()).toBe("Public beta · " + PLAY_OVERRIDE);
    expect(currentStep()).toEqual(["05Play"]);
  });

  it.each([
    ["#/studio/brief", "Describe the night and check what it read out of your sentence."],
    ["#/studio/what-next", "Rank the library against what is playing, on tempo, key and level."],
    ["#/studio/export", "Record the live master, or render the saved set to stereo WAV."],
  ])("on %j shows the row's own help", (hash, help) => {
    setHash(hash);
    render(<App />);
    expect(helpLine()).toBe("Public beta · " + help);
  });
});

describe("App nesting", () => {
  it("header, then service provider, workspace provider and the main region", () => {
    setHash("#/studio/library");
    const { container } = render(<App />);
    const column = container.firstElementChild!;
    expect(column.children[0]!.tagName).toBe("HEADER");
    const service = screen.getByTestId("service");
    expect(column.children[1]).toBe(service);
    const workspace = within(service).getByTestId("workspace");
    const main = within(workspace).getByRole("main");
    expect(main.id).toBe("main");
    expect(within(main).getByTestId("screen")).toBeInTheDocument();
    expect(column.className).toContain("min-h-dvh");
  });

  it("the theme scope sets the theme while the frame is shown and removes it after", () => {
    setHash("#/studio/library");
    const { unmount } = render(<App />);
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    unmount();
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
  });
});
