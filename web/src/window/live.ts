// What the window's parts read as it is now rather than as it was last drawn.
import type { PaneId } from "../state/types";
import type { FileViewHandle } from "../views/FileView";

export type Live<T> = { readonly current: T };

// The file views of the two panes, set as they are built.
export type ViewHandles = Live<Record<PaneId, FileViewHandle | null>>;
