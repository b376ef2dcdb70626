// The terminals of the window's tabs: per tab its list of terminals, the active one and what its
// bottom panel shows; per terminal the state its view reports (title, unread output, ended, folder);
// and the sessions that run, for the check before programs are ended. Changes go to subscribers.

export type PanelView = "terminal" | "preview" | "info";

export interface TerminalRecord {
  // "<tab id>:terminal:<n>"
  id: string;
  name: string;
  // The location it started in.
  path: string;
  named?: boolean;
  restored?: boolean;
}

export interface TabTerminals {
  terminals: TerminalRecord[];
  activeTerminalId: string | null;
  terminalNumber: number;
  shown: PanelView | null;
  last: PanelView;
}

export interface ViewState {
  title: string;
  unread: boolean;
  exited: boolean;
  folder: string;
  // Counts the requests to open the terminal's find bar.
  find: number;
}

// What a running session is, for the running-programs check.
interface LiveSession {
  tabId: string;
  sessionId: number;
  remote: boolean;
}

interface FocusRequest {
  tabId: string;
  terminalId: string | null;
  id: number;
}

// The saved form of one tab's terminals (save_session, take_restored_terminals).
export interface SavedTerminals {
  terminals: { name: string; named: boolean; folder: string; scrollback?: string }[];
  active: number;
  shown: boolean;
  next_number: number;
}

export interface Snapshot {
  tabs: ReadonlyMap<string, TabTerminals>;
  views: ReadonlyMap<string, ViewState>;
  focus: FocusRequest | null;
}

const EMPTY_TAB: TabTerminals = { terminals: [], activeTerminalId: null, terminalNumber: 0, shown: null, last: "terminal" };

export class TerminalsStore {
  private state: Snapshot = { tabs: new Map(), views: new Map(), focus: null };
  private listeners = new Set<() => void>();
  private focusCounter = 0;
  readonly live = new Map<string, LiveSession>();
  // Scroll-back saved by the last session, by terminal id, each taken once.
  readonly restoredScrollback = new Map<string, string>();
  // False until the lists of the last session were taken: no snapshot is saved before.
  ready = false;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  getSnapshot = (): Snapshot => this.state;

  tab(tabId: string): TabTerminals {
    return this.state.tabs.get(tabId) ?? EMPTY_TAB;
  }
  view(terminalId: string): ViewState | undefined {
    return this.state.views.get(terminalId);
  }

  private set(next: Partial<Snapshot>): void {
    this.state = { ...this.state, ...next };
    for (const l of this.listeners) l();
  }
  private setTab(tabId: string, t: TabTerminals, focus?: string | null): void {
    const tabs = new Map(this.state.tabs);
    tabs.set(tabId, t);
    const next: Partial<Snapshot> = { tabs };
    if (focus !== undefined) {
      this.focusCounter += 1;
      next.focus = { tabId, terminalId: focus, id: this.focusCounter };
    }
    this.set(next);
  }

  // Shows the tab's terminal, making one at `path` when it has none; `add` always makes a new one.
  open(tabId: string, path: string, add = false): string {
    const t = this.tab(tabId);
    if (!add && t.terminals.length > 0) {
      this.setTab(tabId, { ...t, shown: "terminal", last: "terminal" }, t.activeTerminalId);
      return t.activeTerminalId ?? t.terminals[0].id;
    }
    const number = t.terminalNumber + 1;
    const record: TerminalRecord = { id: `${tabId}:terminal:${number}`, name: `Terminal ${number}`, path };
    this.setTab(
      tabId,
      {
        ...t,
        terminals: [...t.terminals, record],
        activeTerminalId: record.id,
        terminalNumber: number,
        shown: "terminal",
        last: "terminal",
      },
      record.id,
    );
    return record.id;
  }

  select(tabId: string, terminalId: string, focus: boolean): void {
    const t = this.tab(tabId);
    if (!t.terminals.some((r) => r.id === terminalId)) return;
    this.setTab(tabId, { ...t, activeTerminalId: terminalId }, focus ? terminalId : undefined);
  }

  rename(tabId: string, terminalId: string, name: string): void {
    const t = this.tab(tabId);
    const trimmed = name.trim();
    const r = t.terminals.find((x) => x.id === terminalId);
    if (!r || trimmed === "" || trimmed === r.name) return;
    this.setTab(tabId, {
      ...t,
      terminals: t.terminals.map((x) => (x.id === terminalId ? { ...x, name: trimmed, named: true } : x)),
    });
  }

  // Moves a terminal to `index` of its tab's list (clamped); the same place changes nothing.
  move(tabId: string, terminalId: string, index: number): void {
    const t = this.tab(tabId);
    const from = t.terminals.findIndex((r) => r.id === terminalId);
    if (from < 0) return;
    const to = Math.max(0, Math.min(t.terminals.length - 1, Math.trunc(index)));
    if (to === from) return;
    const terminals = t.terminals.filter((r) => r.id !== terminalId);
    terminals.splice(to, 0, t.terminals[from]);
    this.setTab(tabId, { ...t, terminals });
  }

  // Cycles the active terminal by `step`, wrapping.
  cycle(tabId: string, step: number, focus: boolean): void {
    const t = this.tab(tabId);
    if (t.terminals.length < 2) return;
    const at = Math.max(
      0,
      t.terminals.findIndex((r) => r.id === t.activeTerminalId),
    );
    const next = t.terminals[(at + step + t.terminals.length) % t.terminals.length];
    this.setTab(tabId, { ...t, activeTerminalId: next.id, shown: "terminal", last: "terminal" }, focus ? next.id : undefined);
  }

