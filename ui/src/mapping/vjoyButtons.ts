// How many buttons the virtual joystick has, so that a mapping to one it lacks can say so: the
// library refuses such a button on every pass, and a game never sees it.

import { useEffect, useState } from "react";
import * as native from "../lib/native";

/**
 * The button count of the acquired vJoy device, read when the output becomes active (the device
 * is acquired then); undefined while it is not, or when the native side cannot say.
 */
export function useVJoyButtonCount(active: boolean): number | undefined {
  const [count, setCount] = useState<number>();
  useEffect(() => {
    if (!active) {
      setCount(undefined);
      return;
    }
    let current = true;
    native.vjoyGetStatus().then(
      (status) => {
        if (current) setCount(status?.connected ? status.num_buttons : undefined);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [active]);
  return count;
}
