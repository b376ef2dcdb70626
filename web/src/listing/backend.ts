// The page's mirror of the core's app state, merged by revision, and the work that keeps it current:
// the first state, pending and unfitting listings, the sidebar, tag labels, the saved session and the
// core's global events.
import * as core from "../ipc/commands.gen";
import type { OpenFolder } from "../ipc/commands.gen";
import { unlisten, type Subscription } from "../ipc/invoke";
import { browserFrames, setFrames, loadTab, type Frames } from "./listing";
import {
  allTabs,
  applyUpdate,
  isAppUpdate,
  mergeActiveTab,
  mergeClipboard,
  mergeState,
  paneKey,
  replacePane,
  replaceTabs,
  resolvePane,
  shownTab,
  visibleTabs,
} from "../state/merge";
import type { ActiveTab, AppState, AppUpdate, ClipboardChange, PaneAnswer, PaneId, PaneState, TabState } from "../state/types";
import { isLocal } from "../ipc/location";

export const FS_CHANGED_MS = 120;
const SESSION_SAVE_MS = 300;
const SIDEBAR_POLL_MS = 10_000;

export type { OpenFolder } from "../ipc/commands.gen";

export interface BackendSnapshot {
  app: AppState | null;
  fatal: string | null;
  side: unknown;
  templates: unknown;
  tagLabels: Record<string, string[]>;
  // Folders other launches handed to this window, newest last.
  handedOver: OpenFolder[];
}

interface BackendHooks {
  // Whether the window shows both panes.
  twoPanes(): boolean;
  // The terminal lists by tab id that the saved session keeps.
  terminals(): unknown;
  // Reports a failure the user should see.
  onError(error: unknown): void;
  // Opens a handed-over folder in a new tab of the active pane; the default asks the core for the tab.
  openFolder?(folder: OpenFolder, store: BackendStore): void;
}

export class BackendStore {
  private snapshot: BackendSnapshot = { app: null, fatal: null, side: null, templates: null, tagLabels: {}, handedOver: [] };
  private readonly subscribers = new Set<() => void>();
  private readonly hooks: BackendHooks;
  private frames: Frames;

  private initRequest: Promise<void> | null = null;
  private waiting: ReadonlySet<string> = new Set();
  private readonly loadingTabs = new Set<string>();
  private pendingFrame: number | null = null;

  private sidebarRun: Promise<void> | null = null;
  private sidebarAgain = false;
  private sideJson = "null";
  private templatesJson = "null";

  private tagKey = "";
  private tagRequest = 0;
  private sessionKey = "";
  private sessionTimer: ReturnType<typeof setTimeout> | null = null;

  private readonly pendingDirs = new Set<string>();
  private dirsTimer: ReturnType<typeof setTimeout> | null = null;

  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private subscriptions: Subscription[] = [];
  private readonly onFocus = () => void this.loadSidebar();

  constructor(hooks: BackendHooks, frames: Frames = browserFrames) {
    this.hooks = hooks;
    this.frames = frames;
    setFrames(frames);
  }

