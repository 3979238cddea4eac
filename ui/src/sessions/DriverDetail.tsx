// One driver: the figures, the tag buttons, the notes editor and the incidents recorded with
// them. The notes editor edits a copy: "Cancel" drops it, so text that was typed and cancelled is
// never saved later by a tag change.

import { CircleHelp, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Spinner } from "../components";
import { driverTagEntry, DRIVER_TAGS, type DriverTag } from "../store/driverTags";
import { failureText, useDriverDetail } from "../store/hooks";
import { simulatorDisplayName } from "../store/format";
import type { Incident } from "../store/types";
import { DRIVER_TAG_ORDER, INCIDENT_SEVERITIES } from "./driverTables";
import { formatDate } from "./format";
import { BackButton, Badge, FactTile, FOCUS, Panel, TagToggle } from "./parts";

export interface DriverDetailProps {
  driverId: string;
  onClose: () => void;
  /** Reloads the list underneath after a change. */
  onRefresh: () => void;
  onDelete?: () => void;
}

export function DriverDetail({ driverId, onClose, onRefresh, onDelete }: DriverDetailProps) {
  const { driver, incidents, loading, error, updateTag } = useDriverDetail(driverId);
  const [pendingTag, setPendingTag] = useState<DriverTag | null>(null);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState("");
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const editor = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (editing) editor.current?.focus();
  }, [editing]);

  if (loading) {
    return (
      <div className="flex justify-center py-16">
        <Spinner size="lg" label="Loading driver" />
      </div>
    );
  }
  if (error || !driver) {
    return (
      <div className="flex flex-col items-center gap-3 py-16 text-center">
        <p role="alert" className="text-sm text-red-400">
          {error ?? "Driver not found"}
        </p>
        <FootButton onClick={onClose}>Back</FootButton>
      </div>
    );
  }

  const tag = driverTagEntry(driver.tag);
  const TagIcon = tag.icon ?? CircleHelp;
  const storedNotes = driver.notes ?? "";

  const chooseTag = async (next: DriverTag) => {
    setPendingTag(next);
    setFailure(null);
    try {
      // Text being written in the open editor goes with the tag; otherwise the stored notes stay.
      await updateTag(next, editing && draft !== "" ? draft : undefined);
      onRefresh();
    } catch (e) {
      setFailure(failureText(e, "Failed to update driver"));
    } finally {
      setPendingTag(null);
    }
  };

  const openEditor = () => {
    setDraft(storedNotes);
    setFailure(null);
    setEditing(true);
  };

  const cancelEditing = () => {
    setDraft(storedNotes);
    setEditing(false);
  };

  // An empty text empties the notes. A failure keeps the editor open with its text.
  const saveNotes = async () => {
    setSaving(true);
    setFailure(null);
    try {
      await updateTag(driver.tag, draft);
      setEditing(false);
      onRefresh();
    } catch (e) {
      setFailure(failureText(e, "Failed to save notes"));
    } finally {
      setSaving(false);
    }
  };

  const busy = pendingTag !== null || saving;

  return (
    <div data-testid="driver-detail" className="space-y-5">
      <BackButton onClick={onClose}>Back to drivers</BackButton>
      <div className="flex flex-wrap items-center gap-4">
        <div className="flex min-w-0 flex-1 items-center gap-3">
          <div className={`shrink-0 rounded-xl p-3 ${tag.classes.tile}`}>
            <TagIcon className={`h-8 w-8 ${tag.classes.text}`} aria-hidden="true" />
          </div>
          <div className="min-w-0">
            <h2 className="text-lg font-semibold text-white [overflow-wrap:anywhere]">{driver.name}</h2>
            <p className="text-sm text-neutral-400">{simulatorDisplayName(driver.simulator) ?? driver.simulator}</p>
            {driver.platformId != null && driver.platformId !== "" && <p className="text-xs text-neutral-400">ID: {driver.platformId}</p>}
          </div>
        </div>
        {onDelete && (
          <button
            type="button"
            onClick={onDelete}
            className={`inline-flex items-center gap-1.5 rounded-lg bg-rose-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-rose-700 ${FOCUS}`}
          >
            <Trash2 className="h-4 w-4" aria-hidden="true" />
            Delete Driver
          </button>
        )}
      </div>

      <div className="grid grid-cols-2 gap-3 md:grid-cols-4">
        <FactTile label="Races together">{driver.racesTogether}</FactTile>
        <FactTile label="Incidents" valueClass={driver.incidentCount > 0 ? "text-orange-400" : "text-white"}>
          {driver.incidentCount}
        </FactTile>
        <FactTile label="First seen">{formatDate(driver.firstSeen)}</FactTile>
        <FactTile label="Last seen">{formatDate(driver.lastSeen)}</FactTile>
      </div>

      <Panel title="Driver Tag">
        <div role="group" aria-label="Driver Tag" className="flex flex-wrap gap-2">
          {DRIVER_TAG_ORDER.map((name) => {
            const entry = DRIVER_TAGS[name];
            const Icon = entry.icon;
            const current = name === driver.tag;
            const pending = name === pendingTag;
            return (
              <TagToggle
                key={name}
                entry={entry}
                selected={current}
                aria-busy={pending}
                disabled={busy}
                onClick={() => void chooseTag(name)}
                className={pending ? "opacity-60" : ""}
              >
                {pending ? <Spinner size="sm" /> : <Icon className="h-4 w-4" aria-hidden="true" />}
                {entry.label}
              </TagToggle>
            );
          })}
        </div>
        {failure && !editing && (
          <p role="alert" className="mt-3 text-sm text-red-400">
            {failure}
          </p>
        )}
      </Panel>

      <Panel
        title="Notes"
        aside={
          !editing && (
            <button type="button" onClick={openEditor} className={`rounded-md px-2 py-1 text-xs font-medium text-blue-400 hover:bg-neutral-800 ${FOCUS}`}>
              {storedNotes !== "" ? "Edit" : "Add note"}
            </button>
          )
        }
      >
        {editing ? (
          <div className="space-y-2">
            <textarea
              ref={editor}
              value={draft}
              onChange={(e) => setDraft(e.target.value)}
              placeholder="Add notes about this driver..."
              aria-label="Notes"
              rows={4}
              className="w-full resize-y rounded-lg border border-neutral-700 bg-neutral-950 px-3 py-2 text-sm text-white placeholder:text-neutral-400 focus:border-accent focus:outline-none"
            />
            {failure && (
              <p role="alert" className="text-sm text-red-400">
                {failure}
              </p>
            )}
            <div className="flex justify-end gap-2">
              <button
                type="button"
                onClick={cancelEditing}
                disabled={saving}
                className={`rounded-lg bg-neutral-800 px-3 py-1.5 text-sm text-neutral-200 hover:bg-neutral-700 disabled:opacity-50 ${FOCUS}`}
              >
                Cancel
              </button>
              <button
                type="button"
                onClick={() => void saveNotes()}
                disabled={busy}
                className={`inline-flex items-center gap-2 rounded-lg bg-blue-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-blue-700 disabled:opacity-50 ${FOCUS}`}
              >
                {saving && <Spinner size="sm" tone="white" />}
                Save
              </button>
            </div>
          </div>
        ) : storedNotes !== "" ? (
          <p data-testid="notes-text" className="whitespace-pre-wrap text-sm text-neutral-300">
            {storedNotes}
          </p>
        ) : (
          <p data-testid="notes-text" className="text-sm italic text-neutral-400">
            No notes yet
          </p>
        )}
      </Panel>

      <Panel title={`Incident History (${incidents.length})`}>
        {incidents.length === 0 ? (
          <p className="text-sm italic text-neutral-400">No incidents recorded</p>
        ) : (
          <ul className="space-y-2">
            {incidents.map((incident) => (
              <IncidentRow key={incident.id} incident={incident} />
            ))}
          </ul>
        )}
      </Panel>

      <FootButton onClick={onClose}>Back</FootButton>
    </div>
  );
}

