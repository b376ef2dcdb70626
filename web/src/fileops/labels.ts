// Names the file commands show: the trash as the sidebar calls it, whether a folder lies in the trash,
// and how a group of entries is named in confirmations and notices.
import { itemsLabel } from "../format/format";

export { DEFAULT_TRASH_NAME, inTrash, trashName, trashPlace, type TrashPlace } from "../sidebar/trash";

// “name” for one entry, else the count worded with the noun ("3 items", "2 selected items").
export function entriesLabel(names: readonly string[], noun: "item" | "selected item" = "item"): string {
  return itemsLabel(names, noun);
}
