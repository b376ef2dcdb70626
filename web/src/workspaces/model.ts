// The rules of the workspace chip, its menu, the New Workspace dialog and the workspace manager that do
// not depend on drawing: which workspace a window falls back to, the menu's entries, the form's first
// values and the draft it sends.
import type { ReactNode } from "react";

import type { MenuEntry } from "../menus/model";
import { LAYOUT_KEYS, WORKSPACE_COLORS, type Prefs } from "../prefs/defaults";
import type { Workspace, WorkspaceOverview } from "../prefs/store";
import { uniqueName } from "../prefs/workspaces";

export function isElsewhere(overview: WorkspaceOverview, id: string): boolean {
  return (overview.elsewhere ?? []).includes(id);
}

// The workspace a window shows when it leaves `leaving`: the machine default, else the first workspace,
// among those other windows do not hold; none when there is none.
export function fallbackWorkspace(overview: WorkspaceOverview, leaving: string): string | null {
  const free = overview.workspaces.filter((w) => w.id !== leaving && !isElsewhere(overview, w.id));
  const byDefault = free.find((w) => w.id === overview.machineDefault);
  return (byDefault ?? free[0])?.id ?? null;
}

// The colour a new workspace starts with: the first (gray aside) that no workspace uses, else blue.
export function firstFreeColor(workspaces: readonly Workspace[]): string {
  const used = new Set(workspaces.map((w) => w.color));
  return WORKSPACE_COLORS.find((c) => c !== "gray" && !used.has(c)) ?? "blue";
}

// What the manager says about a workspace in its list.
export function workspaceNotes(overview: WorkspaceOverview, id: string): string {
  const notes: string[] = [];
  if (overview.active === id) notes.push("Current");
  if (isElsewhere(overview, id)) notes.push("In another window");
  if (overview.machineDefault === id) notes.push("Opens at startup");
  return notes.join(" · ");
}

interface MenuActions {
  shortcut(action: string): string;
  switchTo(id: string): void;
  openInWindow(id: string): void;
  newWorkspace(): void;
  reset(): void;
  manage(): void;
  nameMode: boolean;
  toggleNameMode(): void;
  icon?(workspace: Workspace): ReactNode;
}

// The entries of the workspace menu, in store order, then the workspace commands.
export function workspaceMenu(overview: WorkspaceOverview, actions: MenuActions): MenuEntry[] {
  const entries: MenuEntry[] = overview.workspaces.map((w, i) => {
    const elsewhere = isElsewhere(overview, w.id);
    const active = overview.active === w.id;
    return {
      label: w.name,
      icon: actions.icon?.(w),
      radio: true,
      checked: active,
      current: active,
      disabled: elsewhere,
      shortcut: elsewhere ? "In another window" : i < 9 ? actions.shortcut(`workspace${i + 1}`) || undefined : undefined,
      aside: elsewhere
        ? { label: "Already open in another window", disabled: true, onClick: () => undefined }
        : { label: "Open in a new window (Ctrl+Enter)", onClick: () => actions.openInWindow(w.id) },
      onClick: (info) => (info.newTab ? actions.openInWindow(w.id) : actions.switchTo(w.id)),
    };
  });
  entries.push(
    { type: "separator" },
    { label: "New Workspace…", shortcut: actions.shortcut("newWorkspace") || undefined, onClick: actions.newWorkspace },
  );
  if (overview.active !== null)
    entries.push({
      label: "Reopen Saved Layout",
      shortcut: actions.shortcut("resetWorkspace") || undefined,
      onClick: actions.reset,
    });
  entries.push(
    { label: "Manage Workspaces…", shortcut: actions.shortcut("manageWorkspaces") || undefined, onClick: actions.manage },
    { type: "separator" },
    { label: "Show Name in Title Bar", checked: actions.nameMode, onClick: actions.toggleNameMode },
  );
  return entries;
}

type StartFrom = "window" | "blank" | "copy";

export interface NewWorkspaceForm {
  name: string;
  icon: string;
  color: string;
  from: StartFrom;
  copyOf: string | null;
}

export function initialForm(overview: WorkspaceOverview): NewWorkspaceForm {
  return { name: "", icon: "briefcase", color: firstFreeColor(overview.workspaces), from: "window", copyOf: overview.active };
}

