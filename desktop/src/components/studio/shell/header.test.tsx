import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { setHash } from "../../../test/hash";
import { StudioHeader } from "./header";
import { StudioStateProvider, useStudio } from "./studio-state";

afterEach(() => setHash(""));

function ExpertProbe() {
  return <output data-testid="expert">{String(useStudio().expert)}</output>;
}

function renderHeader(helpText?: string) {
  return render(
    <StudioStateProvider>
      <StudioHeader helpText={helpText} />
      <ExpertProbe />
    </StudioStateProvider>,
  );
}

describe("StudioHeader", () => {
  it("lists the six steps in order with their numbers, marking the current one", () => {
    setHash("#/studio/what-next");
    renderHeader();
    const nav = screen.getByRole("navigation", { name: "Steps" });
    const links = within(nav).getAllByRole("link");
    expect(links.map((a) => a.textContent)).toEqual([
      "01Library",
      "02Brief",
      "03Set",
      "04What next",
      "05Play",
      "06Export",
    ]);
    expect(links.map((a) => a.getAttribute("href"))).toEqual([
      "#/studio/library",
      "#/studio/brief",
      "#/studio/set",
      "#/studio/what-next",
      "#/studio/play",
      "#/studio/export",
    ]);
    expect(links.map((a) => a.getAttribute("aria-current"))).toEqual([null, null, null, "step", null, null]);
    const current = links[3]!;
    expect(current.className).toContain("bg-hv-active");
    expect(within(current).getByText("04").className).toContain("text-hv-cyan");
    expect(within(links[0]!).getByText("01").className).toContain("text-hv-dim");
    expect(within(current).getByText("04").className).toContain("tracking-[0.06em]");
    expect(within(current).getByText("04").className).not.toContain("tracking-[0.1em]");
  });

  it("marks no step for a path that selects none, and shows the Library help", () => {
    setHash("#/studio/Set");
    renderHeader();
    const links = within(screen.getByRole("navigation", { name: "Steps" })).getAllByRole("link");
    expect(links.every((a) => !a.hasAttribute("aria-current"))).toBe(true);
    expect(screen.getByText(/Import, analyse and correct the music in your local library\./)).toBeInTheDocument();
  });

  it("a given help text replaces the help line's text", () => {
    setHash("#/studio/set");
    renderHeader("Something else.");
    const strong = screen.getByText("Public beta ·", { exact: false });
    expect(strong.tagName).toBe("STRONG");
    expect(strong.parentElement!.textContent).toBe("Public beta · Something else.");
  });

  it("the expert toggle flips the page state and shows its state", async () => {
    setHash("#/studio/brief");
    renderHeader();
    const toggle = screen.getByRole("button", { name: /Expert/ });
    expect(toggle.getAttribute("type")).toBe("button");
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    expect(toggle.textContent).toBe("Expert view off");
    await userEvent.click(toggle);
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
    expect(toggle.textContent).toBe("Expert view on");
    expect(screen.getByTestId("expert").textContent).toBe("true");
  });

  it("holds the theme toggle before the expert toggle", () => {
    renderHeader();
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(["LIGHT MODEDARK MODE", "Expert view off"]);
  });
});
