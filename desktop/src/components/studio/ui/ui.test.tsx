import { fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { describe, expect, it, vi } from "vitest";
import { Mono, Panel, StudioButton, studioButtonClasses } from ".";

function classes(el: Element) {
  return el.className.split(" ");
}

describe("StudioButton", () => {
  it("defaults to a primary md button of type button", () => {
    render(<StudioButton>Go</StudioButton>);
    const b = screen.getByRole("button", { name: "Go" });
    expect(b.getAttribute("type")).toBe("button");
    expect(classes(b)).toEqual(expect.arrayContaining(["bg-hv-ink", "text-hv-bg", "font-medium", "hover:bg-hv-ink-hi"]));
    expect(classes(b)).toEqual(expect.arrayContaining(["px-[18px]", "py-2.5", "text-[14px]", "rounded-[12px]"]));
    expect(classes(b)).toEqual(expect.arrayContaining(["inline-flex", "gap-2", "whitespace-nowrap", "font-hv-sans", "transition-colors"]));
  });

  it("inside a form without a type does not submit it", () => {
    const onSubmit = vi.fn((e: { preventDefault: () => void }) => e.preventDefault());
    render(
      <form onSubmit={onSubmit}>
        <StudioButton>Plain</StudioButton>
        <StudioButton type="submit">Send</StudioButton>
      </form>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Plain" }));
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["sm", ["px-3", "py-2", "text-[13px]", "rounded-[12px]"]],
    ["md", ["px-[18px]", "py-2.5", "text-[14px]", "rounded-[12px]"]],
    ["lg", ["px-[26px]", "py-[15px]", "text-[15px]", "rounded-[10px]"]],
  ] as const)("size %s", (size, expected) => {
    const c = studioButtonClasses({ size }).split(" ");
    expect(c).toEqual(expect.arrayContaining([...expected]));
    if (size === "lg") expect(c).not.toContain("rounded-[12px]");
  });

  it.each([
    ["secondary", ["border", "border-hv-line2", "text-hv-ink", "hover:border-hv-line3", "hover:bg-hv-hover"]],
    ["ghost", ["text-hv-mut2", "hover:bg-hv-hover", "hover:text-hv-ink"]],
  ] as const)("variant %s", (variant, expected) => {
    expect(studioButtonClasses({ variant }).split(" ")).toEqual(expect.arrayContaining([...expected]));
  });

  it.each(["cyan", "green", "amber", "vio", "mag"] as const)("accent %s uses its family's whole classes", (accent) => {
    expect(studioButtonClasses({ variant: "accent", accent }).split(" ")).toEqual(
      expect.arrayContaining([
        "border",
        `border-hv-${accent}-l`,
        `bg-hv-${accent}-t`,
        `text-hv-${accent}-ink`,
        "font-medium",
        `hover:bg-hv-${accent}-m`,
      ]),
    );
  });

  it("accent defaults to green", () => {
    expect(studioButtonClasses({ variant: "accent" })).toContain("bg-hv-green-t");
  });

  it("full width and the caller's classes come last and win", () => {
    const c = studioButtonClasses({ fullWidth: true, className: "text-[12px] rounded-[4px]" }).split(" ");
    expect(c).toContain("w-full");
    expect(c).toContain("text-[12px]");
    expect(c).not.toContain("text-[14px]");
    expect(c).toContain("rounded-[4px]");
    expect(c).not.toContain("rounded-[12px]");
    expect(c).toContain("text-hv-bg"); // a colour is not displaced by a size
  });

  it("is dimmed and ignores the pointer when disabled or aria-disabled", () => {
    render(
      <>
        <StudioButton disabled>Off</StudioButton>
        <StudioButton aria-disabled="true">Also off</StudioButton>
      </>,
    );
    const off = screen.getByRole("button", { name: "Off" });
    expect(off).toBeDisabled();
    expect(classes(off)).toEqual(expect.arrayContaining(["disabled:opacity-50", "disabled:pointer-events-none"]));
    const aria = screen.getByRole("button", { name: "Also off" });
    expect(aria.getAttribute("aria-disabled")).toBe("true");
    expect(classes(aria)).toEqual(
      expect.arrayContaining(["aria-disabled:opacity-50", "aria-disabled:pointer-events-none"]),
    );
  });

  it("passes other attributes and its ref through", () => {
    const ref = createRef<HTMLButtonElement>();
    const onClick = vi.fn();
    render(
      <StudioButton ref={ref} aria-pressed="true" title="t" onClick={onClick}>
        X
      </StudioButton>,
    );
    const b = screen.getByRole("button", { name: "X" });
    expect(ref.current).toBe(b);
    expect(b.getAttribute("aria-pressed")).toBe("true");
    expect(b.getAttribute("title")).toBe("t");
    fireEvent.click(b);
    expect(onClick).toHaveBeenCalled();
  });
});

describe("Mono", () => {
  it.each([
    ["xs", "text-[9.5px]", "tracking-[0.1em]"],
    ["sm", "text-[10.5px]", "tracking-[0.1em]"],
    ["md", "text-[11px]", "tracking-[0.08em]"],
    ["lg", "text-[12.5px]", "tracking-[0.05em]"],
    ["xl", "text-[15px]", "tracking-[0.04em]"],
  ] as const)("size %s", (size, text, tracking) => {
    render(<Mono size={size}>a</Mono>);
    const el = screen.getByText("a");
    expect(el.tagName).toBe("SPAN");
    expect(classes(el)).toEqual(expect.arrayContaining(["font-hv-mono", text, tracking, "uppercase"]));
  });

  it("defaults to md and upper case; upper false keeps the case", () => {
    render(
      <>
        <Mono>upper</Mono>
        <Mono upper={false}>Track Title</Mono>
      </>,
    );
    expect(classes(screen.getByText("upper"))).toEqual(expect.arrayContaining(["text-[11px]", "uppercase"]));
    expect(classes(screen.getByText("Track Title"))).not.toContain("uppercase");
  });

  it("a caller's letter spacing replaces the size's", () => {
    render(
      <Mono size="sm" className="tracking-[0.06em] text-hv-cyan">
        01
      </Mono>,
    );
    const c = classes(screen.getByText("01"));
    expect(c).toEqual(expect.arrayContaining(["text-[10.5px]", "tracking-[0.06em]", "text-hv-cyan"]));
    expect(c).not.toContain("tracking-[0.1em]");
  });
});

describe("Panel", () => {
  it("defaults to the panel fill, 14 px corners and a hairline border", () => {
    render(<Panel data-testid="p" />);
    expect(classes(screen.getByTestId("p"))).toEqual(
      expect.arrayContaining(["border", "border-hv-line", "bg-hv-panel", "rounded-[14px]"]),
    );
  });

  it("tone panel2 and radius md", () => {
    render(<Panel data-testid="p" tone="panel2" radius="md" />);
    expect(classes(screen.getByTestId("p"))).toEqual(expect.arrayContaining(["bg-hv-panel2", "rounded-[10px]"]));
  });

  it("tone bare has a border and no fill", () => {
    render(<Panel data-testid="p" tone="bare" />);
    const c = classes(screen.getByTestId("p"));
    expect(c).toEqual(expect.arrayContaining(["border", "border-hv-line"]));
    expect(c.filter((x) => x.startsWith("bg-hv-"))).toEqual([]);
    expect(c.some((x) => x.startsWith("shadow"))).toBe(false);
  });

  it("applies the caller's classes last", () => {
    render(<Panel data-testid="p" className="bg-hv-panel2 p-4" />);
    const c = classes(screen.getByTestId("p"));
    expect(c).toContain("bg-hv-panel2");
    expect(c).not.toContain("bg-hv-panel");
    expect(c).toContain("p-4");
  });
});
