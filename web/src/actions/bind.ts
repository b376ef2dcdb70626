// Binding the catalogue to one context: every declaration evaluated once (label, menu label, icon,
// visibility, enablement) with a `run` that calls the declaration, or its fallback while disabled.
import type { Icon } from "@tabler/icons-react";
import { createElement } from "react";

import type { MenuItem } from "../menus/model";
import { ACTION_CATALOGUE, type ActionContext, type ActionDef } from "./catalogue";

interface BoundAction {
  id: string;
  label: string;
  menuLabel: string;
  icon: Icon | null;
  visible: boolean;
  danger: boolean;
  enabled: boolean;
  palette: boolean;
  // False when the action was not handled (its key goes on to the focused element).
  run(): boolean;
}

export type BoundActions = ReadonlyMap<string, BoundAction>;

function value<T>(v: T | ((c: ActionContext) => T), c: ActionContext): T {
  return typeof v === "function" ? (v as (c: ActionContext) => T)(c) : v;
}

function bindAction(def: ActionDef, c: ActionContext): BoundAction {
  const label = value(def.label, c);
  const enabled = def.enabled ? def.enabled(c) : true;
  return {
    id: def.id,
    label,
    menuLabel: def.menuLabel !== undefined ? value(def.menuLabel, c) : label,
    icon: def.iconFor ? def.iconFor(c) : (def.icon ?? null),
    visible: def.visible ? def.visible(c) : true,
    danger: def.danger ?? false,
    enabled,
    palette: def.palette ?? true,
    run: () => {
      if (enabled) return def.run(c) !== false;
      return def.onUnavailable ? def.onUnavailable(c) !== false : true;
    },
  };
}

export function bindActions(c: ActionContext, defs: readonly ActionDef[] = ACTION_CATALOGUE): BoundActions {
  const table = new Map<string, BoundAction>();
  for (const def of defs) table.set(def.id, bindAction(def, c));
  return table;
}

// Runs an action by id: false when no action of that id is bound or it did not handle the call.
export function runAction(table: BoundActions, id: string): boolean {
  const bound = table.get(id);
  return bound ? bound.run() : false;
}

// The first of an action's shortcut texts (they are joined with " / ").
export const firstShortcut = (text: string): string => text.split(" / ")[0];

// A text with the action's shortcut in parentheses, when it has one.
export function withShortcut(text: string, shortcut: string): string {
  return shortcut ? `${text} (${shortcut})` : text;
}

// The menu entry of a bound action: absent while invisible, disabled while not enabled.
export function actionEntry(bound: BoundAction | undefined, shortcut: string): MenuItem | null {
  if (!bound || !bound.visible) return null;
  return {
    label: bound.menuLabel,
    icon: bound.icon ? createElement(bound.icon, { size: 16, stroke: 1.75 }) : undefined,
    shortcut: firstShortcut(shortcut) || undefined,
    disabled: !bound.enabled,
    danger: bound.danger || undefined,
    onClick: () => {
      if (bound.enabled) bound.run();
    },
  };
}