// The field's note when the name is taken already (the name is still accepted).
export function takenNote(name: string, workspaces: readonly Workspace[]): string | null {
  const trimmed = name.trim();
  const names = workspaces.map((w) => w.name);
  if (!trimmed || uniqueName(trimmed, names) === trimmed) return null;
  return `Another workspace is called “${trimmed}”. Try “${uniqueName(trimmed, names)}”.`;
}

interface CreateRequest {
  draft: Record<string, unknown>;
  captureTabs: boolean;
}

// The draft of the New Workspace dialog; null when the form cannot be sent.
export function draftOf(form: NewWorkspaceForm, overview: WorkspaceOverview, global: Prefs): CreateRequest | null {
  const name = form.name.trim();
  if (!name) return null;
  const base = { name, icon: form.icon, color: form.color };
  const globalTheme = { palette: global.palette, style: global.theme };
  const active = overview.workspaces.find((w) => w.id === overview.active) ?? null;
  if (form.from === "window") {
    let view: Record<string, unknown> = overview.view;
    if (!active) {
      view = {};
      const g = global as unknown as Record<string, unknown>;
      for (const key of LAYOUT_KEYS) if (g[key] !== undefined) view[key] = g[key];
    }
    return {
      draft: {
        ...base,
        theme: active?.theme ?? globalTheme,
        settings: active?.settings ?? {},
        startup: active?.startup ?? "resume",
        layout: { panes: null, view },
      },
      captureTabs: true,
    };
  }
  if (form.from === "blank")
    return {
      draft: { ...base, theme: globalTheme, settings: {}, startup: "resume", layout: { panes: null, view: {} } },
      captureTabs: false,
    };
  const source = overview.workspaces.find((w) => w.id === form.copyOf);
  if (!source) return null;
  return {
    draft: {
      ...base,
      theme: source.theme,
      settings: source.settings,
      startup: source.startup ?? "resume",
      layout: source.layout ?? { panes: null, view: {} },
    },
    captureTabs: false,
  };
}

// The workspace that moves one step up or down in the manager's list, as the new order; null at the ends.
export function movedOrder(workspaces: readonly Workspace[], id: string, step: -1 | 1): string[] | null {
  const ids = workspaces.map((w) => w.id);
  const from = ids.indexOf(id);
  const to = from + step;
  if (from < 0 || to < 0 || to >= ids.length) return null;
  [ids[from], ids[to]] = [ids[to], ids[from]];
  return ids;
}

interface SavedPane {
  tabs: { path: string; [key: string]: unknown }[];
  active: number;
}
export interface SavedPanes {
  left: SavedPane;
  right: SavedPane;
  active: string;
  [key: string]: unknown;
}

// The saved panes without the tab at `index` of `side`: the pane's active tab stays the same tab when an
// earlier one goes, else the nearest; with both panes empty nothing is saved.
export function removeSavedTab(panes: SavedPanes, side: "left" | "right", index: number): SavedPanes | null {
  const pane = panes[side];
  const tabs = pane.tabs.filter((_, i) => i !== index);
  const active = index < pane.active ? pane.active - 1 : Math.min(pane.active, Math.max(0, tabs.length - 1));
  const next = { ...panes, [side]: { ...pane, tabs, active } } as SavedPanes;
  return next.left.tabs.length === 0 && next.right.tabs.length === 0 ? null : next;
}

// The name of a duplicate: the name and " copy", made unique.
export function copyName(name: string, workspaces: readonly Workspace[]): string {
  return uniqueName(
    `${name} copy`,
    workspaces.map((w) => w.name),
  );
}

// The drag type of a workspace dragged in the manager's list.
export const WORKSPACE_DRAG_TYPE = "application/x-tovrel-workspace";

// The order after `moved` is dropped on `target` (it goes before it); null when nothing moves.
export function droppedOrder(workspaces: readonly Workspace[], moved: string, target: string): string[] | null {
  const ids = workspaces.map((w) => w.id);
  if (moved === target || !ids.includes(moved) || !ids.includes(target)) return null;
  const rest = ids.filter((id) => id !== moved);
  rest.splice(rest.indexOf(target), 0, moved);
  return rest;
}

// The workspace's settings with `key` set to `value`, or without it (back to the global value).
export function withSetting(settings: Record<string, unknown>, key: string, value?: unknown): Record<string, unknown> {
  const next = { ...settings };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return next;
}

// The head of the manager's Settings tab.
export function overridesSummary(count: number): string {
  return count === 0
    ? "This workspace uses your global preferences. Change a value to set it for this workspace only."
    : `${count} setting${count > 1 ? "s" : ""} differ from your global preferences.`;
}
