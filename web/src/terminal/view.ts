// The view of one terminal: an xterm.js terminal kept alive while its tab's panel shows something else,
// and the session in the core behind it (start, typed input in order, output drawn and acknowledged,
// size, title, the shell's folder, restart with Enter, the text restored from the last session).
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon, type ISearchOptions } from "@xterm/addon-search";
import { SerializeAddon } from "@xterm/addon-serialize";
import { WebglAddon } from "@xterm/addon-webgl";
import { Terminal, type ILink } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";

import * as core from "../ipc/commands.gen";
import { Channel } from "../ipc/invoke";
import { parseColour, terminalColours, type FindColours } from "./colours";
import { pageHasWebgl2, TerminalRenderer } from "./gpu";
import { findPaths, resolvePath } from "./paths";
import { pendingCommands } from "./pending";
import type { TerminalRecord, TerminalsStore } from "./store";
import { views, type TerminalView, type ViewHooks } from "./views";
import { bytesOfText, parseFolderReport, reportMatches, sshHost, textOfBinary } from "./words";

// How long output must be quiet before the core is asked for the shell's folder.
const FOLDER_QUIET_MS = 150;
const TITLE_LIMIT = 120;
// Lines of one wrapped group looked at for links, and how long their answers are kept.
const LINK_LINES = 12;
const LINK_MEMORY_MS = 3000;
const DIM = "\x1b[2m";
const PLAIN = "\x1b[0m";

function failureMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// Session ids count up for the whole page; every start takes a new one.
let sessionCounter = 0;

interface Session {
  id: number;
  channel: Channel<core.TerminalOutput>;
}

class SessionView implements TerminalView {
  readonly host: HTMLDivElement;
  private term: Terminal | null = null;
  private fit: FitAddon | null = null;
  private serializer: SerializeAddon | null = null;
  private search: SearchAddon | null = null;
  private renderer: TerminalRenderer | null = null;
  private findColours: FindColours | null = null;
  // The last focus request this view answered.
  private focusRequest: number | null = null;
  private resultsListener: ((index: number, count: number) => void) | null = null;
  private session: Session | null = null;
  private queue = "";
  private writing = false;
  private shown = false;
  private folder = "";
  private reportedHost: string | null = null;
  private askFolder = false;
  private folderTimer: ReturnType<typeof setTimeout> | null = null;
  private observer: ResizeObserver | null = null;
  private disposed = false;
  private linkMemory = new Map<string, { at: number; links: ILink[] }>();

  constructor(
    private readonly store: TerminalsStore,
    readonly tabId: string,
    readonly record: TerminalRecord,
    private readonly hooks: ViewHooks,
  ) {
    this.host = document.createElement("div");
    this.host.className = "bottom-panel__host";
    this.host.dataset.terminal = record.id;
  }

  get sessionId(): number | null {
    return this.session?.id ?? null;
  }
  get remote(): boolean {
    return this.record.path.startsWith("ssh://");
  }

  attach(slot: HTMLElement): void {
    slot.appendChild(this.host);
    this.shown = true;
    this.store.updateView(this.record.id, { unread: false });
    if (!this.term) this.create();
    else this.applyColours();
    requestAnimationFrame(() => this.refit());
  }

  // Focuses the terminal for a focus request it has not answered yet; false for one already answered.
  answerFocus(request: number): boolean {
    if (this.focusRequest === request) return false;
    this.focusRequest = request;
    this.focus();
    return true;
  }

  detach(): void {
    this.shown = false;
    this.host.remove();
  }

  focus(): void {
    this.term?.focus();
  }

  // Types text into the running session; false when none runs.
  type(text: string): boolean {
    if (!this.session) return false;
    this.enqueue(text);
    return true;
  }

  // The screen and up to 1000 lines of scroll-back, for saving with the session.
  output(): string | null {
    if (!this.serializer) return null;
    try {
      return this.serializer.serialize({ scrollback: 1000, excludeAltBuffer: true, excludeModes: true });
    } catch {
      return null;
    }
  }

