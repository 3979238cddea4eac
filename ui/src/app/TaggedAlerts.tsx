// Notices of tagged drivers met in the current session, at the top of the page column. The list is
// a polite live region, so a screen reader announces a new notice without interrupting.

import { X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { IconButton } from "../components/IconButton";
import { driverTagEntry } from "../store/driverTags";
import { simulatorDisplayName } from "../store/simulators";
import type { TaggedDriverAlert } from "../sim/types";

/** "Dirty driver spotted in iRacing, P4." — without ", P" when the position is not a number. */
export function alertLine(alert: TaggedDriverAlert): string {
  const simulator = simulatorDisplayName(alert.simulator) ?? alert.simulator;
  const position = typeof alert.position === "number" ? `, P${alert.position}` : "";
  return `${driverTagEntry(alert.tag).label} driver spotted in ${simulator}${position}.`;
}

export function TaggedAlerts({ alerts, onDismiss }: { alerts: TaggedDriverAlert[]; onDismiss: (id: string) => void }) {
  const { t } = useTranslation();
  // Above the page, in its column's flow: a notice pushes the page down and covers none of it.
  // The region stays when empty, so that a screen reader hears the first alert that comes; with
  // several alerts it scrolls rather than leave the page no room.
  return (
    <div
      role="status"
      aria-live="polite"
      aria-relevant="additions"
      data-testid="tagged-alerts"
      className={alerts.length === 0 ? "" : "max-h-[40%] shrink-0 space-y-2 overflow-y-auto border-b border-neutral-800 bg-background px-4 py-3"}
    >
      {alerts.map((alert) => {
        const tag = driverTagEntry(alert.tag);
        return (
          <div
            key={alert.id}
            data-testid="tagged-alert"
            className={`flex items-center gap-3 rounded-xl border bg-neutral-900 px-3 py-2 ${tag.classes.outline}`}
          >
            <span aria-hidden className={`h-2.5 w-2.5 shrink-0 rounded-full ${tag.classes.dot}`} />
            <div className={`min-w-0 flex-1 rounded-lg ${tag.classes.tile} px-2 py-1`}>
              <div className="text-[11px] font-medium uppercase tracking-wide text-neutral-400">Tagged driver encountered</div>
              <div className="flex flex-wrap items-baseline gap-x-2">
                <span className={`truncate text-sm font-semibold ${tag.classes.text}`}>{alert.driverName}</span>
                <span className="text-xs text-neutral-300">{alertLine(alert)}</span>
              </div>
            </div>
            <IconButton label={t("common.close")} icon={<X className="h-4 w-4" />} tooltip="left" onClick={() => onDismiss(alert.id)} />
          </div>
        );
      })}
    </div>
  );
}
