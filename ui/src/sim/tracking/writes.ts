// What tracking writes to the store, kept in order until the store takes it. A write the store
// does not take (its disk is full, another program holds the file, the call got no answer) waits
// with every write after it, and is tried again at the next tick; nothing the user drove is
// dropped meanwhile, and the page says why recording is failing. Once the store takes writes
// again, the kept ones go first, in the order they were made, each once.
//
// Once: a write whose answer did not come may have landed all the same. Each record carries its
// own id, so a start, a lap or a driver row sent again is refused by the store's key, and that
// refusal means it is there. A lap is looked for in its session's laps before it is sent again,
// by its id and by its number, since a session never holds a lap number twice (another page may
// have stored it meanwhile).
//
// The writes are made through the store itself, not a tracking run's calls: what was recorded is
// written whether tracking stops meanwhile or not. While writes are kept, they are also in the
// page's storage, so that a page reloaded (or another page given the lease) sends them: those
// count as sent already, their outcome unknown.

import type { Driver, DrivingSession, LapRecord, SessionDriver, SessionDriverFinish, Simulator } from "../../store/types";
import { bridgeFailureText } from "../bridge";
import { newId } from "../../store/records";
import { TAG, type StoreOps, type TrackerEnv } from "./env";

export type StoreWrite =
  | { kind: "start"; session: DrivingSession }
  | { kind: "end"; sessionId: string; endedAt?: string }
  | { kind: "lap"; lap: LapRecord }
  | { kind: "driver"; driver: Driver }
  | { kind: "sessionDrivers"; rows: SessionDriver[] }
  | { kind: "finishes"; finishes: SessionDriverFinish[] };

/** May a kept write be sent now (this page holds the tracking lease)? */
export type MayWrite = () => Promise<boolean>;

interface Kept {
  /** Names it in the page's storage, so that a page taking the writes over takes each once. */
  id: string;
  write: StoreWrite;
  /** A call was made for it whose outcome is not known to be a refusal: it may have landed. */
  sent: boolean;
  /** Sent whether or not the page holds the lease: the end of a session the page has just started. */
  unleased: boolean;
  /** When it was made. */
  at: string;
  /** It waited: an end without a time then says when it was made, not when the store took it. */
  waited: boolean;
}

// The store's answers that no later call changes: the record is there already (its id is taken),
// its session is gone, or the call itself is refused. Such a write is done with, one way or the
// other; any other failure (no room, a lock, a busy store, a call without an answer) passes.
const THERE_ALREADY = ["Database error: UNIQUE constraint failed", "Session already ended: "];
const NEVER_TAKEN = ["Database error: FOREIGN KEY constraint failed", "Session not found: ", "Invalid data: ", "invalid args "];
const startsWithAny = (text: string, starts: readonly string[]) => starts.some((start) => text.startsWith(start));

/** Where the kept writes wait in the page's storage. */
export const KEPT_WRITES_KEY = "vantorel_tracking_kept_writes";

/** The page's storage, as the writes use it; none where the page has none. */
export type KeptStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

const KINDS: ReadonlySet<string> = new Set(["start", "end", "lap", "driver", "sessionDrivers", "finishes"]);

// What the storage holds is the page's own, yet it may come from another version of the page or
// be cut short: what cannot be read is left out.
function readKept(text: string | null): Kept[] {
  if (!text) return [];
  try {
    const stored: unknown = JSON.parse(text);
    if (!Array.isArray(stored)) return [];
    return stored.flatMap((entry: Partial<Kept>) =>
      entry && typeof entry.id === "string" && typeof entry.at === "string" && typeof entry.write?.kind === "string" && KINDS.has(entry.write.kind)
        ? [{ id: entry.id, write: entry.write, at: entry.at, unleased: false, sent: true, waited: true }]
        : [],
    );
  } catch {
    return [];
  }
}

function send(store: StoreOps, { write, at, waited }: Kept): Promise<unknown> {
  switch (write.kind) {
    case "start":
      return store.startSession(write.session);
    case "end":
      return store.endSession(write.sessionId, write.endedAt ?? (waited ? at : undefined));
    case "lap":
      return store.addLap(write.lap);
    case "driver":
      return store.upsertDriver(write.driver);
    case "sessionDrivers":
      return store.addSessionDrivers(write.rows);
    case "finishes":
      return store.setFinishPositions(write.finishes);
  }
}

export class StoreWrites {
  private kept: Kept[] = [];
  // Why the store took the write at the head of the queue last time it was tried; null while it
  // takes them.
  private failure: string | null = null;
  // Set when the store took the writes kept through a failure, until the tracker has shown it.
  private tookKept = false;
  // One drain at a time, so that writes go in order.
  private draining: Promise<void> = Promise.resolve();

  // Whether the page's storage holds kept writes of this page.
  private stored = false;

  constructor(
    private readonly env: Pick<TrackerEnv, "store" | "warn" | "now" | "storage">,
    /** Told after every change of `failing` or `resumed`. */
    private readonly changed: () => void,
  ) {}

