// The buttons of a pane's command bar: built from the pane's bound actions, each button runs its action
// of the catalogue by id (or opens the New menu). Priorities say which buttons a narrow pane hides.
import { IconPlus, type Icon } from "@tabler/icons-react";

import { otherPaneReason } from "../transfers/actions";
import type { PaneId } from "../state/types";
import { firstShortcut, withShortcut, type BoundActions } from "./bind";
import { transferContext, writable, type FileActionContext } from "./catalogue";

type BarGroup = "create" | "edit" | "context";

export interface CommandBarItem {
  id: string;
  label: string;
  icon: Icon | null;
  disabled: boolean;
  danger: boolean;
  group: BarGroup;
  priority: 1 | 2 | 3;
  tooltip: string;
  // The owner id of the menu the button opens, or null.
  menuOwner: string | null;
  // The action a click runs (by id), or null for the New menu.
  action: string | null;
}

interface CommandBarInput {
  // The pane's context: its tab, the selection as files, no target.
  context: FileActionContext;
  // The pane's actions bound to the selection, and to the folder itself (no files).
  selection: BoundActions;
  folder: BoundActions;
  // The shortcut texts of an action ("" when it has none).
  shortcut(action: string): string;
  // The tab shows a search.
  searchShown: boolean;
  // The trash can be restored from (the sidebar data says so).
  canRestore: boolean;
  // The label of the other pane's folder, when there is one.
  destinationLabel: string | null;
}

// Below these widths of the pane, buttons of priority 3 (and then 2, with the dividers) are hidden.
const HIDE_THIRD_BELOW = 480;
const HIDE_SECOND_BELOW = 410;

// The highest priority shown in a pane of this width.
export function shownPriority(width: number): 1 | 2 | 3 {
  if (width <= HIDE_SECOND_BELOW) return 1;
  if (width <= HIDE_THIRD_BELOW) return 2;
  return 3;
}

const otherSideName = (side: PaneId) => (side === "left" ? "Right" : "Left");
const withoutEllipsis = (text: string) => text.replace(/…$/, "");

