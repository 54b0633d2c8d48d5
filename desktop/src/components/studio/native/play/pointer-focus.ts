import type { MouseEvent } from "react";

/**
 * A mouse press on a button or slider of the console must not leave the focus
 * on that control. WebKitGTK focuses a button when it is clicked, and Space on
 * a focused button presses it again: after "Start audio output" a DJ's Space
 * would stop the output instead of stopping the lanes. Keyboard focus (Tab)
 * is not touched.
 *
 * Buttons: the press is kept from moving the focus, and whatever control held
 * it before lets go, as a press on the page's ground would do.
 * Sliders: a slider needs its press to be dragged, so it lets go of the focus
 * once the button is released, unless it already had the focus before.
 */
export function keepFocusOffPointer(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0 || !(event.target instanceof Element)) return;
  const button = event.target.closest("button");
  if (button !== null && event.currentTarget.contains(button)) {
    event.preventDefault();
    const held = document.activeElement;
    if (held instanceof HTMLElement && held !== button && held !== document.body) held.blur();
    return;
  }
  const slider = event.target.closest('input[type="range"]');
  if (!(slider instanceof HTMLInputElement) || document.activeElement === slider) return;
  const release = () => {
    window.removeEventListener("mouseup", release, true);
    // After the slider has finished its own handling of the release.
    setTimeout(() => {
      if (document.activeElement === slider) slider.blur();
    }, 0);
  };
  window.addEventListener("mouseup", release, true);
}

/** Whether a key event comes from a control that has its own use for Space. */
export function isControlTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (
    target instanceof HTMLInputElement ||
    target instanceof HTMLTextAreaElement ||
    target instanceof HTMLSelectElement ||
    target instanceof HTMLButtonElement
  ) {
    return true;
  }
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}
