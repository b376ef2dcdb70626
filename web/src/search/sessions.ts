// The search sessions of the tabs: one search per tab, started 220 ms after the last change, the
// updates of its call merged while it is the tab's current search, ranked once at the end, and stopped, cancelled or replaced by a saved collection. A search belongs to the folder its tab
// showed when it began: once the tab shows another folder, the search is over.
import { isFailureRecord } from "../ipc/failure";
import type { PaneId } from "../ipc/commands.gen";
import type { Hit, Query, SearchUpdate, Target } from "./model";
import { defaultQuery, sortByScore } from "./model";

export interface Session {
  query: string;
  target: Target;
  options: Query;
  hits: Hit[] | null;
  busy: boolean;
  ranked: boolean;
  held: boolean;
  status: SearchUpdate | null;
  failure: { message: string } | null;
  collection: boolean;
}

// A tab as far as its search is concerned: which tab, and the folder it shows.
export interface SearchedTab {
  id: string;
  current_path: string;
}

interface StartRequest {
  paneId: PaneId;
  tabId: string;
  // The folder the tab shows.
  location: string;
  search: Session;
  hostTools: boolean;
  fresh: boolean;
}

// What the sessions need from the core; the window passes the real commands, tests their own.
export interface SearchCore {
  // Runs one search to its end: `onUpdate` receives its updates in order, the last one included, and
  // the promise settles after the last.
  searchStream(
    paneId: PaneId,
    tabId: string,
    query: Query,
    opId: string,
    fresh: boolean,
    onUpdate: (update: SearchUpdate) => void,
  ): Promise<unknown>;
  stopSearch(tabId: string): Promise<unknown>;
  cancelOperation(opId: string): Promise<unknown>;
  opId(kind: string): string;
}

export const START_DELAY = 220;

export function newSession(target: Target, options: Query = defaultQuery(), query = ""): Session {
  return {
    query,
    target,
    options,
    hits: null,
    busy: false,
    ranked: false,
    held: false,
    status: null,
    failure: null,
    collection: false,
  };
}

function statusRecord(opId: string, tabId: string, status: string, warnings: string[]): SearchUpdate {
  return {
    op_id: opId,
    tab_id: tabId,
    hits: [],
    status,
    scanned: 0,
    unreadable: 0,
    content_skipped: 0,
    on_host: false,
    walk_done: false,
    searched: 0,
    to_search: 0,
    warnings,
  };
}

export class SearchSessions {
  private sessions = new Map<string, Session>();
  private places = new Map<string, string>(); // tab id -> the folder the tab showed when its search began
  private timers = new Map<string, ReturnType<typeof setTimeout>>();
  private running = new Map<string, string>(); // tab id -> the operation of its current search
  // Each cancelled or replaced start takes a new number, page-wide, so that a tab's number can be
  // forgotten with the tab without a start that waits matching it again.
  private generation = new Map<string, number>();
  private nextGeneration = 0;
  private listeners = new Set<() => void>();
  private version = 0;

