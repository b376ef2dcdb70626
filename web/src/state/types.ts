// The records of the core's live model of the window, as the page mirrors them.
import type { Failure } from "../ipc/failure";

export type PaneId = "left" | "right";

export interface FileMeta {
  name: string;
  path: string;
  is_dir: boolean;
  is_symlink: boolean;
  hidden: boolean;
  size: number;
  modified: number | null;
  mode: number | null;
  child_count: number | null;
}

export interface Crumb {
  name: string;
  path: string;
}

export interface Capabilities {
  write: boolean;
  rename: boolean;
  trash: boolean;
  restore_trash: boolean;
  replace?: boolean;
  open_external: boolean;
  preview: boolean;
  terminal: boolean;
  shell: boolean;
  permissions?: boolean;
}

export interface TabState {
  id: string;
  revision: number;
  loading: boolean;
  needs_listing: boolean;
  current_path: string;
  unavailable: Failure | null;
  title: string;
  crumbs: Crumb[];
  capabilities: Capabilities;
  files: FileMeta[];
  back: string[];
  forward: string[];
}

export interface PaneState {
  id: PaneId;
  revision: number;
  tabs: TabState[];
  active_tab_id: string;
}

export interface ClipboardMark {
  operation: "copy" | "cut";
  paths: string[];
}

export interface AppState {
  revision: number;
  left_pane: PaneState;
  right_pane: PaneState;
  active_pane: PaneId;
  clipboard: ClipboardMark | null;
  undo_label: string | null;
}

export interface TabDelta {
  tab: TabState;
  base_revision: number;
  upserted: FileMeta[];
  removed: string[];
}

export interface AppUpdate {
  revision: number;
  tabs: TabState[];
  deltas: TabDelta[];
  clipboard: ClipboardMark | null;
  undo_label: string | null;
}

export interface ClipboardChange {
  revision: number;
  clipboard: ClipboardMark | null;
  undo_label: string | null;
}
