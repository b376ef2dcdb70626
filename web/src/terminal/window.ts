// How the window works with its terminals: opening and toggling the panel, new and closed terminals,
// the check before programs running in terminals are ended, dropping files on a terminal, and saving
// and restoring the terminal lists with the session.
import * as core from "../ipc/commands.gen";
import { confirm } from "../menus/store";
import type { TabState } from "../state/types";
import type { SavedTerminals, TerminalsStore } from "./store";
import { disposeView, existingView, terminalText } from "./views";
import { dropOnTerminal } from "./words";
import { changeTerminalFolder } from "./changeFolder";

// How long after the last change the terminal lists are saved.
export const SAVE_DELAY_MS = 500;

interface TerminalWindowDeps {
  store: TerminalsStore;
  notice: (title: string, message: string) => void;
  report: (error: unknown) => void;
  // Gives the keyboard focus to the file view of the pane that shows the tab.
  focusView?: (tabId: string) => void;
}

export function windowTerminals({ store, notice, report, focusView = () => undefined }: TerminalWindowDeps) {
  const busy = (id: number) => core.terminalBusy({ id }).then((b) => b === true);

  // Whether the focus is inside the tab's bottom panel (or, with `terminalOnly`, inside a terminal).
  const focusIn = (tabId: string | null, terminalOnly = false): boolean => {
    const el = typeof document === "undefined" ? null : document.activeElement;
    if (!el) return false;
    if (terminalOnly) return !!el.closest(".bottom-panel__host");
    return el.closest<HTMLElement>(".bottom-panel")?.dataset.tab === tabId;
  };

  // Hides the tab's panel; the file view takes the focus when the panel showed a terminal or had it.
  function hide(tabId: string): void {
    const t = store.tab(tabId);
    if (t.shown === null) return;
    const had = t.shown === "terminal" || focusIn(tabId);
    store.hide(tabId);
    if (had) focusView(tabId);
  }

  // Asks before programs in the terminals of these tabs are ended; true to go on.
  async function confirmEnd(tabIds: readonly string[]): Promise<boolean> {
    let may: boolean;
    try {
      may = await store.mayEndPrograms(tabIds, busy);
    } catch (e) {
      report(e);
      return false;
    }
    if (!may) return true;
    return confirm({
      title: "End running programs?",
      message: `Programs may still be running in the terminals of ${tabIds.length === 1 ? "this tab" : "these tabs"}. All of their shells and programs will end.`,
      confirmLabel: "End and continue",
      danger: true,
    });
  }

  function snapshot(withScrollback: boolean): Record<string, SavedTerminals> {
    return store.snapshot(withScrollback ? terminalText : undefined);
  }

  function forget(terminalIds: readonly string[]): void {
    for (const id of terminalIds) disposeView(id);
  }

  return {
    confirmEnd,
    // The terminal toggle: hides the panel while it shows the terminal, else opens the terminal.
    toggleTerminal(tab: TabState): void {
      const t = store.tab(tab.id);
      if (t.shown === "terminal") hide(tab.id);
      else if (t.terminals.length > 0 || tab.capabilities?.shell) store.open(tab.id, tab.current_path);
    },
    togglePanel(tab: TabState): void {
      const t = store.tab(tab.id);
      if (t.shown) {
        hide(tab.id);
        return;
      }
      const canTerminal = t.terminals.length > 0 || !!tab.capabilities?.shell;
      // A panel left on the preview comes back on it; the preview leaving the panel resets `last`.
      const view = t.last === "terminal" && canTerminal ? "terminal" : t.last === "preview" ? "preview" : "info";
      if (view === "terminal") store.open(tab.id, tab.current_path);
      else store.show(tab.id, view, false);
    },
    showInfo(tab: TabState): void {
      if (store.tab(tab.id).shown === "info") hide(tab.id);
      else store.show(tab.id, "info", false);
    },
    hide,
    // After a tab switch asked from inside a terminal: the new tab's terminal takes the focus when its
    // panel shows the terminal, else its file view does.
    followTabSwitch(tab: TabState): void {
      if (store.tab(tab.id).shown === "terminal") store.open(tab.id, tab.current_path);
      else focusView(tab.id);
    },
    // Switches the panel between below each pane and below both (`flip` changes the setting); a
    // terminal that had the focus gets it back in its new place.
    togglePlacement(tab: TabState | undefined, flip: () => void): void {
      const had = focusIn(null, true);
      flip();
      if (had && tab && store.tab(tab.id).terminals.length > 0) store.open(tab.id, tab.current_path);
    },
    newTerminal(tab: TabState): string | null {
      if (!tab.capabilities?.shell) return null;
      return store.open(tab.id, tab.current_path, true);
    },
    async closeTerminal(tabId: string, terminalId: string): Promise<void> {
      const live = store.live.get(terminalId);
      let may = false;
      if (live) {
        try {
          may = live.remote || (await busy(live.sessionId));
        } catch (e) {
          report(e);
          return;
        }
      }
      if (may) {
        const record = store.tab(tabId).terminals.find((r) => r.id === terminalId);
        const ok = await confirm({
          title: "Close terminal?",
          message: `A program may still be running in “${record?.name ?? "Terminal"}”. Closing this terminal will end its shell and any running program.`,
          confirmLabel: "Close terminal",
          danger: true,
        });
        if (!ok) return;
      }
      disposeView(terminalId);
      store.close(tabId, terminalId);
      // The last terminal gone, the file view takes the focus.
      if (store.tab(tabId).terminals.length === 0) focusView(tabId);
    },
    // The tabs that remain; the terminals of the others end.
    retain(live: ReadonlySet<string>): void {
      forget(store.retain(live));
    },
    // Inserts the paths of dropped locations (or outside files) into a terminal.
    drop(terminalId: string, locations: readonly string[], outside: readonly string[]): void {
      const view = existingView(terminalId);
      if (!view) return;
      const result = dropOnTerminal(locations, outside, store.view(terminalId)?.folder || view.record.path);
      if (result.notice) notice(result.notice.title, result.notice.message);
      if (result.text !== null && view.type(result.text)) view.focus();
    },
    // Types a change of folder to the pane's folder into the terminal, at the shell's prompt only.
    changeFolder: (tab: TabState, terminalId: string) => changeTerminalFolder({ store, notice, report, busy }, tab, terminalId),
    // Takes the terminal lists the last session saved, for the tabs that exist.
    async restore(liveTabs: ReadonlySet<string>): Promise<void> {
      const saved = await core.takeRestoredTerminals();
      if (!saved || typeof saved !== "object") return;
      const lists = new Map<string, SavedTerminals>();
      for (const [tabId, value] of Object.entries(saved as Record<string, unknown>))
        if (liveTabs.has(tabId) && isSaved(value)) lists.set(tabId, value);
      store.restore(lists);
    },
    snapshot(withScrollback: boolean): Record<string, SavedTerminals> {
      return snapshot(withScrollback);
    },
    // What a workspace switch asks of the terminals: the check before the shells of the window's tabs
    // end, and their lists with their output, saved with the session left. Once the new tabs are in
    // place (`switched`), nothing is saved until their own lists were taken back.
    forSwitch(tabIds: () => readonly string[]) {
      return {
        confirmEndShells: () => confirmEnd(tabIds()),
        terminals: () => (store.ready ? snapshot(true) : null),
        switched: () => {
          store.ready = false;
        },
      };
    },
  };
}

function isSaved(value: unknown): value is SavedTerminals {
  if (!value || typeof value !== "object") return false;
  const v = value as Record<string, unknown>;
  return (
    Array.isArray(v.terminals) &&
    typeof v.active === "number" &&
    typeof v.shown === "boolean" &&
    typeof v.next_number === "number"
  );
}