  // Finds `query` forward or backward; false when nothing matches or the expression is invalid.
  find(query: string, options: { caseSensitive: boolean; regex: boolean }, backward: boolean, incremental: boolean): boolean {
    if (!this.search) return false;
    const o: ISearchOptions = {
      ...options,
      incremental: incremental && !backward,
      ...(this.findColours ? { decorations: this.findColours } : {}),
    };
    if (options.regex) {
      try {
        new RegExp(query);
      } catch {
        this.search.clearDecorations();
        return false;
      }
    }
    return backward ? this.search.findPrevious(query, o) : this.search.findNext(query, o);
  }
  clearFind(): void {
    this.search?.clearDecorations();
  }
  onFindResults(listener: ((index: number, count: number) => void) | null): void {
    this.resultsListener = listener;
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    pendingCommands.drop(this.record.id);
    this.observer?.disconnect();
    if (this.folderTimer) clearTimeout(this.folderTimer);
    if (this.session) {
      const id = this.session.id;
      this.session.channel.close();
      this.forgetLive(id);
      this.session = null;
      void core.terminalClose({ id }).catch(() => {});
    }
    this.store.restoredScrollback.delete(this.record.id);
    this.renderer?.drop();
    this.term?.dispose();
    this.host.remove();
  }

  // The colours of the panel's style (the window's theme), read again whenever the view is shown.
  private applyColours(): void {
    if (!this.term) return;
    const style = getComputedStyle(this.host);
    const probe = document.createElement("span");
    probe.style.display = "none";
    this.host.appendChild(probe);
    const read = (property: string) => {
      const raw = style.getPropertyValue(property).trim();
      if (!raw) return null;
      const direct = parseColour(raw);
      if (direct) return direct;
      // Mixed or named colours: the style gives them as an rgb() value.
      probe.style.color = "";
      probe.style.color = raw;
      return probe.style.color ? parseColour(getComputedStyle(probe).color) : null;
    };
    try {
      const colours = terminalColours(read);
      this.term.options.theme = colours.theme;
      this.findColours = colours.find;
    } finally {
      probe.remove();
    }
  }

  private create(): void {
    const style = getComputedStyle(this.host);
    const term = new Terminal({
      fontFamily: style.fontFamily || "monospace",
      fontSize: 13,
      lineHeight: 1.25,
      fontWeightBold: 600,
      cursorStyle: "bar",
      cursorWidth: 2,
      cursorInactiveStyle: "outline",
      cursorBlink: !window.matchMedia?.("(prefers-reduced-motion: reduce)").matches,
      scrollback: 5000,
      minimumContrastRatio: 4.5,
      allowProposedApi: true,
    });
    this.term = term;
    this.applyColours();
    this.fit = new FitAddon();
    this.serializer = new SerializeAddon();
    term.loadAddon(this.fit);
    term.loadAddon(this.serializer);
    this.search = new SearchAddon({ highlightLimit: 1000 });
    term.loadAddon(this.search);
    this.search.onDidChangeResults(({ resultIndex, resultCount }) => this.resultsListener?.(resultIndex, resultCount));
    term.open(this.host);
    this.renderer = new TerminalRenderer(
      {
        available: pageHasWebgl2,
        create: () => new WebglAddon(),
        load: (addon) => term.loadAddon(addon as WebglAddon),
      },
      (renderer) => {
        this.host.dataset.renderer = renderer;
      },
    );
    this.renderer.start(this.shown && this.hooks.gpu());
    term.onData((data) => {
      if (!this.session) {
        if (data === "\r") this.start(false);
        return;
      }
      this.enqueue(data);
    });
    term.onBinary((data) => this.session && this.enqueue(textOfBinary(data)));
    term.onResize(({ cols, rows }) => {
      if (this.session) void core.terminalResize({ id: this.session.id, cols, rows }).catch(() => {});
    });
    term.onTitleChange((title) => this.store.updateView(this.record.id, { title: title.trim().slice(0, TITLE_LIMIT) }));
    term.parser.registerOscHandler(7, (data) => {
      this.folderReport(data);
      return true;
    });
    term.attachCustomKeyEventHandler((e) => this.key(e));
    term.registerLinkProvider({
      provideLinks: (y, callback) => {
        this.links(y).then(callback, () => callback(undefined));
      },
    });
    this.observer = new ResizeObserver(() => requestAnimationFrame(() => this.refit()));
    this.observer.observe(this.host);

    const scrollback = this.record.restored ? this.store.restoredScrollback.get(this.record.id) : undefined;
    if (scrollback !== undefined) this.store.restoredScrollback.delete(this.record.id);
    if (this.record.restored) {
      const wrote = !!scrollback;
      if (scrollback) term.write(scrollback + PLAIN);
      if (this.remote) {
        this.store.updateView(this.record.id, { exited: true, folder: this.record.path });
        term.write(`${wrote ? "\r\n" : ""}${DIM}Restored from the last session. Press Enter to connect.${PLAIN}`);
        return;
      }
      if (wrote) term.write(`\r\n${DIM}Restored from the last session.${PLAIN}\r\n`);
      this.start(true);
      return;
    }
    this.start(false);
  }

