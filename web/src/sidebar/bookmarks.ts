// Bookmarks: the places of the sidebar data and the user's own folders, arranged by the `sidebarPlaces`
// preference (order, hidden, folders, names, styles). Everything here is pure; every function that
// changes the customisation answers a new object and keeps its lists free of repeats (the settings file
// refuses repeated paths).
import { BOOKMARK_LABELS } from "../format/format";
import { baseName, VIRTUAL_PATHS, type Place } from "./data";

export interface PlacesFolder {
  path: string;
  name: string;
}

export interface BookmarkStyle {
  icon?: string;
  color?: string;
}

export interface PlacesCustomisation {
  order: string[];
  hidden: string[];
  folders: PlacesFolder[];
  names: Record<string, string>;
  styles?: Record<string, BookmarkStyle>;
}

export interface Bookmark {
  path: string;
  name: string;
  kind: string;
  hidden: boolean;
  style: BookmarkStyle | null;
}

export type Edge = "before" | "after";

export interface PinPosition {
  path: string;
  edge: Edge;
}

export const SECTION_TITLE = BOOKMARK_LABELS.title;

export function defaultCustomisation(): PlacesCustomisation {
  return { order: [], hidden: [], folders: [], names: {} };
}

const texts = (v: unknown): string[] =>
  Array.isArray(v) ? [...new Set(v.filter((s): s is string => typeof s === "string" && s.trim() !== ""))] : [];

// The customisation from the preference as stored; anything unreadable counts as absent.
export function readCustomisation(value: unknown): PlacesCustomisation {
  const o = value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const folders: PlacesFolder[] = [];
  for (const f of Array.isArray(o.folders) ? o.folders : []) {
    const entry =
      typeof f === "string"
        ? { path: f, name: baseName(f) }
        : f !== null && typeof f === "object" && typeof (f as PlacesFolder).path === "string"
          ? { path: (f as PlacesFolder).path, name: String((f as PlacesFolder).name ?? "") || baseName((f as PlacesFolder).path) }
          : null;
    if (entry && entry.path.trim() !== "" && !folders.some((x) => x.path === entry.path)) folders.push(entry);
  }
  const names: Record<string, string> = {};
  if (o.names !== null && typeof o.names === "object" && !Array.isArray(o.names)) {
    for (const [k, v] of Object.entries(o.names as Record<string, unknown>)) {
      if (typeof v === "string" && v.trim() !== "" && k.trim() !== "") names[k] = v;
    }
  }
  const out: PlacesCustomisation = { order: texts(o.order), hidden: texts(o.hidden), folders, names };
  if (o.styles !== null && typeof o.styles === "object" && !Array.isArray(o.styles)) {
    const styles: Record<string, BookmarkStyle> = {};
    for (const [k, v] of Object.entries(o.styles as Record<string, unknown>)) {
      if (v === null || typeof v !== "object") continue;
      const s = v as BookmarkStyle;
      const style: BookmarkStyle = {};
      if (typeof s.icon === "string") style.icon = s.icon;
      if (typeof s.color === "string") style.color = s.color;
      if (style.icon !== undefined || style.color !== undefined) styles[k] = style;
    }
    out.styles = styles;
  }
  return out;
}

export function isCustomised(c: PlacesCustomisation): boolean {
  return (
    c.order.length > 0 ||
    c.hidden.length > 0 ||
    c.folders.length > 0 ||
    Object.keys(c.names).length > 0 ||
    Object.keys(c.styles ?? {}).length > 0
  );
}

const unique = (paths: Iterable<string>): string[] => [...new Set(paths)];

// Every known entry by path: the places, then the user's folders that are not places, as kind "folder".
function knownEntries(places: readonly Place[], c: PlacesCustomisation): Map<string, { kind: string; name: string }> {
  const known = new Map<string, { kind: string; name: string }>();
  for (const p of places) if (!known.has(p.path)) known.set(p.path, { kind: p.kind, name: p.name });
  for (const f of c.folders) if (!known.has(f.path)) known.set(f.path, { kind: "folder", name: f.name });
  return known;
}

// The full order: the stored order followed by every known entry (hidden ones included).
function fullOrder(places: readonly Place[], c: PlacesCustomisation): string[] {
  return unique([...c.order, ...knownEntries(places, c).keys()]);
}

// The bookmarks in display order; hidden ones only when asked for (then marked).
export function bookmarks(places: readonly Place[], c: PlacesCustomisation, withHidden = false): Bookmark[] {
  const known = knownEntries(places, c);
  const hidden = new Set(c.hidden);
  const out: Bookmark[] = [];
  for (const path of fullOrder(places, c)) {
    const entry = known.get(path);
    if (!entry || VIRTUAL_PATHS.includes(path)) continue;
    const isHidden = hidden.has(path);
    if (isHidden && !withHidden) continue;
    out.push({ path, name: c.names[path] ?? entry.name, kind: entry.kind, hidden: isHidden, style: c.styles?.[path] ?? null });
  }
  return out;
}

export function hiddenBookmarks(places: readonly Place[], c: PlacesCustomisation): Bookmark[] {
  return bookmarks(places, c, true).filter((b) => b.hidden);
}

// The trash folder and the two virtual locations cannot be bookmarked.
export function canBookmark(path: string, places: readonly Place[]): boolean {
  if (path === "" || VIRTUAL_PATHS.includes(path)) return false;
  return !places.some((p) => p.kind === "trash" && p.path === path);
}

