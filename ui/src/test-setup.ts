import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// waitFor and findBy give a condition 10 s to hold (the default is 1 s): under a parallel run on
// a loaded machine a screen's first drawing alone can take longer. A condition that holds ends
// the wait at once, so a quiet run is no slower.
configure({ asyncUtilTimeout: 10_000 });
afterEach(cleanup);
