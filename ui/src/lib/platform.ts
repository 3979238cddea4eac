// The desktop shell's own services that the page uses, each one call through the bridge.

import { invoke, listen } from "./ipc";

export const getAppVersion = () => invoke<string>("plugin:app|version");
/** Sets the title of the page's own window. */
export const setWindowTitle = (title: string) => invoke<void>("plugin:window|set_title", { value: title });
/** Opens a URL with the system's default handler, within the opener's scope. */
export const openUrl = (url: string) => invoke<void>("plugin:opener|open_url", { url });
/** Opens a URL in the browser through the shell plug-in. */
export const openInBrowser = (url: string) => invoke<void>("plugin:shell|open", { path: url });

/** A second start handed over this deep link; resolves to the function that stops listening. */
export const onDeepLinkReceived = (handler: (url: string) => void) => listen<string>("deep-link-received", handler);
/** The deep-link service's URLs of the registered scheme. */
export const onDeepLinkUrls = (handler: (urls: string[]) => void) => listen<string[]>("deep-link://new-url", handler);
