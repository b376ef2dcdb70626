// The workspaces in the window: the chip in the header bar with its menu, and the host of the New
// Workspace dialog and the workspace manager, whose code is a chunk of its own (WorkspaceManager.tsx).
import { Tooltip } from "@mantine/core";
import { IconChevronDown, IconCircleOff } from "@tabler/icons-react";
import { lazy, Suspense, useSyncExternalStore, type MouseEvent } from "react";

import { workspaceMenuPosition } from "../frame/anchors";
import { WORKSPACE_MENU_OWNER } from "../frame/frame";
import { closeMenu, openMenuOwner, showMenu } from "../menus/store";
import { effectiveBindings, shortcutLabel, usePrefs, type Keymaps, type Prefs } from "../prefs";
import type { MenuEntry } from "../menus/model";
import type { WorkspaceOverview } from "../prefs/store";
import { setIcon } from "../sidebar/icons";
import type { WorkspaceController } from "./controller";
import "./workspaces.css";
import { workspaceMenu } from "./model";

// A workspace's icon: the glyph at two thirds of its box, in the workspace's colour.
export function WorkspaceIcon({ icon, color, size }: { icon: string; color: string; size: number }) {
  const Glyph = setIcon(icon);
  return (
    <span className="workspace-icon" style={{ width: size, height: size }} aria-hidden>
      <Glyph size={Math.round(size * 0.66)} stroke={1.8} color={`var(--mantine-color-${color}-filled)`} />
    </span>
  );
}

function shortcutOf(keymaps: Keymaps, keyMode: Prefs["keyMode"], action: string): string {
  return shortcutLabel(effectiveBindings(keymaps, keyMode), action).split(" / ")[0] ?? "";
}

export function WorkspaceChip({ controller }: { controller: WorkspaceController }) {
  const { prefs, setPrefs, keymaps, workspaces: overview, activeWorkspace } = usePrefs();
  if (!overview || overview.workspaces.length === 0) return null;
  const nameMode = prefs.workspaceSwitcher === "name";
  const name = activeWorkspace?.name ?? "No workspace";
  const shortcut = (action: string) => shortcutOf(keymaps, prefs.keyMode, action);
  const menuShortcut = shortcut("workspaces");
  const tip = (nameMode ? "Switch workspace" : name) + (menuShortcut ? ` (${menuShortcut})` : "");
  const open = (e?: MouseEvent<HTMLButtonElement>) => {
    if (openMenuOwner() === WORKSPACE_MENU_OWNER) {
      closeMenu();
      return;
    }
    e?.currentTarget.blur();
    openWorkspaceMenu(controller, overview, {
      shortcut,
      nameMode,
      toggleNameMode: () => setPrefs({ workspaceSwitcher: nameMode ? "icon" : "name" }),
    });
  };
  return (
    <Tooltip label={tip} withinPortal openDelay={400}>
      <button
        type="button"
        className={`headerbar__button workspace-chip${nameMode ? " workspace-chip--name" : ""}`}
        aria-label={`Workspace: ${name}. Switch workspace`}
        aria-haspopup="menu"
        data-menu-anchor={WORKSPACE_MENU_OWNER}
        data-testid="workspace-chip"
        onMouseDown={(e) => e.preventDefault()}
        onClick={open}
      >
        {activeWorkspace ? (
          <WorkspaceIcon icon={activeWorkspace.icon} color={activeWorkspace.color} size={20} />
        ) : (
          <IconCircleOff size={18} stroke={1.6} />
        )}
        {nameMode && <span className="workspace-chip__name">{name}</span>}
        {nameMode && <IconChevronDown size={14} />}
      </button>
    </Tooltip>
  );
}

interface MenuOptions {
  shortcut(action: string): string;
  nameMode: boolean;
  toggleNameMode(): void;
}

function menuEntries(controller: WorkspaceController, overview: WorkspaceOverview, options: MenuOptions) {
  return workspaceMenu(overview, {
    shortcut: options.shortcut,
    switchTo: (id) => void controller.switchTo(id),
    openInWindow: (id) => void controller.openInWindow(id),
    newWorkspace: () => controller.openDialog({ kind: "new" }),
    reset: () => void controller.switchTo(overview.active, { reset: true }),
    manage: () => controller.openDialog({ kind: "manager", select: null }),
    nameMode: options.nameMode,
    toggleNameMode: options.toggleNameMode,
    icon: (w) => <WorkspaceIcon icon={w.icon} color={w.color} size={18} />,
  });
}

// The main menu's entry: the "Workspace" submenu, or "Create Workspace…" while there is none.
export function mainMenuWorkspaceEntry(
  controller: WorkspaceController,
  overview: WorkspaceOverview | null,
  options: MenuOptions,
): MenuEntry | null {
  if (!overview) return null;
  if (overview.workspaces.length === 0)
    return { label: "Create Workspace…", onClick: () => controller.openDialog({ kind: "new" }) };
  return { type: "submenu", label: "Workspace", items: menuEntries(controller, overview, options) };
}

export function openWorkspaceMenu(controller: WorkspaceController, overview: WorkspaceOverview, options: MenuOptions): void {
  const place = workspaceMenuPosition();
  const items = menuEntries(controller, overview, options);
  showMenu({ items, x: place?.x ?? 8, y: place?.y ?? 40, alignEnd: place?.alignEnd, owner: WORKSPACE_MENU_OWNER });
}

const loadManager = () => import("./WorkspaceManager");
const WorkspaceManager = lazy(loadManager);

// Fetches the dialogs' code ahead of their first use; failures surface when one is shown.
export function preloadWorkspaceManager(): void {
  void loadManager().catch(() => undefined);
}

// The open workspace dialog, if any.
export function WorkspaceDialogs({ controller }: { controller: WorkspaceController }) {
  const dialog = useSyncExternalStore(controller.subscribe, controller.getDialog);
  const { workspaces: overview } = usePrefs();
  if (!dialog || !overview) return null;
  return (
    <Suspense fallback={null}>
      <WorkspaceManager controller={controller} overview={overview} dialog={dialog} />
    </Suspense>
  );
}
