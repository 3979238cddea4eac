import { useEffect, useState } from "react";

/**
 * A delayed copy of `value`: it starts equal to it, and becomes the current value once `delay`
 * milliseconds pass without a change.
 */
export function useDebouncedValue<T>(value: T, delay: number): T {
  const [debounced, setDebounced] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setDebounced(value), delay);
    return () => clearTimeout(timer);
  }, [value, delay]);
  return debounced;
}
