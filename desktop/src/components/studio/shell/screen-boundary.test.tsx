import { render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ScreenBoundary } from "./screen-boundary";

function Broken({ failure }: { failure: unknown }): never {
  throw failure;
}

beforeEach(() => {
  // React reports caught render failures on the console; the test reads the page instead.
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("ScreenBoundary", () => {
  it.each<[string, unknown, string]>([
    ["an error object", new Error("Native workspace required"), "Native workspace required"],
    ["a text", "Project storage busy.", "Project storage busy."],
    ["anything else", { shape: "odd" }, "The operation could not be completed."],
  ])("a screen that throws %s leaves an alert and everything around it standing", (_, failure, text) => {
    render(
      <>
        <p>strip</p>
        <ScreenBoundary>
          <Broken failure={failure} />
        </ScreenBoundary>
      </>,
    );
    expect(screen.getByRole("alert")).toHaveTextContent(text);
    expect(screen.getByText("strip")).toBeInTheDocument();
  });

  it("shows a working screen unchanged", () => {
    render(
      <ScreenBoundary>
        <h1>Describe the night</h1>
      </ScreenBoundary>,
    );
    expect(screen.getByRole("heading", { name: "Describe the night" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
