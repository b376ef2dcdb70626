// The window's search operations over the tabs' sessions: opening a search, setting its text and
// options, searching again, stopping, saving and running saved searches, building a snapshot index.
import { reportError } from "../failures";
import { notify } from "../failures";
import * as gen from "../ipc/commands.gen";
import { saveLibraryItem, searchStream } from "../ipc/commands";
import { opId } from "../ipc/invoke";
import { prompt } from "../menus/store";
import type { PaneId, TabState } from "../state/types";
import { defaultQuery, isLocal, type Query, type Target } from "./model";
import { newSession, SearchSessions, type Session } from "./sessions";

interface SearchPrefs {
  searchSubfolders: boolean;
  searchHostTools: boolean;
}

export class WindowSearch {
  readonly sessions: SearchSessions;
  // How to focus the search field of each tab whose search shows.
  private readonly fields = new Map<string, () => void>();

  constructor(
    private readonly prefs: () => SearchPrefs,
    private readonly setSubfolders: (on: boolean) => void,
  ) {
    this.sessions = new SearchSessions({
      searchStream: (paneId, tabId, query, op, fresh, onUpdate) =>
        searchStream({ paneId, tabId, query, opId: op, fresh }, onUpdate),
      stopSearch: (tabId) => gen.stopSearch({ tabId }),
      cancelOperation: (op) => gen.cancelOperation({ opId: op }),
      opId,
    });
  }

  // Sets the query of a tab's search (none closes it), with option changes, a target and the fresh flag.
  setQuery(side: PaneId, tab: TabState, text: string | null, change: Partial<Query> = {}, target?: Target, fresh = false) {
    if (text === null) {
      this.sessions.close(tab.id);
      return;
    }
    const held = this.sessions.of(tab);
    const t = target ?? held?.target ?? "names";
    const base = held && !held.collection ? held.options : { ...defaultQuery(), recursive: this.prefs().searchSubfolders };
    const options: Query = { ...base, ...change };
    // Switching an existing search to the other target clears its name text.
    if (held && held.target !== t && !("text" in change)) options.text = "";
    if (t === "names") {
      options.text = text;
      options.content = null;
    } else {
      options.content = text === "" ? null : text;
    }
    if (change.recursive !== undefined && change.recursive !== this.prefs().searchSubfolders)
      this.setSubfolders(change.recursive);
    const changed = Object.keys(change).length > 0;
    const typed = t === "names" ? text.trim() !== "" : text !== "";
    const busy = !isLocal(t, options) && (typed || fresh || changed);
    const session: Session = { ...newSession(t, options, text), busy };
    this.sessions.start({
      paneId: side,
      tabId: tab.id,
      location: tab.current_path,
      search: session,
      hostTools: this.prefs().searchHostTools,
      fresh,
    });
  }

  // Opens the search of a tab with a target; switching target keeps the text except a name text. The
  // search field takes the focus on the next tick, also when the search was open already.
  open(side: PaneId, tab: TabState, target: Target) {
    setTimeout(() => this.fields.get(tab.id)?.(), 0);
    const held = this.sessions.of(tab);
    if (held && held.target === target) return;
    const text = held ? (held.target === "names" ? "" : held.query) : "";
    this.setQuery(side, tab, text, {}, target);
  }

  // The search field of a tab, while it shows: `focus` gives it the focus. Returns its removal.
  showField(tabId: string, focus: () => void): () => void {
    this.fields.set(tabId, focus);
    return () => {
      if (this.fields.get(tabId) === focus) this.fields.delete(tabId);
    };
  }

  again(side: PaneId, tab: TabState) {
    const s = this.sessions.of(tab);
    if (s) this.setQuery(side, tab, s.query, {}, s.target, true);
  }

  runSaved(side: PaneId, tab: TabState, q: Query) {
    this.sessions.close(tab.id);
    if (q.content) this.setQuery(side, tab, q.content, { ...q }, "contents", true);
    else this.setQuery(side, tab, q.text, { ...q }, "names", true);
  }

  async save(side: PaneId, tab: TabState) {
    const s = this.sessions.of(tab);
    if (!s) return;
    const name = await prompt({ title: "Save search", label: "Search name", initial: s.query, confirmLabel: "Save" });
    if (name === null) return;
    try {
      await saveLibraryItem("query", name, side, tab.id, [], s.options, false);
    } catch (e) {
      reportError(e);
    }
  }

  async loadLibrary(): Promise<Record<string, Query>> {
    return (await gen.loadLibrary()).queries;
  }

  async buildIndex(side: PaneId, tab: TabState) {
    const s = this.sessions.of(tab);
    try {
      const n = await gen.buildSearchIndex({
        paneId: side,
        tabId: tab.id,
        root: s?.options.root ?? null,
        opId: opId("index"),
      });
      notify({ color: "gray", title: `Indexed ${n.toLocaleString()} entries`, body: null, autoCloseMs: 4000 });
      if (s) this.setQuery(side, tab, s.query, { engine: "index" }, s.target, true);
    } catch (e) {
      reportError(e);
    }
  }
}
