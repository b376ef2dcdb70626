// The transfer flows bound to the window: clipboard marks and pastes, copying and moving to the other
// pane, duplicating, copied details, and drops of the window's own entries and of other applications'
// files. Every transfer runs through the review (review.ts); its questions and the running operations
// live in the TransfersStore that the window's components draw.
import { reportError } from "../failures";
import { inTrash, trashName, trashPlace } from "../fileops/labels";
import type { ShownEntry, VisibleEntries } from "../files/visible";
import { formatCount } from "../format/format";
import * as core from "../ipc/commands.gen";
import type { ClipboardOp, PaneId, TabState, TransferPolicy } from "../ipc/commands.gen";
import { isUnavailable } from "../ipc/failure";
import { opId } from "../ipc/invoke";
import { displayPath } from "../ipc/paths";
import { writeClipboard } from "../menus/copy";
import { dialogState } from "../menus/store";
import type { Prefs } from "../prefs";
import type { WindowRenames } from "../rename";
import { longLocationLabel, parseLocation, readServersPreference } from "../servers/targets";
import { windowNotice } from "../sidebar/actions";
import type { BackendStore } from "../state/backend";
import { allTabs, otherSide, paneKey, shownTab } from "../state/merge";
import type { Outcome } from "../state/outcome";
import type { ClipboardChange } from "../state/types";
import { setView, type TabStateStore } from "../state/tabState";
import { copyEnabled, cutEnabled, duplicateEnabled, otherPaneEnabled, pasteEnabled, type TransferContext } from "./actions";
import { copiedNotice, COPIED_NOTICE_MS, detailsText, FOLDER_PATH_NOTICE_MS, type DetailsFormat } from "./copyText";
import {
  canDropOn,
  isLocalOrServer,
  parentOf,
  planDrop,
  shownEffect,
  sourceFolder,
  type EntryDrag,
  type Effect,
  type PlaceFacts,
} from "./dnd";
import { review, type ReviewHost, type Selection, type TransferRequest } from "./review";
import type { TransfersStore } from "./store";
import { isLocal } from "../ipc/location";

export const MARK_NOTICE_MS = 2200;
export const TRANSFER_NOTICE_MS = 2500;
export const DUPLICATE_NOTICE_MS = 2200;
// A finished drag is kept this long for a native drop that may still arrive.
export const DRAG_KEPT_MS = 1000;

export interface WindowTransfersDeps {
  store: BackendStore;
  tabs: TabStateStore;
  visible: VisibleEntries;
  transfers: TransfersStore;
  renames: WindowRenames;
  prefs(): Prefs;
  // The first shortcut text of an action ("" without one).
  shortcut(action: string): string;
  // Whether a server location's server is connected.
  connected(location: string): boolean;
  focusView(side: PaneId): void;
}

export interface WindowTransfers {
  host: ReviewHost;
  // The context the actions' enablement is judged in, for a pane (and the entry a menu was opened on).
  context(side: PaneId, target?: ShownEntry | null): TransferContext | null;
  // The `copy` and `cut` actions; false when the action cannot act (its key goes on).
  mark(side: PaneId, operation: ClipboardOp, targets?: readonly ShownEntry[]): boolean;
  // Clears the mark (the `dismiss` action's last step).
  clearMark(side: PaneId): void;
  paste(side: PaneId, into?: ShownEntry | null): void;
  toOtherPane(side: PaneId, operation: ClipboardOp, targets?: readonly ShownEntry[]): void;
  duplicate(side: PaneId, targets?: readonly ShownEntry[]): void;
  copyDetails(entries: readonly ShownEntry[], format: DetailsFormat): void;
  copyFolderPath(tab: TabState): void;
  // Drags of the window's own entries.
  startDrag(side: PaneId, keys: readonly string[]): EntryDrag | null;
  endDrag(): void;
  currentDrag(): EntryDrag | null;
  canDrop(location: string): boolean;
  // The effect to show over a location; `ask` re-renders when a same-volume answer arrives.
  effectOver(location: string, ask: () => void): Effect;
  dropEntries(location: string, forced: Effect | null): Promise<void>;
  // Files of another application dropped at a point of the page (CSS pixels).
  nativeDrop(paths: readonly string[], location: string | null): Promise<void>;
  openHistory(): void;
}

