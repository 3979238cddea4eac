/**
 * How long a call of the web service's procedures may take, its reply's body included. A service
 * that sends its head and then stalls, or trickles its body, would otherwise hold the page's call
 * (and its connection) for good; the call is given up, which ends the connection, and fails as
 * the service being unreachable. A module of its own, so that the end-to-end tests wait by it.
 */
export const CALL_TIMEOUT_MS = 15_000;