  // The links on buffer line `y` (from 1): paths of its wrapped group that exist (local terminals) or
  // look like paths (SSH terminals).
  private async links(y: number): Promise<ILink[] | undefined> {
    const term = this.term;
    if (!term) return undefined;
    const buffer = term.buffer.active;
    const cols = term.cols;
    let first = y - 1;
    for (let back = 0; first > 0 && back < LINK_LINES && buffer.getLine(first)?.isWrapped; back += 1) first -= 1;
    let text = "";
    for (let i = first; i < first + LINK_LINES; i += 1) {
      const line = buffer.getLine(i);
      if (!line || (i > first && !line.isWrapped)) break;
      const next = buffer.getLine(i + 1);
      text += line.translateToString(!next?.isWrapped);
    }
    const folder = this.folder || this.record.path;
    const key = `${y}\u0000${text}\u0000${folder}`;
    const now = Date.now();
    for (const [k, v] of this.linkMemory) if (now - v.at > LINK_MEMORY_MS) this.linkMemory.delete(k);
    const kept = this.linkMemory.get(key);
    if (kept) return kept.links;
    const rowStart = (y - 1 - first) * cols;
    const remote = sshHost(folder) !== null;
    const home = this.hooks.home();
    const found = findPaths(text)
      .filter((f) => f.start < rowStart + cols && f.end > rowStart && (!remote || f.strong))
      .map((f) => ({
        f,
        locations: f.candidates.map((c) => resolvePath(c, folder, home)).filter((l): l is string => l !== null),
      }))
      .filter((x) => x.locations.length > 0);
    if (found.length === 0) return undefined;
    let kinds = new Map<string, boolean | null>();
    if (!remote) {
      const unique = [...new Set(found.flatMap((x) => x.locations))];
      const answers = await core.terminalPaths({ paths: unique });
      kinds = new Map(unique.map((l, i) => [l, answers[i] ?? null]));
    }
    const at = (k: number) => ({ x: (k % cols) + 1, y: first + Math.floor(k / cols) + 1 });
    const links: ILink[] = [];
    for (const { f, locations } of found) {
      const location = remote ? locations[0] : locations.find((l) => kinds.get(l) !== null && kinds.get(l) !== undefined);
      if (!location) continue;
      const isFolder = !remote && kinds.get(location) === true;
      links.push({
        range: { start: at(f.start), end: at(f.end - 1) },
        text: text.slice(f.start, f.end),
        decorations: { underline: true, pointerCursor: true },
        activate: (e) => {
          if (e.ctrlKey || e.metaKey) this.hooks.openPath(this.tabId, location, isFolder);
        },
        hover: () => {
          this.host.title = "Ctrl+click to show in pane";
        },
        leave: () => {
          this.host.title = "";
        },
      });
    }
    this.linkMemory.set(key, { at: now, links });
    return links.length > 0 ? links : undefined;
  }

  private refit(): void {
    if (!this.shown || !this.fit || !this.host.isConnected) return;
    try {
      this.fit.fit();
    } catch {
      // not laid out yet
    }
  }

  private start(keepScreen: boolean): void {
    const term = this.term;
    if (!term || this.disposed) return;
    sessionCounter += 1;
    const id = sessionCounter;
    this.store.live.set(this.record.id, { tabId: this.tabId, sessionId: id, remote: this.remote });
    this.folder = this.record.path;
    this.reportedHost = null;
    this.askFolder = !this.remote;
    this.store.updateView(this.record.id, { title: "", exited: false, folder: this.record.path });
    this.queue = "";
    if (!keepScreen) term.reset();
    this.refit();
    const channel = new Channel<core.TerminalOutput>((message) => this.message(id, message));
    this.session = { id, channel };
    core
      .terminalOpen({ id, path: this.record.path, cols: term.cols, rows: term.rows, onOutput: channel })
      .catch((e: unknown) => this.end(id, `${failureMessage(e).replace(/[\r\n]+/g, " ")}.`));
  }

