// Drags of the window's own entries (what a place would do with them, the same-volume answers of the
// current drag, the drop) and files of other applications dropped on a folder.
import type { ShownEntry } from "../files/visible";
import * as core from "../ipc/commands.gen";
import type { PaneId, TabState } from "../ipc/commands.gen";
import { dialogState } from "../menus/store";
import { parseLocation } from "../servers/targets";
import { allTabs } from "../state/merge";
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
import { review } from "./review";
import { keyOf, type TransferScope } from "./scope";
import type { WindowTransfers } from "./window";

// A finished drag is kept this long for a native drop that may still arrive.
const DRAG_KEPT_MS = 1000;

export function entryDrags({
  deps,
  app,
  shown,
  host,
}: TransferScope): Pick<
  WindowTransfers,
  "startDrag" | "endDrag" | "currentDrag" | "canDrop" | "effectOver" | "dropEntries" | "nativeDrop"
> {
  const { visible, transfers } = deps;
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
