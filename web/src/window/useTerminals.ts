// The window's terminals: the per-tab lists and their sessions, the runner of commands typed for the
// user, and the lists saved with the session while they change.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { reportError } from "../failures";
import * as core from "../ipc/commands.gen";
import { windowNotice } from "../sidebar";
import { paneKey } from "../state/merge";
import type { AppState, PaneId } from "../state/types";
import { terminalRunner } from "../terminal/runner";
import { TerminalsStore } from "../terminal/store";
import type { ViewHooks } from "../terminal/views";
import { SAVE_DELAY_MS, windowTerminals } from "../terminal/window";
import type { WindowTransfers } from "../transfers/window";
import { homeOf } from "./home";
import { BOTTOM_PANEL_ACTIONS } from "./keyboard";
import type { Live, ViewHandles } from "./live";
import type { WindowBase } from "./useWindowBase";

interface WindowTerminalsInput {
  // The terminals of the tabs; the window makes its own when none is given.
  given?: TerminalsStore;
  // The ids of the live tabs, one a line.
  liveKey: string;
  appRef: Live<AppState>;
  views: ViewHandles;
}

export function useWindowTerminals({ given, liveKey, appRef, views }: WindowTerminalsInput) {
  const [terminalStore] = useState(() => given ?? new TerminalsStore());
  const terms = useMemo(
    () =>
      windowTerminals({
        store: terminalStore,
        notice: (title, message) => windowNotice({ id: "terminal-notice", message: `${title}: ${message}`, ms: 5000 }),
        report: reportError,
        focusView: (tabId) => {
          const side: PaneId = appRef.current.right_pane.tabs.some((t) => t.id === tabId) ? "right" : "left";
          setTimeout(() => views.current[side]?.focus(), 0);
        },
      }),
    [terminalStore, appRef, views],
  );
  // Set while a key pressed inside a terminal switches tabs: the new tab's terminal then takes the focus.
  const tabSwitchFromTerminal = useRef(false);
  const runner = useMemo(
    () =>
      terminalRunner({
        store: terminalStore,
        busy: (id) => core.terminalBusy({ id }).then((b) => b === true),
        report: reportError,
      }),
    [terminalStore],
  );
  useEffect(() => {
    const live = new Set(liveKey.split("\n"));
    terms.retain(live);
    void terms
      .restore(live)
      .catch(() => undefined)
      .finally(() => {
        terminalStore.ready = true;
      });
  }, [liveKey, terms, terminalStore]);
  // The terminal lists are saved half a second after they last changed, with each terminal's text: a
  // save without it, landing after the close's own save, would lose the text the session keeps.
  useEffect(() => {
    let last = JSON.stringify(terminalStore.snapshot());
    let timer: ReturnType<typeof setTimeout> | null = null;
    const unsubscribe = terminalStore.subscribe(() => {
      if (!terminalStore.ready) return;
      const now = JSON.stringify(terminalStore.snapshot());
      if (now === last) return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        // After a workspace switch the lists wait for the new tabs' own.
        if (!terminalStore.ready) return;
        last = JSON.stringify(terminalStore.snapshot());
        const latest = terms.snapshot(true);
        core.saveSession({ terminals: latest as unknown as Record<string, unknown> }).catch(() => undefined);
      }, SAVE_DELAY_MS);
    });
    return () => {
      unsubscribe();
      if (timer) clearTimeout(timer);
    };
  }, [terminalStore, terms]);
  return { terminalStore, terms, runner, tabSwitchFromTerminal };
}

export type WindowTerminals = ReturnType<typeof useWindowTerminals>;

interface TerminalHooksInput {
  transfers: WindowTransfers;
  // The action a key press is bound to, as the window binds keys now.
  actionOfRef: Live<(e: KeyboardEvent) => string | null>;
}

// What the terminal views ask of the window, and entries of the window dropped on a terminal.
export function useTerminalHooks(base: WindowBase, terminals: WindowTerminals, { transfers, actionOfRef }: TerminalHooksInput) {
  const { nav, store, appRef, prefsRef } = base;
  const { terminalStore, terms } = terminals;
  // What the terminal views ask of the window.
  const viewHooks = useMemo<ViewHooks>(
    () => ({
      windowKey: (e) => {
        const action = actionOfRef.current(e);
        return action !== null && BOTTOM_PANEL_ACTIONS.has(action);
      },
      folderChanged: (tabId, terminalId, folder) => {
        if (!prefsRef.current.terminalFollowFolder) return;
        const side: PaneId = appRef.current.right_pane.tabs.some((t) => t.id === tabId) ? "right" : "left";
        const tab = appRef.current[paneKey(side)].tabs.find((t) => t.id === tabId);
        if (tab && terminalStore.tab(tabId).activeTerminalId === terminalId && tab.current_path !== folder)
          void nav.navigate(side, tabId, folder);
      },
      report: (title, error) =>
        windowNotice({
          id: "terminal-clipboard",
          message: `${title}: ${error instanceof Error ? error.message : String(error)}`,
          ms: 5000,
        }),
      home: () => homeOf(store.getSnapshot().side),
      gpu: () => prefsRef.current.terminalGpu,
      openPath: (tabId, location, isFolder) => {
        const side: PaneId = appRef.current.right_pane.tabs.some((t) => t.id === tabId) ? "right" : "left";
        const slash = location.lastIndexOf("/");
        const name = location.slice(slash + 1);
        if (isFolder || slash < 0 || name === "") void nav.navigate(side, tabId, location);
        else {
          // A parent that is only the scheme and host stands for that machine's root folder.
          const parent = location.slice(0, slash);
          const rest = parent.slice(parent.indexOf("://") + 3);
          void nav.navigate(side, tabId, rest.includes("/") ? parent : `${parent}/`, name);
        }
      },
    }),
    [nav, terminalStore, store, actionOfRef, appRef, prefsRef],
  );
  // Entries of the window dropped on a terminal; files of other applications arrive as the shell's
  // drop event, which finds the terminal under the pointer itself.
  const panelDrop = useCallback(
    (terminalId: string) => {
      const drag = transfers.currentDrag();
      if (!drag) return;
      terms.drop(
        terminalId,
        drag.entries.map((d) => d.path),
        [],
      );
      transfers.endDrag();
    },
    [transfers, terms],
  );
  return { viewHooks, panelDrop };
}

export type TerminalHooks = ReturnType<typeof useTerminalHooks>;
