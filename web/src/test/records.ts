// Small builders of app state records for tests.
import type { AppState, FileMeta, PaneId, PaneState, TabState } from "../state/types";

export function file(path: string, extra: Partial<FileMeta> = {}): FileMeta {
  return {
    name: path.split("/").pop()!,
    path,
    is_dir: false,
    is_symlink: false,
    hidden: false,
    size: 1,
    modified: null,
    mode: null,
    child_count: null,
    ...extra,
  };
}

export function tab(id: string, revision: number, extra: Partial<TabState> = {}): TabState {
  return {
    id,
    revision,
    loading: false,
    needs_listing: false,
    current_path: "local:///home/u",
    unavailable: null,
    title: "u",
    crumbs: [],
    capabilities: {
      write: true,
      rename: true,
      trash: true,
      restore_trash: false,
      replace: true,
      open_external: true,
      preview: true,
      terminal: true,
      shell: true,
      permissions: true,
    },
    files: [],
    back: [],
    forward: [],
    ...extra,
  };
}

export function pane(id: PaneId, revision: number, tabs: TabState[], active = tabs[0]?.id ?? ""): PaneState {
  return { id, revision, tabs, active_tab_id: active };
}

export function state(revision: number, left: PaneState, right: PaneState, active: PaneId = "left"): AppState {
  return { revision, left_pane: left, right_pane: right, active_pane: active, clipboard: null, undo_label: null };
}
