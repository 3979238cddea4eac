// Live device data for a test's render: `render(<Page />, { wrapper: liveData({ [path]: report }) })`;
// a rerender keeps the wrapper, and `set` hands the views a new map as the pipeline would.

import type { ReactNode } from "react";
import { LiveDataProvider, LiveDeviceData, type LiveDataMap } from "../devices/liveData";

export function liveData(initial: LiveDataMap = {}) {
  const source = new LiveDeviceData(initial);
  const wrapper = ({ children }: { children: ReactNode }) => <LiveDataProvider value={source}>{children}</LiveDataProvider>;
  return Object.assign(wrapper, { source });
}