  constructor(private readonly core: SearchCore) {}

  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };
  getVersion = () => this.version;
  get(tabId: string): Session | undefined {
    return this.sessions.get(tabId);
  }
  // The search of a tab while it still shows the folder the search began in.
  of(tab: SearchedTab): Session | undefined {
    return this.places.get(tab.id) === tab.current_path ? this.sessions.get(tab.id) : undefined;
  }
  tabIds(): string[] {
    return [...this.sessions.keys()];
  }

  private changed() {
    this.version += 1;
    for (const l of this.listeners) l();
  }

  update(tabId: string, change: Partial<Session>) {
    const s = this.sessions.get(tabId);
    if (!s) return;
    this.sessions.set(tabId, { ...s, ...change });
    this.changed();
  }

  private cancelPending(tabId: string) {
    const t = this.timers.get(tabId);
    if (t !== undefined) clearTimeout(t);
    this.timers.delete(tabId);
    this.generation.set(tabId, ++this.nextGeneration);
    const op = this.running.get(tabId);
    this.running.delete(tabId);
    if (op) void this.core.cancelOperation(op).catch(() => undefined);
  }

  start(r: StartRequest) {
    const { tabId } = r;
    this.cancelPending(tabId);
    this.sessions.set(tabId, r.search);
    this.places.set(tabId, r.location);
    this.changed();
    if (!r.search.busy) return;
    const generation = this.generation.get(tabId) ?? 0;
    this.timers.set(
      tabId,
      setTimeout(() => {
        this.timers.delete(tabId);
        void this.launch(r, generation);
      }, START_DELAY),
    );
  }

  private async launch(r: StartRequest, generation: number) {
    if ((this.generation.get(r.tabId) ?? 0) !== generation) return;
    const op = this.core.opId("search");
    this.running.set(r.tabId, op);
    const options = { ...r.search.options, host_tools: r.hostTools };
    try {
      await this.core.searchStream(r.paneId, r.tabId, options, op, r.fresh, (u) => this.take(r.tabId, op, u));
    } catch (e) {
      if (this.running.get(r.tabId) !== op) return;
      const message =
        (e as { failure?: { message?: string }; message?: string })?.failure?.message ?? (e as Error)?.message ?? String(e);
      this.running.delete(r.tabId);
      const record = (e as { failure?: unknown })?.failure;
      const failure = isFailureRecord(record) ? record : { message };
      this.update(r.tabId, { busy: false, failure, status: statusRecord(op, r.tabId, "error", [message]) });
      return;
    }
    if (this.running.get(r.tabId) === op) this.running.delete(r.tabId);
  }

  // One update of the tab's search `op`, taken while that search is the tab's current one.
  private take(tabId: string, op: string, update: SearchUpdate) {
    const s = this.sessions.get(tabId);
    if (!s || this.running.get(tabId) !== op) return;
    let hits = [...(s.hits ?? []), ...update.hits];
    let ranked = s.ranked;
    const done = update.status !== "running";
    if (done && !s.held && !ranked) {
      hits = sortByScore(hits);
      ranked = true;
    }
    this.sessions.set(tabId, { ...s, hits, ranked, busy: !done, status: update });
    this.changed();
  }

  close(tabId: string) {
    this.stop(tabId);
    this.sessions.delete(tabId);
    this.places.delete(tabId);
    this.changed();
  }

  private stop(tabId: string) {
    this.cancelPending(tabId);
    void this.core.stopSearch(tabId).catch(() => undefined);
  }

  cancel(tabId: string) {
    void this.core.stopSearch(tabId).catch(() => undefined);
    const t = this.timers.get(tabId);
    if (t !== undefined) clearTimeout(t);
    this.timers.delete(tabId);
    const op = this.running.get(tabId);
    if (op) {
      void this.core.cancelOperation(op).catch(() => undefined);
      return;
    }
    this.generation.set(tabId, ++this.nextGeneration);
    this.update(tabId, { busy: false, status: statusRecord("", tabId, "cancelled", []) });
  }

  showCollection(tab: SearchedTab, name: string, hits: Hit[]) {
    const tabId = tab.id;
    this.stop(tabId);
    this.places.set(tabId, tab.current_path);
    this.sessions.set(tabId, {
      ...newSession("names", { ...defaultQuery(), text: name }, name),
      hits,
      ranked: true,
      collection: true,
    });
    this.changed();
  }

  // Drops the searches of tabs that no longer exist, and of tabs that moved to another folder.
  keepOnly(tabs: readonly SearchedTab[]) {
    const at = new Map(tabs.map((t) => [t.id, t.current_path]));
    for (const id of [...this.sessions.keys()]) if (at.get(id) !== this.places.get(id)) this.close(id);
    this.retainTabs(new Set(at.keys()));
  }

  // Stops and forgets everything of tabs that no longer exist.
  retainTabs(live: ReadonlySet<string>) {
    for (const id of this.tabIdsHeld()) {
      if (live.has(id)) continue;
      if (this.sessions.has(id)) this.close(id);
      else this.cancelPending(id);
      for (const map of this.perTab()) map.delete(id);
    }
  }

  // Whether anything of the tab is held.
  holds(tabId: string): boolean {
    return this.perTab().some((m) => m.has(tabId));
  }

  private perTab(): Map<string, unknown>[] {
    return [this.sessions, this.places, this.timers, this.running, this.generation];
  }

  private tabIdsHeld(): Set<string> {
    return new Set(this.perTab().flatMap((m) => [...m.keys()]));
  }
}
