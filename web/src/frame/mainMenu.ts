// The entries of the main menu. Each entry runs a handler the window gives; an entry whose handler is
// not given is left out, so the menu lists only what the window can do.
import {
  IconActivity,
  IconAppWindow,
  IconArrowBackUp,
  IconBolt,
  IconCommand,
  IconInfoCircle,
  IconKeyboard,
  IconLayoutNavbar,
  IconListSearch,
  IconPalette,
  IconPlus,
  IconPower,
  IconRestore,
  IconServer,
  IconSettings,
  IconTool,
  type Icon,
} from "@tabler/icons-react";
import { createElement, type ReactNode } from "react";

import { normaliseEntries, type Absent, type MenuEntry, type MenuItem, type MenuSubmenu } from "../menus/model";

type Handler = () => void;

export interface MainMenuActions {
  // Without an active tab the menu has no entries.
  hasActiveTab: boolean;
  newTab?: Handler;
  newWindow?: Handler;
  reopenTab?: Handler;
  // Present while the app state has an undo label.
  undo?: { label: string; run: Handler } | null;
  commandPalette?: Handler;
  jump?: Handler;
  connectServer?: Handler;
  library?: Handler;
  operations?: Handler;
  tools?: { compare?: Handler; duplicates?: Handler; cleanFolder?: Handler };
  // The "Workspace" submenu or the "Create Workspace…" item, built with the workspaces.
  workspace?: MenuEntry | null;
  // The Theme submenu (themeSubmenu below).
  theme?: MenuSubmenu | null;
  // The command bar's placement, for the "Command Bar" submenu shown while it is hidden.
  commandBar?: { placement: CommandBarPlacement; choose: (placement: CommandBarPlacement) => void } | null;
  preferences?: Handler;
  shortcuts?: Handler;
  about?: Handler;
  quit: Handler;
}

export type CommandBarPlacement = "top" | "bottom" | "hidden";

// The first shortcut text of an action, or "".
type ShortcutOf = (action: string) => string;

const icon = (component: Icon): ReactNode => createElement(component, { size: 16, stroke: 1.75 });

function item(label: string, run: Handler | undefined, shortcut: string, iconNode?: ReactNode): MenuItem | null {
  if (!run) return null;
  return { label, icon: iconNode, shortcut: shortcut || undefined, onClick: () => run() };
}

const PLACEMENTS: readonly { value: CommandBarPlacement; label: string }[] = [
  { value: "top", label: "Top" },
  { value: "bottom", label: "Bottom" },
  { value: "hidden", label: "Hidden" },
];

function placementName(placement: CommandBarPlacement): string {
  return PLACEMENTS.find((p) => p.value === placement)?.label ?? "";
}

export function commandBarSubmenu(placement: CommandBarPlacement, choose: (p: CommandBarPlacement) => void): MenuSubmenu {
  return {
    type: "submenu",
    label: "Command Bar",
    icon: icon(IconLayoutNavbar),
    hint: placementName(placement),
    items: PLACEMENTS.map(({ value, label }) => ({
      label,
      radio: true,
      checked: value === placement,
      onClick: () => {
        if (value !== placement) choose(value);
      },
    })),
  };
}

interface ThemeChoice {
  id: string;
  name: string;
  swatch?: ReactNode;
}

// The Theme submenu: the palettes in order as a radio group, the current one's name as the hint.
export function themeSubmenu(palettes: readonly ThemeChoice[], current: string, choose: (id: string) => void): MenuSubmenu {
  const chosen = palettes.find((p) => p.id === current);
  return {
    type: "submenu",
    label: "Theme",
    icon: icon(IconPalette),
    hint: chosen?.name,
    items: palettes.map((p) => ({
      label: p.name,
      icon: p.swatch,
      radio: true,
      checked: p.id === current,
      current: p.id === current,
      onClick: () => choose(p.id),
    })),
  };
}

export function mainMenuEntries(actions: MainMenuActions, shortcutOf: ShortcutOf): MenuEntry[] {
  if (!actions.hasActiveTab) return [];
  const t = actions.tools ?? {};
  const tools = normaliseEntries([
    item("Compare and Sync Folders…", t.compare, ""),
    item("Find Duplicate Files…", t.duplicates, ""),
    item("Clean Folder or Drive…", t.cleanFolder, ""),
  ]);
  const entries: (MenuEntry | Absent)[] = [
    item("New Tab", actions.newTab, shortcutOf("newTab"), icon(IconPlus)),
    item("New Window", actions.newWindow, shortcutOf("newWindow"), icon(IconAppWindow)),
    item("Reopen Closed Tab", actions.reopenTab, shortcutOf("reopenTab"), icon(IconRestore)),
    actions.undo && item(`Undo ${actions.undo.label}`, actions.undo.run, shortcutOf("undo"), icon(IconArrowBackUp)),
    { type: "separator" },
    item("Command Palette…", actions.commandPalette, shortcutOf("commandPalette"), icon(IconCommand)),
    item("Jump to Folder…", actions.jump, shortcutOf("jump"), icon(IconBolt)),
    item("Connect to Server…", actions.connectServer, shortcutOf("connectSsh"), icon(IconServer)),
    item("Saved Searches…", actions.library, shortcutOf("library"), icon(IconListSearch)),
    item("Operations…", actions.operations, "", icon(IconActivity)),
    tools.length > 0 && { type: "submenu", label: "Tools", icon: icon(IconTool), items: tools },
    { type: "separator" },
    actions.workspace,
    actions.theme,
    actions.commandBar?.placement === "hidden" && commandBarSubmenu("hidden", actions.commandBar.choose),
    item("Preferences", actions.preferences, shortcutOf("preferences"), icon(IconSettings)),
    item("Keyboard Shortcuts", actions.shortcuts, shortcutOf("shortcuts"), icon(IconKeyboard)),
    item("About Tovrel", actions.about, "", icon(IconInfoCircle)),
    { type: "separator" },
    item("Quit", actions.quit, shortcutOf("quit"), icon(IconPower)),
  ];
  return normaliseEntries(entries);
}