interface Change {
  next: PlacesCustomisation;
  // The notification to show, or null for none.
  message: string | null;
}

function insertAt(order: string[], moved: readonly string[], position: PinPosition): string[] {
  const rest = order.filter((p) => !moved.includes(p));
  const at = rest.indexOf(position.path);
  if (at < 0) return order;
  const index = position.edge === "before" ? at : at + 1;
  return [...rest.slice(0, index), ...moved, ...rest.slice(index)];
}

// Adds folders as bookmarks, at a position or at the end.
export function pin(
  places: readonly Place[],
  c: PlacesCustomisation,
  given: readonly PlacesFolder[],
  position: PinPosition | null = null,
): Change {
  const folders = given.filter((f) => canBookmark(f.path, places));
  const shownBefore = new Set(bookmarks(places, c).map((b) => b.path));
  const nextFolders = [...c.folders];
  for (const f of folders) if (!nextFolders.some((x) => x.path === f.path)) nextFolders.push({ path: f.path, name: f.name });
  const added = unique(folders.map((f) => f.path));
  const withFolders = { ...c, folders: nextFolders };
  let order = unique([...c.order, ...knownEntries(places, withFolders).keys(), ...added]);
  if (position && order.includes(position.path) && !added.includes(position.path)) order = insertAt(order, added, position);
  const next: PlacesCustomisation = { ...withFolders, order, hidden: c.hidden.filter((p) => !added.includes(p)) };

  // A folder is new when it was not a shown bookmark before.
  const fresh = folders.filter((f, i) => !shownBefore.has(f.path) && folders.findIndex((x) => x.path === f.path) === i);
  let message: string | null;
  if (fresh.length > 1) message = `Added ${fresh.length} folders to ${SECTION_TITLE}`;
  else if (fresh.length === 1) message = `Added ${fresh[0].name} to ${SECTION_TITLE}`;
  else if (position) message = null;
  else if (folders.length > 1) message = `These folders are already in ${SECTION_TITLE}`;
  else if (folders.length === 1) {
    const shown = bookmarks(places, c).find((b) => b.path === folders[0].path);
    message = `${shown?.name ?? folders[0].name} is already in ${SECTION_TITLE}`;
  } else message = null;
  return { next, message };
}

// Hides a bookmark; the undo is `unhide`.
export function removeBookmark(places: readonly Place[], c: PlacesCustomisation, path: string): Change {
  const name = bookmarks(places, c, true).find((b) => b.path === path)?.name ?? baseName(path);
  return { next: { ...c, hidden: unique([...c.hidden, path]) }, message: `Removed ${name} from ${SECTION_TITLE}` };
}

export function unhide(c: PlacesCustomisation, path: string): PlacesCustomisation {
  return { ...c, hidden: c.hidden.filter((p) => p !== path) };
}

export function restoreMessage(): string {
  return `Default ${SECTION_TITLE} restored`;
}

// Remove a shown bookmark, else add the folder at the end; null when it cannot be bookmarked.
export function toggleBookmark(places: readonly Place[], c: PlacesCustomisation, folder: PlacesFolder): Change | null {
  if (!canBookmark(folder.path, places)) return null;
  if (bookmarks(places, c).some((b) => b.path === folder.path)) return removeBookmark(places, c, folder.path);
  return pin(places, c, [folder]);
}

// Moves a bookmark before or after another one; null when nothing would change.
export function moveBookmark(
  places: readonly Place[],
  c: PlacesCustomisation,
  path: string,
  target: PinPosition,
): PlacesCustomisation | null {
  const order = fullOrder(places, c);
  if (path === target.path || !order.includes(path) || !order.includes(target.path)) return null;
  const next = insertAt(order, [path], target);
  return next.join("\n") === order.join("\n") ? null : { ...c, order: next };
}

// Alt+ArrowUp / Alt+ArrowDown: the position before the previous or after the next shown bookmark.
export function stepTarget(shown: readonly Bookmark[], path: string, direction: -1 | 1): PinPosition | null {
  const at = shown.findIndex((b) => b.path === path);
  const other = at < 0 ? undefined : shown[at + direction];
  return other ? { path: other.path, edge: direction < 0 ? "before" : "after" } : null;
}

export function moveAnnouncement(name: string, edge: Edge, otherName: string): string {
  return `Moved ${name} ${edge} ${otherName}.`;
}

export function rename(c: PlacesCustomisation, path: string, name: string): PlacesCustomisation {
  const names = { ...c.names };
  if (name.trim() === "") delete names[path];
  else names[path] = name.trim();
  return { ...c, names };
}

// Sets the icon and colour of a bookmark; a style with neither is removed.
export function setStyle(c: PlacesCustomisation, path: string, style: BookmarkStyle): PlacesCustomisation {
  const styles = { ...(c.styles ?? {}) };
  const clean: BookmarkStyle = {};
  if (style.icon) clean.icon = style.icon;
  if (style.color) clean.color = style.color;
  if (clean.icon === undefined && clean.color === undefined) delete styles[path];
  else styles[path] = clean;
  return { ...c, styles };
}

// The drop edge over a row: the upper half is "before".
export function edgeAt(pointerY: number, rowTop: number, rowHeight: number): Edge {
  return pointerY - rowTop < rowHeight / 2 ? "before" : "after";
}