  // ---- the external-store interface ------------------------------------------------------------
  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };
  getSnapshot = (): BackendSnapshot => this.snapshot;

  get app(): AppState | null {
    return this.snapshot.app;
  }

  private set(patch: Partial<BackendSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    for (const fn of this.subscribers) fn();
  }

  // ---- start and stop --------------------------------------------------------------------------
  start(): void {
    void this.init();
    void this.loadSidebar();
    this.pollTimer = setInterval(() => void this.loadSidebar(), SIDEBAR_POLL_MS);
    globalThis.addEventListener?.("focus", this.onFocus);
    this.subscriptions.push(core.onFsChanged((dirs) => this.fsChanged(dirs)));
    const open = core.onOpenFolder((folder) => this.openFolder(folder));
    this.subscriptions.push(open);
    // Folders handed over before the page listened wait in the core's inbox.
    void open
      .then(() => core.takeOpenedFolders())
      .then((folders) => folders.forEach((f) => this.openFolder(f)))
      .catch(() => undefined);
  }

  stop(): void {
    if (this.pollTimer) clearInterval(this.pollTimer);
    this.pollTimer = null;
    globalThis.removeEventListener?.("focus", this.onFocus);
    for (const s of this.subscriptions) void unlisten(s);
    this.subscriptions = [];
    if (this.dirsTimer) clearTimeout(this.dirsTimer);
    if (this.sessionTimer) clearTimeout(this.sessionTimer);
    if (this.pendingFrame !== null) this.frames.cancel(this.pendingFrame);
  }

  // The first state; later calls reuse the same request.
  init(): Promise<void> {
    this.initRequest ??= core.initState().then(
      (state) => this.applySnapshot(state),
      (error) => this.set({ fatal: String(error instanceof Error ? error.message : error) }),
    );
    return this.initRequest;
  }

  // ---- merging ---------------------------------------------------------------------------------
  // Replaces the mirror without merging (a workspace switch).
  setApp(app: AppState | null): void {
    this.changed(app);
  }

  applySnapshot(piece: AppState | AppUpdate): void {
    const held = this.snapshot.app;
    if (isAppUpdate(piece)) {
      if (!held) return;
      const { app, waiting } = applyUpdate(held, piece, this.waiting);
      this.waiting = waiting;
      this.changed(app);
    } else {
      this.changed(mergeState(held, piece));
    }
  }

  replaceTab(tab: TabState): void {
    if (this.snapshot.app) this.changed(replaceTabs(this.snapshot.app, [tab]));
  }

  // A pane answered by a tab command: the tabs it writes by reference are the held ones, and any the
  // mirror lacks at that revision come whole afterwards.
  replacePane(answer: PaneAnswer): void {
    const app = this.snapshot.app;
    if (!app) return;
    const { pane, stale } = resolvePane(app, answer);
    if (stale.length > 0) this.waiting = new Set([...this.waiting, ...stale]);
    this.changed(replacePane(app, pane));
  }

  mergeActiveTab(pane: ActiveTab): void {
    if (this.snapshot.app) this.changed(mergeActiveTab(this.snapshot.app, pane));
  }

  mergeClipboard(change: ClipboardChange): void {
    if (this.snapshot.app) this.changed(mergeClipboard(this.snapshot.app, change));
  }

  // Labels that come back the same (a folder opened again, a folder without tags) leave the snapshot
  // alone: a new snapshot draws the window again, on a folder's first frame at that.
  setTagLabels(labels: Record<string, string[]>): void {
    if (sameLabels(this.snapshot.tagLabels, labels)) return;
    this.set({ tagLabels: labels });
  }

  private changed(app: AppState | null): void {
    if (app === this.snapshot.app && this.waiting.size === 0) return;
    if (app !== this.snapshot.app) this.set({ app });
    if (!app) return;
    this.fetchWaiting();
    this.schedulePendingListings();
    this.refreshTagLabels(app);
    this.scheduleSessionSave(app);
  }

  // Tabs whose deltas did not fit, or that a pane answer referred to at a revision the mirror lacks,
  // come back whole.
  private fetchWaiting(): void {
    if (this.waiting.size === 0) return;
    const ids = [...this.waiting];
    this.waiting = new Set();
    for (const tabId of ids) {
      core.tabListing({ tabId }).then(
        (tab) => this.replaceTab(tab),
        () => undefined,
      );
    }
  }

  // In the next frame, visible tabs that wait for their listing are listed (also called when the
  // second pane comes into sight).
  schedulePendingListings(): void {
    if (this.pendingFrame !== null) return;
    this.pendingFrame = this.frames.request(() => {
      this.pendingFrame = null;
      const app = this.snapshot.app;
      if (!app) return;
      for (const tab of visibleTabs(app, this.hooks.twoPanes())) {
        if (tab.needs_listing && !this.loadingTabs.has(tab.id)) void this.listPending(tab.id);
      }
    });
  }

  private async listPending(tabId: string): Promise<void> {
    this.loadingTabs.add(tabId);
    try {
      const tab = await loadTab({ tabId }, (snap) => this.replaceTab(snap));
      this.replaceTab(tab);
      // A remote location may have connected a server: the sidebar shows it.
      if (!isLocal(tab.current_path) && tab.current_path.includes("://") && !tab.unavailable) {
        void this.loadSidebar();
      }
    } catch (error) {
      const app = this.snapshot.app;
      if (app && allTabs(app).some((t) => t.id === tabId)) this.hooks.onError(error);
    } finally {
      this.loadingTabs.delete(tabId);
    }
  }

  private refreshTagLabels(app: AppState): void {
    const shown = (["left", "right"] as PaneId[])
      .map((side) => shownTab(app[paneKey(side)])?.current_path)
      .filter((p): p is string => p !== undefined);
    const key = JSON.stringify(shown);
    if (key === this.tagKey) return;
    this.tagKey = key;
    const request = ++this.tagRequest;
    const local = [...new Set(shown.filter((p) => isLocal(p)))];
    void Promise.all(local.map((path) => core.loadTags({ path }).catch(() => ({})))).then((maps) => {
      if (request === this.tagRequest) this.setTagLabels(Object.assign({}, ...maps));
    });
  }

  private scheduleSessionSave(app: AppState): void {
    const pane = (p: PaneState) => ({
      active: p.active_tab_id,
      tabs: p.tabs.map((t) => [t.id, t.current_path, t.back, t.forward]),
    });
    const key = JSON.stringify([app.active_pane, pane(app.left_pane), pane(app.right_pane)]);
    if (key === this.sessionKey) return;
    const first = this.sessionKey === "";
    this.sessionKey = key;
    if (first) return;
    if (this.sessionTimer) clearTimeout(this.sessionTimer);
    this.sessionTimer = setTimeout(() => {
      this.sessionTimer = null;
      core
        .saveSession({ terminals: this.hooks.terminals() as Record<string, unknown> | null })
        .catch((e) => this.hooks.onError(e));
    }, SESSION_SAVE_MS);
  }

  // ---- sidebar ---------------------------------------------------------------------------------
  // One load at a time; requests during a load cause exactly one more load after it.
  loadSidebar(): Promise<void> {
    if (this.sidebarRun) {
      this.sidebarAgain = true;
      return this.sidebarRun;
    }
    const run = async () => {
      do {
        this.sidebarAgain = false;
        const [side, templates] = await Promise.all([
          core.sidebar().catch(() => undefined),
          core.templates().catch(() => undefined),
        ]);
        const patch: Partial<BackendSnapshot> = {};
        if (side !== undefined && JSON.stringify(side) !== this.sideJson) {
          this.sideJson = JSON.stringify(side);
          patch.side = side;
        }
        if (templates !== undefined && JSON.stringify(templates) !== this.templatesJson) {
          this.templatesJson = JSON.stringify(templates);
          patch.templates = templates;
        }
        if (Object.keys(patch).length > 0) this.set(patch);
      } while (this.sidebarAgain);
    };
    this.sidebarRun = run().finally(() => {
      this.sidebarRun = null;
    });
    return this.sidebarRun;
  }

  // ---- events ----------------------------------------------------------------------------------
  // Changed folders that some tab shows are refreshed together, 120 ms after the last change; a folder
  // whose tab is still loading waits.
  fsChanged(dirs: string[]): void {
    const app = this.snapshot.app;
    if (!app) return;
    const shown = new Set(allTabs(app).map((t) => t.current_path));
    let added = false;
    for (const dir of dirs) {
      if (shown.has(dir)) {
        this.pendingDirs.add(dir);
        added = true;
      }
    }
    if (added) this.armDirsTimer();
  }

  private armDirsTimer(): void {
    if (this.dirsTimer) clearTimeout(this.dirsTimer);
    this.dirsTimer = setTimeout(() => this.flushDirs(), FS_CHANGED_MS);
  }

  private flushDirs(): void {
    this.dirsTimer = null;
    const app = this.snapshot.app;
    const tabs = app ? allTabs(app) : [];
    const ready: string[] = [];
    for (const dir of [...this.pendingDirs]) {
      const showing = tabs.filter((t) => t.current_path === dir);
      if (showing.length === 0) {
        this.pendingDirs.delete(dir);
      } else if (!showing.some((t) => t.loading)) {
        this.pendingDirs.delete(dir);
        ready.push(dir);
      }
    }
    if (ready.length > 0) {
      core.refreshDirs({ dirs: ready }).then(
        (update) => this.applySnapshot(update),
        () => undefined,
      );
    }
    if (this.pendingDirs.size > 0) this.armDirsTimer();
  }

  openFolder(folder: OpenFolder): void {
    this.set({ handedOver: [...this.snapshot.handedOver, folder] });
    if (this.hooks.openFolder) {
      this.hooks.openFolder(folder, this);
      return;
    }
    const paneId: PaneId = this.snapshot.app?.active_pane ?? "left";
    core.newTab({ paneId, path: folder.path }).then(
      (pane) => this.replacePane(pane),
      (error) => this.hooks.onError(error),
    );
  }
}

function sameLabels(a: Record<string, string[]>, b: Record<string, string[]>): boolean {
  const keys = Object.keys(b);
  if (Object.keys(a).length !== keys.length) return false;
  return keys.every((k) => {
    const x = a[k];
    const y = b[k];
    return x !== undefined && x.length === y.length && x.every((v, i) => v === y[i]);
  });
}
