// What the bottom panel shows as drawn now: the view (the preview's place taken by the info view while
// the preview is in the sidebar), the active terminal and its folder, why the terminal cannot change to
// the pane's folder, and the views offered in the header with their arrow keys.
import type { KeyboardEvent as ReactKeyboardEvent, RefObject } from "react";

import type { BottomPanelProps } from "./BottomPanel";
import type { PanelView, Snapshot, TabTerminals } from "./store";
import { sshHost, terminalPathOf } from "./words";

// A view's name with its action's shortcut, for tooltips.
export const withShortcut = (name: string, shortcut: string) => (shortcut ? `${name} (${shortcut})` : name);

export const VIEW_ACTIONS: Record<PanelView, string> = {
  terminal: "terminalPanel",
  preview: "previewPanel",
  info: "infoPanel",
};

export function panelView(
  p: BottomPanelProps,
  t: TabTerminals,
  shown: PanelView,
  snap: Snapshot,
  section: RefObject<HTMLElement | null>,
) {
  // A panel left on the preview shows the info view while the preview is in the sidebar.
  const view: PanelView = shown === "preview" && !p.previewInPanel ? "info" : shown;
  const previewed = view === "preview" ? p.previewEntries() : [];
  const shell = !!p.tab.capabilities?.shell;
  const available = t.terminals.length > 0 || shell;
  const active = t.terminals.find((r) => r.id === t.activeTerminalId) ?? null;
  const folder = active ? snap.views.get(active.id)?.folder || active.path : p.tab.current_path;
  const count = t.terminals.length;
  const label = view === "terminal" ? "Terminal" : view === "preview" ? "Preview" : "Info";
  const host = sshHost(folder);
  const changeRefusal = !active
    ? null
    : snap.views.get(active.id)?.exited
      ? "The terminal's shell has ended"
      : terminalPathOf(p.tab.current_path, folder) === null
        ? host !== null
          ? `The pane's folder is not on ${host}`
          : "The pane's folder is not on this computer"
        : null;

  // Shows a view; a tab without terminals starts its first one for the terminal view.
  const choose = (v: PanelView) => {
    if (v === "terminal" && count === 0) p.store.open(p.tab.id, p.tab.current_path);
    else p.store.show(p.tab.id, v, false);
  };
  // The views offered in the header, and whether each can be chosen.
  const views: { view: PanelView; enabled: boolean }[] = [
    { view: "terminal", enabled: available },
    ...(p.previewInPanel ? [{ view: "preview" as const, enabled: true }] : []),
    { view: "info", enabled: true },
  ];
  const viewKeys = (e: ReactKeyboardEvent) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || (e.key !== "ArrowLeft" && e.key !== "ArrowRight")) return;
    const enabled = views.filter((v) => v.enabled);
    const at = enabled.findIndex((v) => v.view === view);
    const next = enabled[(at + (e.key === "ArrowRight" ? 1 : -1) + enabled.length) % enabled.length];
    e.preventDefault();
    if (!next || next.view === view) return;
    choose(next.view);
    requestAnimationFrame(() => section.current?.querySelector<HTMLElement>(`[data-panel-view="${next.view}"]`)?.focus());
  };

  return { view, previewed, shell, available, active, folder, count, label, changeRefusal, choose, viewKeys };
}

export type PanelState = ReturnType<typeof panelView>;