  private message(id: number, message: string | null): void {
    if (this.session?.id !== id || !this.term) return;
    if (message === null) {
      this.end(id, "Session ended.");
      return;
    }
    const bytes = bytesOfText(message);
    this.term.write(bytes, () => void core.terminalAck({ id, bytes: bytes.length }).catch(() => {}));
    if (!this.shown) this.store.updateView(this.record.id, { unread: true });
    pendingCommands.output(
      this.record.id,
      id,
      () => this.sessionId,
      (text) => this.type(text),
    );
    if (this.askFolder) {
      if (this.folderTimer) clearTimeout(this.folderTimer);
      this.folderTimer = setTimeout(() => this.askForFolder(id), FOLDER_QUIET_MS);
    }
  }

  private askForFolder(id: number): void {
    if (this.session?.id !== id || !this.askFolder) return;
    core.terminalFolder({ id }).then(
      (folder) => {
        if (this.session?.id !== id) return;
        if (typeof folder !== "string") this.askFolder = false;
        else this.setFolder(folder);
      },
      () => {
        if (this.session?.id === id) this.askFolder = false;
      },
    );
  }

  private folderReport(data: string): void {
    const report = parseFolderReport(data, sshHost(this.record.path));
    if (!report || !reportMatches(this.reportedHost, report.host)) return;
    if (this.reportedHost === null) this.reportedHost = report.host;
    this.askFolder = false;
    this.setFolder(report.location);
  }

  private setFolder(folder: string): void {
    if (folder === this.folder) return;
    this.folder = folder;
    this.store.updateView(this.record.id, { folder });
    this.hooks.folderChanged(this.tabId, this.record.id, folder);
  }

  private end(id: number, reason: string): void {
    if (this.session?.id !== id) return;
    this.session.channel.close();
    this.session = null;
    this.forgetLive(id);
    this.store.updateView(this.record.id, { exited: true, ...(this.shown ? {} : { unread: true }) });
    void core.terminalClose({ id }).catch(() => {});
    this.term?.write(`\r\n${DIM}${reason} Press Enter to start again.${PLAIN}\r\n`);
  }

  private forgetLive(id: number): void {
    if (this.store.live.get(this.record.id)?.sessionId === id) this.store.live.delete(this.record.id);
  }

  private enqueue(text: string): void {
    this.queue += text;
    this.flush();
  }

  private flush(): void {
    if (this.writing || this.queue === "" || !this.session) return;
    const data = this.queue;
    this.queue = "";
    this.writing = true;
    void core
      .terminalWrite({ id: this.session.id, data })
      .catch(() => {})
      .finally(() => {
        this.writing = false;
        this.flush();
      });
  }

  private key(e: KeyboardEvent): boolean {
    if (e.type !== "keydown") return true;
    if (this.hooks.windowKey(e)) return false;
    const mods = { ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey, meta: e.metaKey };
    if (mods.ctrl && mods.shift && !mods.alt && (e.key === "F" || e.key === "f")) {
      this.store.requestFind(this.record.id);
      return false;
    }
    if (e.key === "Backspace" && mods.ctrl && !mods.alt && !mods.meta && !mods.shift) {
      this.type("\x1b\x7f");
      return false;
    }
    if (mods.ctrl && mods.shift && !mods.alt && (e.key === "C" || e.key === "c")) {
      const text = this.term?.getSelection() ?? "";
      if (text)
        void core.writeClipboardText({ text }).catch((err: unknown) => this.hooks.report("Could not copy terminal text", err));
      return false;
    }
    if (mods.ctrl && mods.shift && !mods.alt && (e.key === "V" || e.key === "v")) {
      const id = this.session?.id;
      core.readClipboardText().then(
        (text) => {
          if (id !== undefined && this.session?.id === id) this.term?.paste(text);
        },
        (err: unknown) => this.hooks.report("Could not paste into the terminal", err),
      );
      return false;
    }
    return true;
  }
}

// The view of a terminal, made on its first showing.
export function viewOf(store: TerminalsStore, tabId: string, record: TerminalRecord, hooks: ViewHooks): TerminalView {
  let v = views.get(record.id);
  if (!v) {
    v = new SessionView(store, tabId, record, hooks);
    views.set(record.id, v);
  }
  return v;
}
