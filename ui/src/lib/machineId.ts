// The stable per-machine identifier, from the native side (the same text on every run).

import { invoke } from "./ipc";

export const getMachineId = () => invoke<string>("get_machine_id");
