// The sign-in token in the user's secret store. It never passes through web storage.

import { invoke } from "./ipc";

export const saveAuthToken = (token: string) => invoke<void>("auth_token_save", { token });
/** The stored token, or null when none is stored. */
export const loadAuthToken = () => invoke<string | null>("auth_token_load");
export const clearAuthToken = () => invoke<void>("auth_token_clear");
