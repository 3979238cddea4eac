// The page's one query client, for what it loads from the session store and the web service.
// A screen names it in each hook (`useQuery(options, queries)`), so a screen works wherever it
// is drawn, with no provider above it.
//
// Its defaults keep every load as the screens expect it: a failure shows at once (no retry); a
// load runs whatever the browser says of the network, since the store is on this machine and a
// refused web request is the screen's to show; nothing reloads by itself when the window gains
// focus; and what a screen loaded goes with it (`gcTime` 0), so a screen that opens again loads
// again rather than drawing what it once had.

import { notifyManager, QueryClient } from "@tanstack/react-query";

// React batches the renders of one task itself; the query library's own default waits for a
// timer first, so for that moment a screen would draw a state its load had already left (a list
// just refreshed would still show its old rows). So its notifications go out at once.
notifyManager.setScheduler((notify) => notify());

export const queries = new QueryClient({
  defaultOptions: {
    queries: { retry: false, networkMode: "always", refetchOnWindowFocus: false, refetchOnReconnect: false, gcTime: 0 },
    mutations: { retry: false, networkMode: "always", gcTime: 0 },
  },
});
