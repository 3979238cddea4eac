// The drivers met in multiplayer sessions: tag chips, search, tag and sort choices, 20 rows at a
// time, one driver's detail, and deleting a driver with their incidents.

import { ChevronDown, Search, Users } from "lucide-react";
import { useId, useState } from "react";
import { ConfirmDialog, IconButton } from "../components";
import { DRIVER_TAGS } from "../store/driverTags";
import { failureText, useDriverList, useSessionActions } from "../store/hooks";
import { DriverDetail } from "./DriverDetail";
import { DriverRow } from "./DriverRow";
import {
  DRIVER_SORT_OPTIONS,
  DRIVER_TAG_FILTER_OPTIONS,
  driverListFilter,
  QUICK_FILTER_TAGS,
  tagCounts,
  type DriverSort,
  type TagChoice,
} from "./driverTables";
import { CenteredSpinner, EmptyState, FailureLine, FIELD, LoadMoreButton, PageHeader, RefreshButton, SelectField, TagToggle, useListScroll } from "./parts";

export function DriversPage() {
  const [tag, setTag] = useState<TagChoice>("all");
  const [sortBy, setSortBy] = useState<DriverSort>("last_seen");
  const [sortDesc, setSortDesc] = useState(true);
  const [search, setSearch] = useState("");
  const [openId, setOpenId] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const list = useDriverList(driverListFilter({ tag, search, sortBy, sortDesc }));
  const actions = useSessionActions();
  const counts = tagCounts(list.data);
  const searchId = useId();

  const scroll = useListScroll(openId !== null);

  const openDriver = (id: string) => {
    scroll.remember();
    setOpenId(id);
  };

  const choose = (change: () => void) => {
    setFailure(null);
    change();
  };

  // A failing delete is reported and changes nothing else: an open detail stays open and the
  // list stays as it is.
  const confirmDelete = async () => {
    const id = deleting;
    if (id === null) return;
    setFailure(null);
    try {
      await actions.deleteDriver(id);
    } catch (error) {
      setFailure(failureText(error, "Failed to delete driver"));
      setDeleting(null);
      return;
    }
    setDeleting(null);
    setOpenId((shown) => (shown === id ? null : shown));
    list.refresh();
  };

  const ascending = !sortDesc;

  return (
    <div ref={scroll.root} className="min-h-full bg-background">
      <PageHeader
        title="Drivers"
        line="Track drivers you've raced with and their reputation"
        actions={!openId && <RefreshButton loading={list.loading} onClick={() => choose(list.refresh)} />}
      >
        {!openId && (
          <>
            <div className="mt-4 flex flex-wrap gap-2" role="group" aria-label="Quick filters">
              {QUICK_FILTER_TAGS.map((name) => {
                const entry = DRIVER_TAGS[name];
                const Icon = entry.icon;
                const active = tag === name;
                return (
                  <TagToggle
                    key={name}
                    entry={entry}
                    selected={active}
                    aria-label={`${entry.label}: ${counts[name]}`}
                    title={entry.label}
                    data-testid={`chip-${name}`}
                    onClick={() => choose(() => setTag(active ? "all" : name))}
                  >
                    <Icon className={`h-4 w-4 ${entry.classes.text}`} aria-hidden="true" />
                    <span className="tabular-nums">{counts[name]}</span>
                  </TagToggle>
                );
              })}
            </div>
            <div className="mt-3 flex flex-wrap items-center gap-2">
              <div className="relative min-w-[12rem] flex-1">
                <Search className="pointer-events-none absolute left-2.5 top-1/2 h-4 w-4 -translate-y-1/2 text-neutral-400" aria-hidden="true" />
                <label htmlFor={searchId} className="sr-only">
                  Search drivers
                </label>
                <input
                  id={searchId}
                  type="search"
                  value={search}
                  onChange={(e) => choose(() => setSearch(e.target.value))}
                  placeholder="Search drivers..."
                  className={`w-full pl-8 placeholder:text-neutral-400 ${FIELD}`}
                />
              </div>
              <SelectField label="Tag" value={tag} options={DRIVER_TAG_FILTER_OPTIONS} onChange={(value) => choose(() => setTag(value))} />
              <SelectField label="Sort by" value={sortBy} options={DRIVER_SORT_OPTIONS} onChange={(value) => choose(() => setSortBy(value))} />
              <IconButton
                label={ascending ? "Sort descending" : "Sort ascending"}
                icon={<ChevronDown className={`h-4 w-4 transition-transform ${ascending ? "rotate-180" : ""}`} />}
                onClick={() => choose(() => setSortDesc((d) => !d))}
                className="border border-neutral-700 bg-neutral-900 !p-2"
                data-testid="sort-direction"
              />
            </div>
          </>
        )}
      </PageHeader>

      <div className="mx-auto max-w-5xl px-6 py-5">
        {failure && <FailureLine text={failure} />}
        {openId ? (
          <DriverDetail
            key={openId}
            driverId={openId}
            onClose={() => choose(() => setOpenId(null))}
            onRefresh={list.refresh}
            onDelete={() => setDeleting(openId)}
          />
        ) : list.data.length === 0 ? (
          list.loading ? (
            <CenteredSpinner label="Loading drivers" />
          ) : (
            <EmptyState
              icon={Users}
              title="No drivers found"
              text="Drivers appear when the sim provides multiplayer standings or classified results. Solo sessions still record in Session History and Performance."
            />
          )
        ) : (
          <div className="space-y-2">
            <ul className="space-y-2" aria-label="Drivers">
              {list.data.map((driver) => (
                <DriverRow key={driver.id} driver={driver} onSelect={() => openDriver(driver.id)} onDelete={() => setDeleting(driver.id)} />
              ))}
            </ul>
            {list.hasMore && <LoadMoreButton label="Load more" loading={list.loading} onClick={() => void list.loadMore()} />}
          </div>
        )}
      </div>

      <ConfirmDialog
        open={deleting !== null}
        title="Delete driver"
        message="Delete this driver and all their incidents?"
        confirmLabel="Delete"
        cancelLabel="Cancel"
        destructive
        busy={actions.loading}
        onConfirm={() => void confirmDelete()}
        onCancel={() => setDeleting(null)}
      />
    </div>
  );
}
