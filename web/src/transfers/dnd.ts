// Dragging entries: the record of the window's one current drag, where it may be dropped, the effect
// shown over a folder, and whether a drop copies or moves.
import { differentServers, parseLocation } from "../servers/targets";
import type { PaneId } from "../ipc/commands.gen";

export const FILES_DRAG_TYPE = "application/x-tovrel-files";

interface DraggedEntry {
  // Entry key (name, or search reference).
  key: string;
  path: string;
  // The folder the entry lies in.
  parent: string;
  is_dir: boolean;
  name: string;
}

export interface EntryDrag {
  paneId: PaneId;
  tabId: string;
  entries: DraggedEntry[];
  // The source tab's location is writable.
  canMove: boolean;
}

export type Effect = "copy" | "move";

// What the window knows of a location: whether it can be reached and whether it may be written.
export interface PlaceFacts {
  // Local, or on a server that is connected.
  reachable(location: string): boolean;
  // The location's known `write` capability; undefined while unknown.
  writable(location: string): boolean | undefined;
}

// The parent folder of an entry's location.
export function parentOf(location: string): string {
  const trimmed = location.replace(/\/+$/, "");
  const slash = trimmed.lastIndexOf("/");
  if (slash < 0) return location;
  const head = trimmed.slice(0, slash);
  // "local:///a" has the parent "local:///".
  return /:\/?\/?$/.test(head) || head.endsWith(":/") ? `${head}/` : head;
}

// The entries a drop onto L would transfer (those not already in L), or none when L is one of them.
export function droppable(drag: EntryDrag, location: string): DraggedEntry[] {
  if (drag.entries.some((e) => e.path === location)) return [];
  return drag.entries.filter((e) => e.parent !== location);
}

export function canDropOn(drag: EntryDrag | null, location: string, facts: PlaceFacts): boolean {
  if (!drag) return false;
  if (!facts.reachable(location)) return false;
  if (facts.writable(location) === false) return false;
  return droppable(drag, location).length > 0;
}

// The folder drop effects are judged from: the first entry's parent when the source is writable.
export function sourceFolder(drag: EntryDrag): string | null {
  return drag.canMove && drag.entries.length > 0 ? drag.entries[0].parent : null;
}

// The effect shown over L. `sameVolume` is the cached answer for the source folder and L (undefined
// while not asked); `ask` is called when it is needed and not cached.
export function shownEffect(drag: EntryDrag, location: string, sameVolume: boolean | undefined, ask: () => void): Effect {
  const source = sourceFolder(drag);
  if (source === null) return "copy";
  if (differentServers(source, location)) return "copy";
  if (sameVolume === undefined) {
    ask();
    return "copy";
  }
  return sameVolume ? "move" : "copy";
}

interface DropPlan {
  operation: "copy" | "cut";
  entries: DraggedEntry[];
}

// What a drop of the drag onto L does, or null for nothing. `forced` comes from the effects the drag
// allowed; `sameVolume` answers for a source folder and L.
export async function planDrop(
  drag: EntryDrag,
  location: string,
  forced: Effect | null,
  facts: PlaceFacts,
  sameVolume: (sourceDir: string, dest: string) => Promise<boolean>,
): Promise<DropPlan | null> {
  const entries = droppable(drag, location);
  if (entries.length === 0 || facts.writable(location) === false) return null;
  let move = forced === "move";
  if (forced === null) {
    const folders = [...new Set(entries.map((e) => e.parent))];
    move = folders.every((f) => !differentServers(f, location));
    for (const f of folders) {
      if (!move) break;
      try {
        move = await sameVolume(f, location);
      } catch {
        move = false;
      }
    }
  }
  return { operation: move && drag.canMove ? "cut" : "copy", entries };
}

// A location that can take files from other applications' drops when it is reachable: local or on a
// server.
export function isLocalOrServer(location: string): boolean {
  const kind = parseLocation(location).kind;
  return kind === "local" || kind === "server";
}

// The drag image's text: the single name, or the count with "item"/"items".
export function dragLabel(entries: readonly { name: string }[]): string {
  return entries.length === 1 ? entries[0].name : `${entries.length} items`;
}

// The drop preview's first line: "Copy" or "Move", the number of entries with "item"/"items", " to".
export function previewText(effect: Effect, count: number): string {
  return `${effect === "move" ? "Move" : "Copy"} ${count} ${count === 1 ? "item" : "items"} to`;
}
