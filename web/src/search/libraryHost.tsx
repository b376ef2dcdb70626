// Opening the Saved Searches and Collections dialog from anywhere: showLibrary(request);
// <LibraryHost/>, mounted once, shows it. The dialog is a chunk of its own, loaded when first shown or
// when preloadLibrary() asks for it.
import { lazyDialog } from "../menus/lazyDialog";
import type { PaneId } from "../state/types";
import type { Hit, Query } from "./model";

export interface LibraryRequest {
  closed?(): void;
  paneId: PaneId;
  tabId: string;
  // The entry keys selected in the tab (what "Save selection" saves).
  selected: readonly string[];
  runQuery(query: Query): void;
  showCollection(name: string, hits: Hit[]): void;
  reportError(e: unknown): void;
}

export interface Library {
  queries: Record<string, Query>;
  collections: Record<string, string[]>;
}

// A `load_library` or `save_library_item` answer, with whatever is missing read as empty.
export function readLibrary(answer: unknown): Library {
  const a = (answer ?? {}) as Partial<Library>;
  return { queries: a.queries ?? {}, collections: a.collections ?? {} };
}

const dialog = lazyDialog<LibraryRequest>(() => import("./LibraryDialog"));
export const showLibrary = (request: LibraryRequest): void => dialog.show(request);
export const preloadLibrary = dialog.preload;
export const LibraryHost = dialog.Host;