export function windowTransfers(deps: WindowTransfersDeps): WindowTransfers {
  const { store, tabs, visible, transfers } = deps;
  const app = () => store.app;
  const shown = (side: PaneId): TabState | undefined => (app() ? shownTab(app()![paneKey(side)]) : undefined);
  const tabById = (id: string): TabState | undefined => (app() ? allTabs(app()!).find((t) => t.id === id) : undefined);
  const place = () => trashPlace(store.getSnapshot().side, deps.prefs().sidebarPlaces);
  const display = (location: string) => longLocationLabel(location, readServersPreference(deps.prefs().servers).saved);
  const keyOf = (e: ShownEntry) => e.reference ?? e.name;

  const selectedOf = (tab: TabState): ShownEntry[] => {
    const chosen = tabs.view(tab.id).selected;
    if (chosen.length === 0) return [];
    // Only the chosen entries are indexed: this runs whenever a pane is drawn.
    const wanted = new Set(chosen);
    const byKey = new Map<string, ShownEntry>();
    for (const e of visible.visible(tab)) {
      const k = keyOf(e);
      if (wanted.has(k)) byKey.set(k, e);
    }
    return chosen.map((k) => byKey.get(k)).filter((e): e is ShownEntry => e !== undefined);
  };

  const context = (side: PaneId, target: ShownEntry | null = null): TransferContext | null => {
    const tab = shown(side);
    if (!tab) return null;
    const trash = place();
    const destination = deps.prefs().split ? (shown(otherSide(side)) ?? null) : null;
    return {
      tab,
      selected: selectedOf(tab),
      target,
      targetCapabilities: null,
      inTrash: inTrash(tab.current_path, trash),
      trashName: trashName(trash),
      split: deps.prefs().split,
      destination,
      destinationInTrash: destination ? inTrash(destination.current_path, trash) : false,
    };
  };

  const select = (tabId: string, names: readonly string[]) =>
    tabs.update((s) => setView(s, tabId, { selected: [...names], cursor: names[0] ?? null }));

  const host: ReviewHost = {
    capabilities: (path) => core.locationCapabilities({ path }),
    askNames: (request) => transfers.askNames(request),
    askStreams: (request) => transfers.askStreams(request),
    opId,
    apply: (outcome: Outcome, selection: Selection | undefined) =>
      deps.renames.flow.applyOutcome(outcome, selection?.tabId ?? null, selection?.path ?? null),
    reportError,
    display,
  };

  // ---- the clipboard mark ------------------------------------------------------------------------
  let pendingExport: Promise<void> = Promise.resolve();

  const markNotice = (names: readonly string[], operation: ClipboardOp) => {
    const what = names.length === 1 ? `\u201c${names[0]}\u201d` : formatCount(names.length, "item");
    const paste = deps.shortcut("paste");
    windowNotice({
      id: "clipboard-mark",
      message: `${what} ${operation === "copy" ? "copied" : "cut"} \u2014 paste with ${paste || "the Paste action"}`,
      ms: MARK_NOTICE_MS,
    });
  };

  const markNames = async (side: PaneId, tab: TabState, operation: ClipboardOp, entries: readonly ShownEntry[]) => {
    const fileNames = entries.map(keyOf);
    try {
      store.mergeClipboard((await core.markClipboard({ paneId: side, tabId: tab.id, operation, fileNames })) as ClipboardChange);
    } catch (error) {
      reportError(error);
      return;
    }
    if (fileNames.length > 0 && isLocal(tab.current_path)) {
      pendingExport = core.exportNativeClipboard({ paneId: side, tabId: tab.id, fileNames, operation }).then(
        () => undefined,
        (error) => {
          // A core without the system clipboard keeps the window's own mark.
          if (!isUnavailable(error)) reportError(error);
        },
      );
    }
    if (fileNames.length > 0)
      markNotice(
        entries.map((e) => e.name),
        operation,
      );
  };

  // ---- transfers -----------------------------------------------------------------------------------
  const toOtherPane = (side: PaneId, operation: ClipboardOp, targets?: readonly ShownEntry[]) => {
    const c = context(side);
    if (!c || !c.destination) return;
    const entries = targets ?? c.selected;
    if (!otherPaneEnabled({ ...c, selected: entries }, operation === "cut")) return;
    const source = c.tab;
    const dest = c.destination;
    const fileNames = entries.map(keyOf);
    const request: TransferRequest = {
      destination: dest.current_path,
      prefix: "pane-transfer",
      preflight: () =>
        core.transferConflicts({ paneId: side, tabId: source.id, fileNames, destPath: dest.current_path, operation }),
      execute: (policy, id, review) =>
        core.transferItems({
          paneId: side,
          tabId: source.id,
          fileNames,
          destPath: dest.current_path,
          operation,
          policy,
          opId: id,
          review,
        }),
      selection: { tabId: dest.id, path: dest.current_path },
      onComplete: () => {
        if (operation === "cut" && !entries.some((e) => e.reference !== undefined)) {
          const now = tabById(source.id);
          if (now && now.current_path === source.current_path) {
            const left = new Set(now.files.map((f) => f.name));
            select(
              source.id,
              fileNames.filter((n) => left.has(n)),
            );
          }
        }
        windowNotice({
          id: "pane-transfer",
          message: `${operation === "copy" ? "Copied" : "Moved"} ${formatCount(entries.length, "item")} to ${display(dest.current_path)}`,
          ms: TRANSFER_NOTICE_MS,
        });
      },
    };
    void review(request, host);
  };

  const paste = async (side: PaneId, into: ShownEntry | null = null) => {
    const tab = shown(side);
    if (!tab || tab.unavailable) return;
    if (into ? into.is_dir === false : tab.capabilities.write === false) return;
    const c = context(side, into);
    if (c && !pasteEnabled(c)) return;
    await pendingExport;
    try {
      const change = await core.importNativeClipboard();
      if (change !== null && change !== undefined) {
        store.mergeClipboard(change as ClipboardChange);
        if ((change as ClipboardChange).clipboard === null) return;
      }
    } catch {
      // The window's own mark is used.
    }
    if (!store.app?.clipboard) return;
    const intoKey = into ? keyOf(into) : null;
    const destination = into ? into.path : tab.current_path;
    await review(
      {
        destination,
        prefix: "paste",
        preflight: () => core.pasteConflicts({ paneId: side, tabId: tab.id, into: intoKey }),
        execute: (policy: TransferPolicy, id: string, review: string | null) =>
          core.pasteClipboard({ paneId: side, tabId: tab.id, into: intoKey, policy, opId: id, review }),
        selection: into ? undefined : { tabId: tab.id, path: tab.current_path },
        onComplete: () => deps.focusView(side),
      },
      host,
    );
  };

  const duplicate = async (side: PaneId, targets?: readonly ShownEntry[]) => {
    const c = context(side);
    if (!c) return;
    const entries = targets ?? c.selected;
    if (!duplicateEnabled({ ...c, selected: entries })) return;
    const tab = c.tab;
    let outcome: Outcome;
    try {
      outcome = (await core.duplicateItems({
        paneId: side,
        tabId: tab.id,
        fileNames: entries.map(keyOf),
        opId: opId("duplicate"),
      })) as Outcome;
    } catch (error) {
      reportError(error);
      return;
    }
    deps.renames.flow.applyOutcome(
      { state: outcome.state, names: outcome.names ?? [], errors: outcome.errors ?? [] },
      tab.id,
      tab.current_path,
    );
    if ((outcome.names ?? []).length > 0) {
      windowNotice({
        id: "duplicate",
        message: `Duplicated ${formatCount(outcome.names.length, "item")}`,
        ms: DUPLICATE_NOTICE_MS,
      });
    }
    if (shown(side)?.current_path === tab.current_path) deps.focusView(side);
  };

  // ---- drags ---------------------------------------------------------------------------------------
  let drag: EntryDrag | null = null;
  let dragEnded: ReturnType<typeof setTimeout> | null = null;
  // Same-volume answers of the current drag, by destination.
  let volumes = new Map<string, boolean>();
  const asked = new Set<string>();

  const facts: PlaceFacts = {
    reachable: (location) => {
      if (!isLocalOrServer(location)) return false;
      return parseLocation(location).kind === "local" || deps.connected(location);
    },
    writable: (location) => {
      const a = app();
      const tab = a ? allTabs(a).find((t) => t.current_path === location) : undefined;
      if (!tab) return undefined;
      return tab.capabilities.write && !tab.unavailable;
    },
  };

  const sameVolume = async (sourceDir: string, destPath: string): Promise<boolean> => {
    const held = sourceDir === drag?.entries[0]?.parent ? volumes.get(destPath) : undefined;
    if (held !== undefined) return held;
    return core.sameVolume({ sourceDir, destPath });
  };

  const tabShowing = (location: string): TabState | undefined => {
    const a = app();
    if (!a) return undefined;
    for (const side of ["left", "right"] as PaneId[]) {
      const t = shown(side);
      if (t?.current_path === location) return t;
    }
    return allTabs(a).find((t) => t.current_path === location);
  };

  const dropEntries = async (location: string, forced: Effect | null) => {
    const d = drag;
    if (!d) return;
    const plan = await planDrop(d, location, forced, facts, sameVolume);
    if (!plan) return;
    const fileNames = plan.entries.map((e) => e.key);
    const operation = plan.operation;
    const showing = tabShowing(location);
    await review(
      {
        destination: location,
        prefix: "drop",
        preflight: () => core.transferConflicts({ paneId: d.paneId, tabId: d.tabId, fileNames, destPath: location, operation }),
        execute: (policy, id, review) =>
          core.transferItems({
            paneId: d.paneId,
            tabId: d.tabId,
            fileNames,
            destPath: location,
            operation,
            policy,
            opId: id,
            review,
          }),
        selection: showing ? { tabId: showing.id, path: location } : undefined,
      },
      host,
    );
  };

  return {
    host,
    context,
    mark(side, operation, targets) {
      const c = context(side);
      if (!c) return false;
      const entries = targets ?? c.selected;
      const ctx = { ...c, selected: entries };
      if (operation === "copy" ? !copyEnabled(ctx) : !cutEnabled(ctx)) return false;
      void markNames(side, c.tab, operation, entries);
      return true;
    },
    clearMark(side) {
      const tab = shown(side);
      if (tab && store.app?.clipboard) void markNames(side, tab, "copy", []);
    },
    paste: (side, into) => void paste(side, into),
    toOtherPane,
    duplicate: (side, targets) => void duplicate(side, targets),
    copyDetails(entries, format) {
      if (entries.length === 0) return;
      void writeClipboard(detailsText(entries, format)).then((ok) => {
        if (ok) windowNotice({ id: "copied-details", message: copiedNotice(format, entries.length), ms: COPIED_NOTICE_MS });
        else reportError("The text could not be copied to the clipboard");
      });
    },
    copyFolderPath(tab) {
      void writeClipboard(displayPath(tab.current_path)).then((ok) => {
        if (ok) windowNotice({ id: "copied-details", message: "Copied folder path", ms: FOLDER_PATH_NOTICE_MS });
        else reportError("The text could not be copied to the clipboard");
      });
    },
    startDrag(side, keys) {
      const tab = shown(side);
      if (!tab || tab.unavailable) return null;
      const byKey = new Map(visible.visible(tab).map((e) => [keyOf(e), e] as const));
      const entries = keys
        .map((k) => byKey.get(k))
        .filter((e): e is ShownEntry => e !== undefined)
        .map((e) => ({
          key: keyOf(e),
          path: e.path,
          name: e.name,
          is_dir: e.is_dir,
          parent: e.reference !== undefined ? parentOf(e.path) : tab.current_path,
        }));
      if (entries.length === 0) return null;
      if (dragEnded) clearTimeout(dragEnded);
      volumes = new Map();
      asked.clear();
      drag = { paneId: side, tabId: tab.id, entries, canMove: tab.capabilities.write && !tab.unavailable };
      return drag;
    },
    endDrag() {
      if (dragEnded) clearTimeout(dragEnded);
      dragEnded = setTimeout(() => {
        drag = null;
        dragEnded = null;
      }, DRAG_KEPT_MS);
    },
    currentDrag: () => drag,
    canDrop: (location) => canDropOn(drag, location, facts),
    effectOver(location, ask) {
      const d = drag;
      if (!d) return "copy";
      const source = sourceFolder(d);
      return shownEffect(d, location, volumes.get(location), () => source !== null && askVolume(d, source, location, ask));
    },
    dropEntries,
    async nativeDrop(paths, location) {
      if (drag) {
        if (location) await dropEntries(location, null);
        return;
      }
      if (!location || paths.length === 0) return;
      if (dialogState().prompt || dialogState().confirm || transfers.getSnapshot().question) return;
      if (!facts.reachable(location) || facts.writable(location) === false) return;
      const list = [...paths];
      const showing = tabShowing(location);
      await review(
        {
          destination: location,
          prefix: "native-drop",
          preflight: () => core.externalConflicts({ paths: list, destination: location }),
          execute: (policy, id, review) =>
            core.externalTransfer({ paths: list, destination: location, policy, opId: id, review }),
          selection: showing ? { tabId: showing.id, path: location } : undefined,
        },
        host,
      );
    },
    openHistory: () => transfers.setHistoryOpen(true),
  };

  // Asks `same_volume` once per destination of the current drag; the answer counts only for that drag.
  function askVolume(d: EntryDrag, source: string, location: string, ask: () => void): void {
    if (asked.has(location)) return;
    asked.add(location);
    core.sameVolume({ sourceDir: source, destPath: location }).then(
      (same) => {
        if (drag !== d) return;
        volumes.set(location, same === true);
        ask();
      },
      () => undefined,
    );
  }
}
