export { SessionHistoryPage, type SessionHistoryPageProps } from "./SessionHistoryPage";
export { DriversPage } from "./DriversPage";
export { PerformancePage } from "./PerformancePage";
