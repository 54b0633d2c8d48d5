import type { ComponentPropsWithRef, MouseEvent } from "react";
import { navigate, toHash } from "./navigation";

export type LinkProps = Omit<ComponentPropsWithRef<"a">, "href"> & {
  /** A path, such as "/studio/set". */
  href: string;
};

/**
 * The in-page link: a real fragment anchor. A plain main-button
 * click navigates through the page; a click whose default was prevented by the
 * caller's handler, a click with a modifier key, or another button is left alone.
 */
export function Link({ href, onClick, ref, ...rest }: LinkProps) {
  function handleClick(event: MouseEvent<HTMLAnchorElement>) {
    onClick?.(event);
    if (event.defaultPrevented) return;
    if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey || event.button !== 0) return;
    event.preventDefault();
    navigate(href);
  }
  return <a {...rest} ref={ref} href={toHash(href)} onClick={handleClick} />;
}