export function commandBarItems(input: CommandBarInput): CommandBarItem[] {
  const c = input.context;
  const sc = (id: string) => firstShortcut(input.shortcut(id));
  const some = c.files.length > 0;
  const items: CommandBarItem[] = [];

  if (c.inTrash) {
    if (input.canRestore) {
      const restore = input.selection.get("restore");
      const enabled = some && restore?.enabled === true;
      items.push({
        id: "restore",
        label: "Restore",
        icon: restore?.icon ?? null,
        disabled: !enabled,
        danger: false,
        group: "edit",
        priority: 1,
        tooltip: enabled ? "Restore to the original folder" : "Restore: select an item first",
        menuOwner: null,
        action: "restore",
      });
    }
    const del = input.selection.get("deleteForever");
    if (del) items.push(actionItem(del, "Delete Permanently", "edit", 1, sc("deleteForever"), "select an item first"));
    return items;
  }

  const folderReason = c.deviceOverview
    ? "open a drive or folder first"
    : input.searchShown
      ? "close the search first"
      : c.tab.unavailable
        ? "this folder is unavailable"
        : !writable(c)
          ? "this location is read-only"
          : null;

  // New: a folder or a document.
  const newFolder = input.folder.get("newFolder");
  const newEnabled = folderReason === null && newFolder?.enabled === true;
  const newTip = `New ${withShortcut("folder", sc("newFolder"))} or ${withShortcut("document", sc("newDocument"))}`;
  items.push({
    id: "new",
    label: "New",
    icon: IconPlus,
    disabled: !newEnabled,
    danger: false,
    group: "create",
    priority: 1,
    tooltip: newEnabled ? newTip : `${newTip}: ${folderReason ?? "this location is read-only"}`,
    menuOwner: `new:${c.paneId}`,
    action: null,
  });

  const paste = input.folder.get("paste");
  if (paste && paste.visible) {
    const enabled = folderReason === null && paste.enabled;
    items.push({
      id: "paste",
      label: "Paste",
      icon: paste.icon,
      disabled: !enabled,
      danger: false,
      group: "create",
      priority: 1,
      tooltip: enabled
        ? withShortcut("Paste into this folder", sc("paste"))
        : `${withShortcut("Paste", sc("paste"))}: ${folderReason ?? "nothing to paste here"}`,
      menuOwner: null,
      action: "paste",
    });
  }

  // Cut, Copy, Rename (or Batch Rename), and Trash (or Delete Permanently) through one rule.
  const itemReason = c.deviceOverview
    ? "drives cannot be changed here"
    : some
      ? c.tab.unavailable
        ? "this folder is unavailable"
        : "this location is read-only"
      : "select an item first";
  const rule = (id: string, label: string, priority: 1 | 2, forced = false) => {
    const a = input.selection.get(id);
    if (!a || (!a.visible && !forced)) return;
    const enabled = a.enabled && !c.deviceOverview && (!forced || some);
    const tip = withShortcut(withoutEllipsis(a.menuLabel), sc(id));
    items.push({
      id,
      label,
      icon: a.icon,
      disabled: !enabled,
      danger: a.danger,
      group: "edit",
      priority,
      tooltip: enabled ? tip : `${tip}: ${itemReason}`,
      menuOwner: null,
      action: id,
    });
  };
  rule("cut", "Cut", 2);
  rule("copy", "Copy", 1);
  if (c.files.length > 1) rule("batchRename", "Rename", 2, true);
  else rule("rename", "Rename", 2, true);
  if (c.tab.capabilities.trash) rule("trash", c.trashName, 1);
  else rule("deleteForever", "Delete Permanently", 1);

  if (!some || c.deviceOverview) return items;

  const type = input.selection.get("typeAction");
  if (type && type.visible) {
    items.push({
      id: "typeAction",
      label: type.label,
      icon: type.icon,
      disabled: !type.enabled,
      danger: false,
      group: "context",
      priority: 2,
      tooltip: type.enabled ? type.label : `${type.label}: not available here`,
      menuOwner: null,
      action: "typeAction",
    });
  }

  const preview = input.selection.get("preview");
  if (preview && preview.visible) items.push(actionItem(preview, "Preview", "context", 3, sc("preview"), "not available here"));

  // Copy and move to the other pane.
  const side = otherSideName(c.paneId);
  const transfer = (id: "copyToOtherPane" | "moveToOtherPane", verb: string, priority: 2 | 3) => {
    const a = input.selection.get(id);
    if (!a || !a.visible) return;
    const pane = `${verb} to the ${side.toLowerCase()} pane`;
    const reason = otherPaneReason(transferContext(c), id === "moveToOtherPane");
    const tooltip = a.enabled
      ? withShortcut(input.destinationLabel ? `${verb} to ${input.destinationLabel}` : pane, sc(id))
      : `${withShortcut(pane, sc(id))}: ${reason ?? "not available here"}`;
    items.push({
      id,
      label: `${verb} to ${side}`,
      icon: a.icon,
      disabled: !a.enabled,
      danger: false,
      group: "context",
      priority,
      tooltip,
      menuOwner: null,
      action: id,
    });
  };
  transfer("copyToOtherPane", "Copy", 2);
  transfer("moveToOtherPane", "Move", 3);
  return items;
}

function actionItem(
  a: { id: string; icon: Icon | null; enabled: boolean; danger: boolean; menuLabel: string },
  label: string,
  group: BarGroup,
  priority: 1 | 2 | 3,
  shortcut: string,
  reason: string,
): CommandBarItem {
  const enabled = a.enabled;
  const tip = withShortcut(withoutEllipsis(a.menuLabel), shortcut);
  return {
    id: a.id,
    label,
    icon: a.icon,
    disabled: !enabled,
    danger: a.danger,
    group,
    priority,
    tooltip: enabled ? tip : `${tip}: ${reason}`,
    menuOwner: null,
    action: a.id,
  };
}
