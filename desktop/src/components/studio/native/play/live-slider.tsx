import { useRef, useState, type ComponentPropsWithoutRef } from "react";
import { cn } from "../../../../lib/cn";

export type LiveSliderProps = Omit<ComponentPropsWithoutRef<"input">, "type" | "value" | "onChange"> & {
  /** The engine's value from the latest status. */
  value: number;
  /** Rises with every status that arrives. */
  statusVersion: number;
  /** Called with every change the user makes. */
  onValue: (value: number) => void;
};

/**
 * A slider that shows the engine's value, except while the user moves it: then
 * it shows where the user holds it, until the pointer is released and a newer
 * status has arrived. Without this, each 100 ms poll would pull the thumb back
 * under the pointer to a value the engine had not yet taken.
 */
export function LiveSlider({ value, statusVersion, onValue, className, ...rest }: LiveSliderProps) {
  const [dragging, setDragging] = useState(false);
  const [held, setHeld] = useState<{ value: number; at: number } | null>(null);
  const version = useRef(statusVersion);
  version.current = statusVersion;

  // Listened for from the press itself: a release that came before an effect
  // had run would leave the slider deaf to the engine for good.
  const onPointerDown = () => {
    setDragging(true);
    const end = () => {
      window.removeEventListener("pointerup", end, true);
      window.removeEventListener("pointercancel", end, true);
      setDragging(false);
      setHeld((h) => (h === null ? null : { value: h.value, at: version.current }));
    };
    window.addEventListener("pointerup", end, true);
    window.addEventListener("pointercancel", end, true);
  };

  const shown = held !== null && (dragging || held.at === statusVersion) ? held.value : value;

  return (
    <input
      {...rest}
      type="range"
      className={cn("accent-hv-cyan", className)}
      value={shown}
      onPointerDown={onPointerDown}
      onChange={(event) => {
        const next = Number(event.target.value);
        setHeld({ value: next, at: statusVersion });
        onValue(next);
      }}
    />
  );
}
