// The navigation controller: every move of a tab to another folder goes through it.
//
// It sends the navigation commands through the streamed listing client, applies their snapshots to the
// app state mirror, and drops answers that arrive after a newer request for the same tab (request
// tokens) or after the controller was invalidated (the generation). It keeps the pending remote
// connections and the retry entries per tab that server tiles and tabs show.
//
// API for keyboard and mouse handlers (pane is "left" or "right"; all calls return promises that never
// reject: failures go to the host's `reportError`):
//   navigate(pane, tabId, location | "..", select?, onLanded?)   open a location in a tab
//   openPath(pane, tabId, location)                              the same without options
//   goUp(pane, tab)                  parent folder, selecting the folder just left
//   goHistory(pane, tab, forward, steps = 1), goBack(pane, tabId), goForward(pane, tabId)
//   openNewTab(pane, location, activate = true, select = [], onLanded?)
//   openInNewTab(pane, location)     a shown new tab; openInBackground(pane, location) keeps the shown tab
//   activatePane(pane), selectTab(pane, tabId)
//   retryTab(pane, tabId, tab?, select?, replaceOnly = false, onLanded?), cancelRetry(tab)
//   isRetrying(tabId), retries / subscribe(fn) for the retry entries
//   clearServerRetries(target), forgetTab(tabId), retainTabs(ids), holds(tabId), invalidate()
// `attachToStore(controller, store)` keeps the retries in step with the tabs of a BackendStore and
// `handOffOpener(controller)` is the store's `openFolder` hook for folders handed over by other launches.
import { isNotResponding, normalise, type Failure } from "../ipc/failure";
import * as core from "../ipc/commands.gen";
import { opId } from "../ipc/invoke";
import { isGvfs, PARENT } from "../ipc/paths";
import { changeDir, connectRemoteLocation, goHistory as goHistoryListing } from "../listing/listing";
import type { BackendStore, OpenFolder } from "../listing/backend";
import { allTabs, isTabRef, paneKey, shownTab } from "../state/merge";
import type { ActiveTab, AppState, PaneAnswer, PaneId, TabState } from "../state/types";
import type { Retry } from "../servers/connections";
import { refuseUnsafe, targetOf } from "../servers/targets";

type Landed = (tab: TabState) => void;

export interface NavigationHost {
  // The current mirror, and a replacement of it (used for the active pane and tab).
  app(): AppState | null;
  setApp(app: AppState): void;
  replaceTab(tab: TabState): void;
  replacePane(pane: PaneAnswer): void;
  // Merges the answer of set_active_tab into its pane.
  mergeActiveTab(pane: ActiveTab): void;
  reportError(error: unknown): void;
  // Selects the names in the tab as soon as its listing holds them.
  selectWhenAvailable(tabId: string, names: string[]): void;
  // The tab has its first snapshot after a navigation.
  landed(previous: TabState | null, tab: TabState, select?: string): void;
  // A remote folder was visited.
  recordVisit(location: string, fromNavigation: boolean): void;
  reloadSidebar(): void;
  // A connection to the server `target` was made (before the devices were read again).
  connected?(target: string): void;
  // A GVfs location stopped answering: offer to reconnect it instead of an error.
  offerReconnect(location: string): void;
  clearRename(): void;
  onRemoteFailure?(error: unknown, tabId: string, path: string): void;
}

type SelectRule = string | undefined | ((first: TabState) => string | undefined);

const isRemote = (location: string) => targetOf(location) !== null;

export class NavigationController {
  private readonly host: NavigationHost;
  private generation = 0;
  private nextToken = 0;
  private nextMarker = 0;
  private readonly tokens = new Map<string, number>();
  private readonly pending = new Map<string, string>();
  private readonly markers = new Map<PaneId, number>();
  private retryMap: ReadonlyMap<string, Retry> = new Map();
  private readonly listeners = new Set<() => void>();

  constructor(host: NavigationHost) {
    this.host = host;
  }