  close(tabId: string, terminalId: string): void {
    const t = this.tab(tabId);
    const at = t.terminals.findIndex((r) => r.id === terminalId);
    if (at < 0) return;
    const terminals = t.terminals.filter((r) => r.id !== terminalId);
    let active = t.activeTerminalId;
    if (active === terminalId) active = (terminals[at] ?? terminals[terminals.length - 1])?.id ?? null;
    const shown = terminals.length === 0 && t.shown === "terminal" ? null : t.shown;
    const views = new Map(this.state.views);
    views.delete(terminalId);
    this.restoredScrollback.delete(terminalId);
    this.state = { ...this.state, views };
    this.setTab(tabId, { ...t, terminals, activeTerminalId: active, shown }, active);
  }

  // Shows a view in the panel; showing the one shown hides the panel when toggling.
  show(tabId: string, view: PanelView, toggle: boolean): void {
    const t = this.tab(tabId);
    if (toggle && t.shown === view) this.setTab(tabId, { ...t, shown: null });
    else this.setTab(tabId, { ...t, shown: view, last: view }, view === "terminal" ? t.activeTerminalId : undefined);
  }

  hide(tabId: string): void {
    const t = this.tab(tabId);
    if (t.shown !== null) this.setTab(tabId, { ...t, shown: null });
  }

  // The preview leaves the bottom panels: every tab that shows it shows nothing.
  clearPreviews(): void {
    let changed = false;
    const tabs = new Map(this.state.tabs);
    for (const [id, t] of tabs) {
      if (t.shown !== "preview" && t.last !== "preview") continue;
      tabs.set(id, { ...t, shown: t.shown === "preview" ? null : t.shown, last: t.last === "preview" ? "info" : t.last });
      changed = true;
    }
    if (changed) this.set({ tabs });
  }

  // Drops the state of tabs that no longer exist; answers the terminal ids that went with them.
  retain(live: ReadonlySet<string>): string[] {
    const gone: string[] = [];
    const tabs = new Map<string, TabTerminals>();
    for (const [id, t] of this.state.tabs) {
      if (live.has(id)) tabs.set(id, t);
      else gone.push(...t.terminals.map((r) => r.id));
    }
    if (gone.length === 0 && tabs.size === this.state.tabs.size) return [];
    const views = new Map(this.state.views);
    for (const id of gone) {
      views.delete(id);
      this.restoredScrollback.delete(id);
    }
    this.set({ tabs, views });
    return gone;
  }

  // Brings back saved terminal lists for tabs that have none yet.
  restore(saved: ReadonlyMap<string, SavedTerminals>): void {
    const tabs = new Map(this.state.tabs);
    let changed = false;
    for (const [tabId, s] of saved) {
      const t = tabs.get(tabId) ?? EMPTY_TAB;
      if (t.terminals.length > 0 || s.terminals.length === 0) continue;
      const terminals = s.terminals.map((x, i) => {
        const id = `${tabId}:terminal:${i + 1}`;
        if (x.scrollback) this.restoredScrollback.set(id, x.scrollback);
        return { id, name: x.name, path: x.folder, named: x.named, restored: true };
      });
      const active = terminals[Math.min(Math.max(0, s.active), terminals.length - 1)].id;
      tabs.set(tabId, {
        terminals,
        activeTerminalId: active,
        terminalNumber: Math.max(s.next_number, terminals.length),
        shown: s.shown ? "terminal" : t.shown,
        last: s.shown ? "terminal" : t.last,
      });
      changed = true;
    }
    if (changed) this.set({ tabs });
  }

  updateView(terminalId: string, patch: Partial<ViewState>): void {
    const old = this.state.views.get(terminalId) ?? { title: "", unread: false, exited: false, folder: "", find: 0 };
    const next = { ...old, ...patch };
    const same =
      old.title === next.title &&
      old.unread === next.unread &&
      old.exited === next.exited &&
      old.folder === next.folder &&
      old.find === next.find;
    if (same && this.state.views.has(terminalId)) return;
    const views = new Map(this.state.views);
    views.set(terminalId, next);
    this.set({ views });
  }

  // Asks the terminal's view to open its find bar.
  requestFind(terminalId: string): void {
    this.updateView(terminalId, { find: (this.state.views.get(terminalId)?.find ?? 0) + 1 });
  }

  // The saved form of every tab with terminals; `output` gives a terminal's screen text when asked.
  snapshot(output?: (terminalId: string) => string | null): Record<string, SavedTerminals> {
    const out: Record<string, SavedTerminals> = {};
    for (const [tabId, t] of this.state.tabs) {
      if (t.terminals.length === 0) continue;
      out[tabId] = {
        terminals: t.terminals.map((r) => {
          const saved: SavedTerminals["terminals"][number] = {
            name: r.name,
            named: !!r.named,
            folder: this.state.views.get(r.id)?.folder || r.path,
          };
          if (output) {
            const text = output(r.id) ?? this.restoredScrollback.get(r.id) ?? null;
            if (text) saved.scrollback = text;
          }
          return saved;
        }),
        active: Math.max(
          0,
          t.terminals.findIndex((r) => r.id === t.activeTerminalId),
        ),
        shown: t.shown === "terminal",
        next_number: t.terminalNumber || t.terminals.length,
      };
    }
    return out;
  }

  // Whether any of these tabs may end programs when closed: an SSH session, or a busy local one.
  async mayEndPrograms(tabIds: readonly string[], busy: (sessionId: number) => Promise<boolean>): Promise<boolean> {
    const ids = new Set(tabIds);
    const sessions = [...this.live.values()].filter((s) => ids.has(s.tabId));
    if (sessions.some((s) => s.remote)) return true;
    const answers = await Promise.all(sessions.map((s) => busy(s.sessionId)));
    return answers.some(Boolean);
  }
}