export function IncidentRow({ incident }: { incident: Incident }) {
  const severity = INCIDENT_SEVERITIES[incident.severity] ?? INCIDENT_SEVERITIES.minor;
  const where = [incident.lapNumber != null ? `Lap ${incident.lapNumber}` : null, incident.location ? `• ${incident.location}` : null].filter(
    (part): part is string => part !== null,
  );
  return (
    <li data-testid="incident-row" className="rounded-lg border border-neutral-800 bg-neutral-950/60 px-3 py-2.5">
      <div className="flex items-center gap-2">
        <Badge className={severity.classes.badge}>{severity.label}</Badge>
        {incident.theirFault && <Badge className="bg-red-500/20 text-red-400">Their fault</Badge>}
        <span className="ml-auto text-xs text-neutral-400">{formatDate(incident.recordedAt)}</span>
      </div>
      {where.length > 0 && <p className="mt-1 text-xs text-neutral-400">{where.join(" ")}</p>}
      {incident.description && <p className="mt-1 text-sm text-neutral-300">{incident.description}</p>}
    </li>
  );
}

function FootButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={`rounded-lg border border-neutral-700 bg-neutral-800 px-4 py-2 text-sm text-neutral-200 hover:bg-neutral-700 ${FOCUS}`}
    >
      {children}
    </button>
  );
}