  // ---- retries ---------------------------------------------------------------------------------
  // A new map object after every change, so views can compare by identity.
  get retries(): ReadonlyMap<string, Retry> {
    return this.retryMap;
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getRetries = (): ReadonlyMap<string, Retry> => this.retryMap;

  isRetrying(tabId: string): boolean {
    return this.pending.has(tabId);
  }

  private editRetries(edit: (m: Map<string, Retry>) => boolean): void {
    const next = new Map(this.retryMap);
    if (!edit(next)) return;
    this.retryMap = next;
    for (const fn of this.listeners) fn();
  }

  private setRetry(tabId: string, retry: Retry): void {
    this.editRetries((m) => {
      m.set(tabId, retry);
      return true;
    });
  }

  private dropRetry(tabId: string): void {
    this.editRetries((m) => m.delete(tabId));
  }

  // ---- tokens ----------------------------------------------------------------------------------
  private take(tabId: string): number {
    this.nextToken += 1;
    this.tokens.set(tabId, this.nextToken);
    return this.nextToken;
  }

  private current(tabId: string, token: number, generation: number): boolean {
    return generation === this.generation && this.tokens.get(tabId) === token;
  }

  private findTab(tabId: string): TabState | null {
    const app = this.host.app();
    return (app && allTabs(app).find((t) => t.id === tabId)) ?? null;
  }

  // The handler of a navigation's snapshots. Snapshots of a stale request are dropped.
  private snapshots(previous: TabState | null, token: number, generation: number, rule: SelectRule, onLanded?: Landed) {
    let first = true;
    let pendingName: string | undefined;
    return (snap: TabState) => {
      if (!this.current(snap.id, token, generation)) return;
      this.host.replaceTab(snap);
      if (first) {
        first = false;
        const select = typeof rule === "function" ? rule(snap) : rule;
        onLanded?.(snap);
        this.host.landed(previous, snap, select);
        if (!snap.unavailable && isRemote(snap.current_path)) this.host.recordVisit(snap.current_path, true);
        if (select !== undefined && !snap.files.some((f) => f.name === select)) pendingName = select;
      } else if (pendingName !== undefined && snap.files.some((f) => f.name === pendingName)) {
        this.host.selectWhenAvailable(snap.id, [pendingName]);
        pendingName = undefined;
      }
    };
  }

  // ---- navigation ------------------------------------------------------------------------------
  async navigate(paneId: PaneId, tabId: string, destination: string, select?: string, onLanded?: Landed): Promise<void> {
    const token = this.take(tabId);
    const generation = this.generation;
    const previous = this.findTab(tabId);
    const refused = refuseUnsafe(destination);
    if (refused) {
      this.host.reportError(refused);
      return;
    }
    if (isRemote(destination)) {
      let pane: PaneAnswer;
      try {
        pane = await core.prepareRemoteLocation({ paneId, tabId, path: destination });
      } catch (error) {
        if (this.current(tabId, token, generation)) this.host.reportError(error);
        return;
      }
      if (!this.current(tabId, token, generation)) return;
      this.host.replacePane(pane);
      const answered = pane.tabs.find((t) => t.id === tabId);
      const prepared = answered ? (isTabRef(answered) ? this.findTab(tabId) : answered) : null;
      if (prepared) onLanded?.(prepared);
      await this.retryTab(paneId, tabId, prepared ?? undefined, select);
      return;
    }
    const handle = this.snapshots(previous, token, generation, select, onLanded);
    let final: TabState;
    try {
      final = await changeDir({ paneId, tabId, newPath: destination }, handle);
    } catch (error) {
      if (!this.current(tabId, token, generation)) return;
      const place = isGvfs(destination) ? destination : previous && isGvfs(previous.current_path) ? previous.current_path : null;
      if (place !== null && isNotResponding(error)) this.host.offerReconnect(place);
      else this.host.reportError(error);
      return;
    }
    if (!this.current(tabId, token, generation)) return;
    handle(final);
    if (isRemote(final.current_path)) this.host.reloadSidebar();
  }

  openPath(paneId: PaneId, tabId: string, location: string): Promise<void> {
    return this.navigate(paneId, tabId, location);
  }

  // Connects the tab's current remote location (a first connection or a retry). Resolves with the
  // connected tab, or null when it failed, was dropped or is unavailable.
  async retryTab(
    paneId: PaneId,
    tabId: string,
    tab?: TabState,
    select?: string,
    replaceOnly = false,
    onLanded?: Landed,
  ): Promise<TabState | null> {
    const given = tab !== undefined;
    const subject = tab ?? this.findTab(tabId);
    if (!subject || (!given && this.pending.has(tabId))) return null;
    const path = subject.current_path;
    const requestId = opId("connection");
    this.pending.set(tabId, requestId);
    this.setRetry(tabId, given ? { path, error: null, opening: true } : { path, error: null });
    const token = this.take(tabId);
    const generation = this.generation;
    let failure: Failure | null = null;
    let result: TabState | null = null;
    const handle = replaceOnly
      ? (snap: TabState) => {
          if (this.current(tabId, token, generation)) this.host.replaceTab(snap);
        }
      : this.snapshots(subject, token, generation, select, onLanded);
    try {
      const refused = refuseUnsafe(path);
      if (refused) throw refused;
      const final = isRemote(path)
        ? await connectRemoteLocation({ paneId, tabId, path, requestId }, handle)
        : await changeDir({ paneId, tabId, newPath: path }, handle);
      if (this.current(tabId, token, generation)) {
        handle(final);
        result = final.unavailable ? null : final;
        const target = targetOf(path);
        if (result && target !== null) this.host.connected?.(target);
      }
    } catch (error) {
      if (this.current(tabId, token, generation)) {
        failure = normalise(error);
        this.host.onRemoteFailure?.(error, tabId, path);
      }
    } finally {
      if (this.pending.get(tabId) === requestId) {
        this.pending.delete(tabId);
        this.dropRetry(tabId);
        if (failure && this.current(tabId, token, generation)) this.setRetry(tabId, { path, error: failure });
      }
      if (generation === this.generation) this.host.reloadSidebar();
    }
    return result;
  }

  async cancelRetry(tab: TabState): Promise<void> {
    const requestId = this.pending.get(tab.id);
    if (requestId === undefined) return;
    const token = this.take(tab.id);
    const generation = this.generation;
    const path = tab.current_path;
    try {
      const answer = await core.cancelNavigation({ tabId: tab.id, path, requestId });
      if (this.current(tab.id, token, generation)) {
        this.host.replaceTab(answer);
        this.setRetry(tab.id, { path, error: null, cancelled: true });
      }
    } catch (error) {
      if (generation === this.generation) this.host.reportError(error);
    } finally {
      if (this.pending.get(tab.id) === requestId) this.pending.delete(tab.id);
      this.host.reloadSidebar();
    }
  }

  async goHistory(paneId: PaneId, tab: TabState, forward: boolean, steps = 1): Promise<void> {
    const token = this.take(tab.id);
    const generation = this.generation;
    // Going up to an ancestor selects the folder the user came from.
    const rule = (first: TabState) =>
      tab.crumbs.length > first.crumbs.length ? tab.crumbs[first.crumbs.length]?.name : undefined;
    try {
      for (let step = 1; step < steps; step += 1) {
        await core.goHistory({ paneId, tabId: tab.id, forward });
        if (!this.current(tab.id, token, generation)) return;
      }
      const handle = this.snapshots(tab, token, generation, rule);
      const final = await goHistoryListing({ paneId, tabId: tab.id, forward }, handle);
      if (this.current(tab.id, token, generation)) handle(final);
    } catch (error) {
      if (this.current(tab.id, token, generation)) this.host.reportError(error);
    }
  }

  goBack(paneId: PaneId, tabId: string, steps = 1): Promise<void> {
    const tab = this.findTab(tabId);
    return tab && tab.back.length > 0 ? this.goHistory(paneId, tab, false, steps) : Promise.resolve();
  }

  goForward(paneId: PaneId, tabId: string, steps = 1): Promise<void> {
    const tab = this.findTab(tabId);
    return tab && tab.forward.length > 0 ? this.goHistory(paneId, tab, true, steps) : Promise.resolve();
  }

  async goUp(paneId: PaneId, tab: TabState): Promise<void> {
    if (tab.crumbs.length > 1) await this.navigate(paneId, tab.id, PARENT, tab.title);
  }

  // ---- panes and tabs --------------------------------------------------------------------------
  activatePane(paneId: PaneId): void {
    const app = this.host.app();
    if (!app || app.active_pane === paneId) return;
    this.host.setApp({ ...app, active_pane: paneId });
    core.setActivePane({ paneId }).catch(() => undefined);
  }

  async selectTab(paneId: PaneId, tabId: string): Promise<void> {
    this.activatePane(paneId);
    const app = this.host.app();
    if (app) {
      const key = paneKey(paneId);
      if (app[key].active_tab_id !== tabId) this.host.setApp({ ...app, [key]: { ...app[key], active_tab_id: tabId } });
    }
    this.nextMarker += 1;
    const marker = this.nextMarker;
    this.markers.set(paneId, marker);
    const generation = this.generation;
    this.host.clearRename();
    const latest = () => generation === this.generation && this.markers.get(paneId) === marker;
    try {
      const pane = await core.setActiveTab({ paneId, tabId });
      if (latest()) this.host.mergeActiveTab(pane);
    } catch (error) {
      if (latest()) this.host.reportError(error);
    }
  }

  async openNewTab(paneId: PaneId, location: string, activate = true, select: string[] = [], onLanded?: Landed): Promise<void> {
    const generation = this.generation;
    const refused = refuseUnsafe(location);
    if (refused) {
      this.host.reportError(refused);
      return;
    }
    const app = this.host.app();
    const previous = app ? shownTab(app[paneKey(paneId)]) : undefined;
    const remote = isRemote(location);
    let pane: PaneAnswer;
    try {
      pane = remote
        ? await core.prepareRemoteLocation({ paneId, tabId: null, path: location })
        : await core.newTab({ paneId, path: location });
    } catch (error) {
      if (generation === this.generation) this.host.reportError(error);
      return;
    }
    if (generation !== this.generation) return;
    const shown = shownTab(pane);
    if (!activate && previous && previous.id !== shown?.id) {
      try {
        const answer = await core.setActiveTab({ paneId, tabId: previous.id });
        if (answer.revision > pane.revision) pane = { ...pane, ...answer };
      } catch (error) {
        if (generation === this.generation) this.host.reportError(error);
      }
      if (generation !== this.generation) return;
      pane = { ...pane, active_tab_id: previous.id };
    }
    this.host.replacePane(pane);
    if (!activate && previous) {
      // The mirror may hold a newer pane that shows the new tab: the previous tab stays shown.
      const held = this.host.app();
      const key = paneKey(paneId);
      if (held && held[key].active_tab_id !== previous.id && held[key].tabs.some((t) => t.id === previous.id)) {
        this.host.setApp({ ...held, [key]: { ...held[key], active_tab_id: previous.id } });
      }
    }
    // (the new tab is written whole; a reference is to a tab the mirror now holds)
    const created = shown && (isTabRef(shown) ? this.findTab(shown.id) : shown);
    if (!created) return;
    onLanded?.(created);
    if (select.length > 0) this.host.selectWhenAvailable(created.id, select);
    if (remote) await this.retryTab(paneId, created.id, created);
  }

  openInNewTab(paneId: PaneId, location: string): Promise<void> {
    return this.openNewTab(paneId, location, true);
  }

  openInBackground(paneId: PaneId, location: string): Promise<void> {
    return this.openNewTab(paneId, location, false);
  }

  // ---- housekeeping ----------------------------------------------------------------------------
  clearServerRetries(target: string): void {
    this.editRetries((m) => {
      let changed = false;
      for (const [id, retry] of m) {
        if (targetOf(retry.path) === target) changed = m.delete(id) || changed;
      }
      return changed;
    });
  }

  forgetTab(tabId: string): void {
    this.tokens.delete(tabId);
    this.pending.delete(tabId);
    this.dropRetry(tabId);
  }

  retainTabs(ids: ReadonlySet<string>): void {
    for (const id of [...this.tokens.keys()]) if (!ids.has(id)) this.tokens.delete(id);
    for (const id of [...this.pending.keys()]) if (!ids.has(id)) this.pending.delete(id);
    this.editRetries((m) => {
      let changed = false;
      for (const id of [...m.keys()]) if (!ids.has(id)) changed = m.delete(id) || changed;
      return changed;
    });
  }

  holds(tabId: string): boolean {
    return this.tokens.has(tabId) || this.pending.has(tabId) || this.retryMap.has(tabId);
  }

  invalidate(): void {
    this.generation += 1;
    this.tokens.clear();
    this.pending.clear();
    this.markers.clear();
  }
}

// The store's hook for folders handed over by other launches: a shown new tab in the active pane
// ("left" when there is none), with the folder's names selected as they appear.
export function handOffOpener(controller: NavigationController) {
  return (folder: OpenFolder, store: BackendStore): void => {
    const paneId: PaneId = store.app?.active_pane ?? "left";
    void controller.openNewTab(paneId, folder.path, true, folder.select ?? []);
  };
}

// Drops the retries of tabs that no longer exist whenever the set of tab ids changes. The returned
// function detaches and invalidates the controller.
export function attachToStore(controller: NavigationController, store: BackendStore): () => void {
  let key = "";
  const check = () => {
    const app = store.app;
    if (!app) return;
    const ids = allTabs(app).map((t) => t.id);
    const next = ids.join("\n");
    if (next === key) return;
    key = next;
    controller.retainTabs(new Set(ids));
  };
  const unsubscribe = store.subscribe(check);
  check();
  return () => {
    unsubscribe();
    controller.invalidate();
  };
}

// A host whose mirror and sidebar are those of a BackendStore; the window supplies the rest.
export function storeHost(
  store: BackendStore,
  rest: Omit<NavigationHost, "app" | "setApp" | "replaceTab" | "replacePane" | "mergeActiveTab" | "reloadSidebar">,
): NavigationHost {
  return {
    ...rest,
    app: () => store.app,
    setApp: (app) => store.setApp(app),
    replaceTab: (tab) => store.replaceTab(tab),
    replacePane: (pane) => store.replacePane(pane),
    mergeActiveTab: (pane) => store.mergeActiveTab(pane),
    reloadSidebar: () => void store.loadSidebar(),
  };
}
