// One driver of the list. The row opens the detail (one button stretched over it); its two icon
// buttons show while the pointer is over the row or the keyboard is inside it.

import { FileText, SquareTerminal, Trash2 } from "lucide-react";
import { IconButton } from "../components";
import { driverTagEntry } from "../store/driverTags";
import { count } from "../lib/count";
import { simulatorDisplayName } from "../store/format";
import type { Driver } from "../store/types";
import { formatRelativeDate } from "./format";
import { Badge, FOCUS } from "./parts";

export interface DriverRowProps {
  driver: Driver;
  onSelect: () => void;
  onDelete: () => void;
}

export const racesTogetherText = (n: number) => `${count(n, "race")} together`;

export function DriverRow({ driver, onSelect, onDelete }: DriverRowProps) {
  const tag = driverTagEntry(driver.tag);
  const Icon = tag.icon;
  const notes = driver.notes ?? "";
  return (
    <li
      data-testid="driver-row"
      data-driver-id={driver.id}
      className="group relative rounded-xl border border-neutral-800 bg-neutral-900/60 px-4 py-3 transition-colors hover:border-neutral-700 hover:bg-neutral-900"
    >
      <button type="button" onClick={onSelect} aria-label={driver.name} className={`absolute inset-0 rounded-xl ${FOCUS}`} />
      <div className="flex items-center gap-3">
        <div className={`shrink-0 rounded-lg p-2 ${tag.classes.tile}`}>
          <Icon className={`h-5 w-5 ${tag.classes.text}`} aria-hidden="true" />
        </div>
        <div className="min-w-0 flex-1">
          <div className="flex min-w-0 items-center gap-2">
            <p className="truncate font-medium text-white">{driver.name}</p>
            <Badge className={`shrink-0 ${tag.classes.badge}`}>{tag.label}</Badge>
          </div>
          <p className="truncate text-xs text-neutral-400">
            {simulatorDisplayName(driver.simulator) ?? driver.simulator} • {racesTogetherText(driver.racesTogether)}
          </p>
        </div>
        <div className="flex shrink-0 items-center gap-4 text-right">
          {driver.incidentCount > 0 && (
            <div>
              <p className="text-sm font-semibold text-orange-400">{driver.incidentCount}</p>
              <p className="text-[11px] text-neutral-400">incidents</p>
            </div>
          )}
          <div>
            <p className="text-sm text-neutral-300">{formatRelativeDate(driver.lastSeen)}</p>
            <p className="text-[11px] text-neutral-400">last seen</p>
          </div>
          <div className="relative z-[1] flex gap-1 opacity-0 transition-opacity focus-within:opacity-100 group-hover:opacity-100 group-focus-within:opacity-100">
            <IconButton label="View details" icon={<SquareTerminal className="h-4 w-4" />} onClick={onSelect} />
            <IconButton label="Delete driver" icon={<Trash2 className="h-4 w-4" />} onClick={onDelete} className="hover:text-rose-400" />
          </div>
        </div>
      </div>
      {notes !== "" && (
        <p data-testid="driver-notes" className="mt-2 flex items-center gap-1.5 truncate text-xs text-neutral-400">
          <FileText className="h-3.5 w-3.5 shrink-0" aria-hidden="true" />
          <span className="truncate">{notes}</span>
        </p>
      )}
    </li>
  );
}
