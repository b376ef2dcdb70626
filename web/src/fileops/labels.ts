// Names the file commands show: the trash as the sidebar calls it, whether a folder lies in the trash,
// and how a group of entries is named in confirmations and notices.
import { itemsLabel } from "../format/format";
import { readCustomisation } from "../sidebar/bookmarks";
import { isPrefix, readSidebarData } from "../sidebar/data";

export const DEFAULT_TRASH_NAME = "Trash";

export interface TrashPlace {
  // The trash folder's location.
  path: string;
  // Its name in the sidebar (the user's own name for it when renamed).
  name: string;
}

// The trash place of the `sidebar` answer, named as the sidebar shows it; none when there is no trash.
export function trashPlace(side: unknown, sidebarPlaces?: unknown): TrashPlace | null {
  const place = readSidebarData(side).places.find((p) => p.kind === "trash");
  if (!place) return null;
  const own = readCustomisation(sidebarPlaces).names[place.path];
  return { path: place.path, name: own ?? (place.name.trim() !== "" ? place.name : DEFAULT_TRASH_NAME) };
}

export function trashName(place: TrashPlace | null): string {
  return place?.name ?? DEFAULT_TRASH_NAME;
}

// Whether a folder is the trash folder or lies inside it.
export function inTrash(location: string, place: TrashPlace | null): boolean {
  return place !== null && isPrefix(place.path, location);
}

// “name” for one entry, else the count worded with the noun ("3 items", "2 selected items").
export function entriesLabel(names: readonly string[], noun: "item" | "selected item" = "item"): string {
  return itemsLabel(names, noun);
}
