// Cards for tagged drivers met in the current session, floating over the page's top right corner.
// The list is a polite live region, so a screen reader announces a new card without interrupting.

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
  return (
    <div
      role="status"
      aria-live="polite"
      aria-relevant="additions"
      data-testid="tagged-alerts"
      className="pointer-events-none absolute right-4 top-4 z-40 flex w-80 flex-col gap-2"
    >
      {alerts.map((alert) => {
        const tag = driverTagEntry(alert.tag);
        return (
          <div
            key={alert.id}
            data-testid="tagged-alert"
            className={`pointer-events-auto flex items-start gap-3 rounded-xl border bg-neutral-900/95 p-3 shadow-xl ${tag.classes.outline}`}
          >
            <span aria-hidden className={`mt-1.5 h-2.5 w-2.5 shrink-0 rounded-full ${tag.classes.dot}`} />
            <div className={`min-w-0 flex-1 rounded-lg ${tag.classes.tile} px-2 py-1`}>
              <div className="text-[11px] font-medium uppercase tracking-wide text-neutral-400">Tagged driver encountered</div>
              <div className={`truncate text-sm font-semibold ${tag.classes.text}`}>{alert.driverName}</div>
              <div className="text-xs text-neutral-300">{alertLine(alert)}</div>
            </div>
            <IconButton label={t("common.close")} icon={<X className="h-4 w-4" />} tooltip="left" onClick={() => onDismiss(alert.id)} />
          </div>
        );
      })}
    </div>
  );
}
