import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ThemeToggle } from "./theme-toggle";

const root = document.documentElement;

afterEach(() => {
  vi.restoreAllMocks();
  window.localStorage.clear();
  root.removeAttribute("data-theme");
});

describe("ThemeToggle", () => {
  it("holds both labels in their theme-bound elements", () => {
    render(<ThemeToggle className="extra" />);
    const button = screen.getByRole("button");
    expect(button.getAttribute("type")).toBe("button");
    expect(button.className).toContain("extra");
    expect(screen.getByText("LIGHT MODE").className).toBe("hv-when-dark");
    expect(screen.getByText("DARK MODE").className).toBe("hv-when-light");
  });

  it("switches dark to light and back, storing each choice", async () => {
    root.setAttribute("data-theme", "dark");
    render(<ThemeToggle />);
    await userEvent.click(screen.getByRole("button"));
    expect(root.getAttribute("data-theme")).toBe("light");
    expect(window.localStorage.getItem("hv-theme")).toBe("light");
    await userEvent.click(screen.getByRole("button"));
    expect(root.getAttribute("data-theme")).toBe("dark");
    expect(window.localStorage.getItem("hv-theme")).toBe("dark");
  });

  it("with the attribute removed, a click sets light", async () => {
    render(<ThemeToggle />);
    await userEvent.click(screen.getByRole("button"));
    expect(root.getAttribute("data-theme")).toBe("light");
  });

  it("an unknown attribute counts as dark", async () => {
    root.setAttribute("data-theme", "sepia");
    render(<ThemeToggle />);
    await userEvent.click(screen.getByRole("button"));
    expect(root.getAttribute("data-theme")).toBe("light");
  });

  it("still switches when storing throws", async () => {
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    root.setAttribute("data-theme", "dark");
    render(<ThemeToggle />);
    await userEvent.click(screen.getByRole("button"));
    expect(setItem).toHaveBeenCalledWith("hv-theme", "light");
    expect(root.getAttribute("data-theme")).toBe("light");
    await userEvent.click(screen.getByRole("button"));
    expect(root.getAttribute("data-theme")).toBe("dark");
  });
});
