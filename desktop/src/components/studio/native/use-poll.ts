import { useEffect, useRef } from "react";

/**
 * Reads a status now and then every `intervalMs`, with at most one read outstanding: a slow back end
 * never piles up requests. Answers that arrive after the screen was left are dropped.
 */
export function usePoll<T>(
  read: () => Promise<T>,
  onValue: (value: T) => void,
  onFailure: (failure: unknown) => void,
  intervalMs: number,
) {
  const handlers = useRef({ read, onValue, onFailure });
  handlers.current = { read, onValue, onFailure };

  useEffect(() => {
    let current = true;
    let waiting = false;
    const poll = () => {
      if (waiting) return;
      waiting = true;
      handlers.current
        .read()
        .then(
          (value) => {
            if (current) handlers.current.onValue(value);
          },
          (failure: unknown) => {
            if (current) handlers.current.onFailure(failure);
          },
        )
        .finally(() => {
          waiting = false;
        });
    };
    poll();
    const timer = setInterval(poll, intervalMs);
    return () => {
      current = false;
      clearInterval(timer);
    };
  }, [intervalMs]);
}