  /**
   * Takes over the writes that the page's storage keeps (a page reloaded, or another page that
   * held the lease): they go first, and each is looked for in the store before it is sent again.
   */
  takeOverStored() {
    let text: string | null = null;
    try {
      text = this.env.storage?.getItem(KEPT_WRITES_KEY) ?? null;
    } catch {
      return;
    }
    const mine = new Set(this.kept.map((k) => k.id));
    const taken = readKept(text).filter((k) => !mine.has(k.id));
    if (taken.length === 0) return;
    this.kept = [...taken, ...this.kept];
    this.stored = true;
  }

  /** Why the store takes no writes now; null while it takes them. */
  get failing(): string | null {
    return this.failure;
  }

  /** Whether writes kept through a failure were taken since `acknowledgeResumed`. */
  get resumed(): boolean {
    return this.tookKept;
  }

  acknowledgeResumed() {
    if (!this.tookKept) return;
    this.tookKept = false;
    this.changed();
  }

  /** The lap numbers of a session that wait to be written. */
  lapNumbers(sessionId: string): number[] {
    return this.kept.flatMap(({ write }) => (write.kind === "lap" && write.lap.sessionId === sessionId ? [write.lap.lapNumber] : []));
  }

  /** Whether the end of this session waits to be written: it is no session left open. */
  ending(sessionId: string): boolean {
    return this.kept.some(({ write }) => write.kind === "end" && write.sessionId === sessionId);
  }

  /** The driver of this name last waiting to be written, so that one driver is not created twice. */
  driver(name: string, simulator: Simulator): Driver | undefined {
    for (let i = this.kept.length - 1; i >= 0; i--) {
      const { write } = this.kept[i];
      if (write.kind === "driver" && write.driver.name === name && write.driver.simulator === simulator) return write.driver;
    }
    return undefined;
  }

  /**
   * Keeps a write and sends it, after the ones kept before it, unless those wait for the store:
   * then it waits with them for the next `retry`. Never rejects.
   */
  add(write: StoreWrite, mayWrite: MayWrite, unleased = false): Promise<void> {
    if (write.kind === "lap" && this.lapNumbers(write.lap.sessionId).includes(write.lap.lapNumber)) return this.draining;
    this.kept.push({ id: newId(), write, sent: false, unleased, at: new Date(this.env.now()).toISOString(), waited: this.kept.length > 0 });
    if (this.failure !== null) {
      this.store();
      return this.draining;
    }
    return this.drain(mayWrite);
  }

  /** Sends the kept writes, in order, until the store refuses one again. Never rejects. */
  retry(mayWrite: MayWrite): Promise<void> {
    return this.kept.length > 0 ? this.drain(mayWrite) : this.draining;
  }

  private drain(mayWrite: MayWrite): Promise<void> {
    this.draining = this.draining.then(() => this.sendKept(mayWrite));
    return this.draining;
  }

  private async sendKept(mayWrite: MayWrite) {
    while (this.kept.length > 0) {
      const head = this.kept[0];
      if (!head.unleased && !(await mayWrite().catch(() => false))) {
        this.waiting();
        return;
      }
      const failure = await this.attempt(head);
      if (failure !== null) {
        this.fail(failure);
        this.store();
        return;
      }
      this.kept.shift();
    }
    if (this.stored) this.store();
    if (this.failure === null) return;
    this.failure = null;
    this.tookKept = true;
    this.changed();
  }

  /** Sends one write; null once it is done with, else why it waits. */
  private async attempt(kept: Kept): Promise<string | null> {
    const { store } = this.env;
    try {
      if (kept.sent && kept.write.kind === "lap" && (await this.lapStored(kept.write.lap))) return null;
      kept.sent = true;
      await send(store, kept);
      return null;
    } catch (error) {
      const text = bridgeFailureText(error);
      if (startsWithAny(text, THERE_ALREADY)) return null;
      if (startsWithAny(text, NEVER_TAKEN)) {
        this.env.warn(`${TAG} The store refused a write, which is dropped:`, error);
        return null;
      }
      return text;
    }
  }

  private async lapStored(lap: LapRecord): Promise<boolean> {
    const laps = await this.env.store.getLaps(lap.sessionId);
    return laps.some((l) => l.id === lap.id || l.lapNumber === lap.lapNumber);
  }

  /**
   * Puts the kept writes in the page's storage, or takes them out once none is kept. Best
   * effort: a storage that refuses (full, like the disk it may share with the store) keeps them
   * only while the page runs.
   */
  private store() {
    const { storage } = this.env;
    if (!storage) return;
    try {
      if (this.kept.length === 0) {
        storage.removeItem(KEPT_WRITES_KEY);
        this.stored = false;
        return;
      }
      storage.setItem(KEPT_WRITES_KEY, JSON.stringify(this.kept.map(({ id, write, at }) => ({ id, write, at }))));
      this.stored = true;
    } catch {
      // Kept in memory all the same.
    }
  }

  /** The kept writes wait for a later drain. */
  private waiting() {
    for (const kept of this.kept) kept.waited = true;
  }

  private fail(reason: string) {
    this.waiting();
    if (this.failure === null) this.env.warn(`${TAG} The store takes no writes; they are kept until it does:`, reason);
    const changed = this.failure !== reason || this.tookKept;
    this.failure = reason;
    this.tookKept = false;
    if (changed) this.changed();
  }
}
