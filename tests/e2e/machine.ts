// How long the end-to-end tests give the program and the browser, after the machine they run on.
// Every test waits for the program's own states; a time-out only says how long a state may take
// to come before the test gives up, and on two cores, or beside other work, everything takes
// longer: a page render, a command's reply, the program's start.

import { availableParallelism, cpus, loadavg } from "node:os";

/** The cores this process may run on (a `taskset` or a container's limit counts). */
const cores = availableParallelism();

/**
 * The factor the time-outs are multiplied by: 1 on four cores or more, more on fewer, and more
 * again while the machine as a whole has more runnable work than cores (its load over the last
 * minute, as the tests start). At most 8, so that a test that hangs still ends in minutes.
 */
export const slowness = Math.min(8, Math.max(1, 4 / cores) * Math.max(1, loadavg()[0] / cpus().length));

/** `ms` on a quiet machine of four cores, scaled to this one. */
export const scaled = (ms: number) => Math.round(ms * slowness);
