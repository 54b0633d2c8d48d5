import { fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setHash } from "../test/hash";
import { Link } from "./link";

afterEach(() => setHash(""));

/** Clicks and reports whether the default was prevented by the page, keeping jsdom's own link handling out. */
function click(element: Element, init: MouseEventInit = {}): boolean {
  let prevented = false;
  const record = (event: Event) => {
    prevented = event.defaultPrevented;
    event.preventDefault();
  };
  document.addEventListener("click", record);
  try {
    fireEvent.click(element, init);
  } finally {
    document.removeEventListener("click", record);
  }
  return prevented;
}

describe("Link", () => {
  it("renders a fragment anchor and passes other attributes through", () => {
    render(
      <Link href="/studio/set" className="x" title="Set" data-extra="1" aria-label="Go to set">
        Set
      </Link>,
    );
    const a = screen.getByRole("link", { name: "Go to set" });
    expect(a.getAttribute("href")).toBe("#/studio/set");
    expect(a.className).toBe("x");
    expect(a.getAttribute("title")).toBe("Set");
    expect(a.getAttribute("data-extra")).toBe("1");
  });

  it("maps / to the default path", () => {
    render(<Link href="/">Home</Link>);
    expect(screen.getByRole("link").getAttribute("href")).toBe("#/studio/library");
  });

  it("a plain click prevents the default and navigates", () => {
    setHash("#/studio/library");
    const onClick = vi.fn();
    render(
      <Link href="/studio/export" onClick={onClick}>
        Export
      </Link>,
    );
    expect(click(screen.getByRole("link"))).toBe(true);
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(window.location.hash).toBe("#/studio/export");
  });

  it.each([
    ["Command", { metaKey: true }],
    ["Control", { ctrlKey: true }],
    ["Shift", { shiftKey: true }],
    ["Option", { altKey: true }],
    ["a non-main button", { button: 1 }],
  ])("a click with %s is left alone", (_label, init) => {
    setHash("#/studio/library");
    const onClick = vi.fn();
    render(
      <Link href="/studio/export" onClick={onClick}>
        Export
      </Link>,
    );
    expect(click(screen.getByRole("link"), init)).toBe(false);
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(window.location.hash).toBe("#/studio/library");
  });

  it("a caller's handler that prevents the default stops the navigation", () => {
    setHash("#/studio/library");
    render(
      <Link href="/studio/export" onClick={(event) => event.preventDefault()}>
        Export
      </Link>,
    );
    click(screen.getByRole("link"));
    expect(window.location.hash).toBe("#/studio/library");
  });

  it("forwards its ref to the anchor", () => {
    const ref = createRef<HTMLAnchorElement>();
    render(
      <Link href="/studio/play" ref={ref}>
        Play
      </Link>,
    );
    expect(ref.current).toBeInstanceOf(HTMLAnchorElement);
    expect(ref.current).toBe(screen.getByRole("link"));
  });

  it("forwards a callback ref too", () => {
    const seen: (HTMLAnchorElement | null)[] = [];
    render(
      <Link href="/studio/play" ref={(el) => void seen.push(el)}>
        Play
      </Link>,
    );
    expect(seen[0]).toBe(screen.getByRole("link"));
  });
});
