// The pane's command bar: the bound actions' buttons, "More actions", Sort and View options.
import { ActionIcon, Tooltip } from "@mantine/core";
import { IconArrowsSort, IconColumns3, IconDots, IconLayoutGrid, IconLayoutList, IconList } from "@tabler/icons-react";
import { useMemo } from "react";

import { CommandBarButtons, commandBarItems, type CommandBarItem } from "../../actions";
import type { ViewMenus } from "../../contextmenu/window";
import { closeMenu, openMenuOwner } from "../../menus/store";
import { paneView, shortcutLabel, type ViewMode } from "../../prefs";
import type { ViewState } from "../../state/tabState";
import type { PaneProps } from "./props";
import { coreSearch } from "./search";

const VIEW_ICONS: Record<ViewMode, typeof IconLayoutGrid> = {
  grid: IconLayoutGrid,
  list: IconLayoutList,
  compact: IconList,
  columns: IconColumns3,
};
const VIEW_ACTIONS: [ViewMode, string][] = [
  ["grid", "viewGrid"],
  ["list", "viewList"],
  ["compact", "viewCompact"],
  ["columns", "viewColumns"],
];
const VIEW_WORDS: Record<ViewMode, string> = { grid: "grid", list: "list", compact: "compact", columns: "columns" };
// Made again only when `bars` changes (the properties the bars were last made with): the steps that
// take a streaming listing's entries into its order draw the view and the status text, not these.
export function useCommandBar(
  p: PaneProps,
  bars: PaneProps,
  view: ViewState,
  paneWidth: number | null,
  menus: ViewMenus | null,
): React.ReactNode {
  const { side, tab, prefs } = p;
  const pv = paneView(prefs, side);
  const viewButtonTitle = `View options: ${VIEW_ACTIONS.map(([m, action]) => {
    const s = shortcutLabel(p.bindings, action);
    return s ? `${VIEW_WORDS[m]} (${s})` : VIEW_WORDS[m];
  }).join(", ")}`;
  const ViewIcon = VIEW_ICONS[pv.viewMode];

  // A menu of the command bar, right-aligned under its button (above it when the bar is at the bottom).
  const anchorMenu = (
    owner: string,
    e: React.MouseEvent<HTMLElement>,
    open: (x: number, y: number, place: { owner: string; alignEnd: boolean; above: boolean }) => void,
  ) => {
    if (openMenuOwner() === owner) {
      closeMenu();
      return;
    }
    const r = e.currentTarget.getBoundingClientRect();
    const above = prefs.commandBar === "bottom";
    open(r.right, above ? r.top - 6 : r.bottom + 6, { owner, alignEnd: true, above });
  };
  // The content is the results list of a search the core runs: sorting and the view's options do not
  // apply (a search in this folder alone filters the pane's own view).
  const searching = coreSearch(p.session);

  return useMemo(() => {
    const bar = prefs.commandBar !== "hidden" ? p.barOf(side) : null;
    const barItems = bar
      ? commandBarItems({
          ...bar,
          shortcut: (id) => shortcutLabel(p.bindings, id),
          searchShown: p.session !== undefined,
          canRestore: p.canRestoreTrash,
          destinationLabel: p.otherLabel,
        })
      : [];
    const runBarItem = (item: CommandBarItem, r: DOMRect) => {
      if (item.action !== null) {
        p.run(item.action, side);
        return;
      }
      if (item.menuOwner === null) return;
      if (openMenuOwner() === item.menuOwner) {
        closeMenu();
        return;
      }
      const above = prefs.commandBar === "bottom";
      menus?.openNew(r.left, above ? r.top - 6 : r.bottom + 6, { owner: item.menuOwner, above });
    };

    return (
      prefs.commandBar !== "hidden" && (
        <div
          className={`command-bar command-bar--${prefs.commandBar}`}
          role="toolbar"
          aria-label={`${side} pane commands`}
          data-testid="command-bar"
          onContextMenu={(e) => {
            if (e.target instanceof Element && e.target.closest("button")) return;
            e.preventDefault();
            menus?.openCommandBar(e.clientX, e.clientY);
          }}
        >
          <div className="command-bar__items">
            <CommandBarButtons items={barItems} width={paneWidth} onRun={runBarItem} />
          </div>
          <Tooltip label="More actions">
            <ActionIcon
              variant="subtle"
              aria-label="More actions"
              data-testid="more-actions"
              onMouseDown={(e) => e.preventDefault()}
              onClick={(e) => {
                const owner = `selection:${tab.id}`;
                if (openMenuOwner() === owner) {
                  closeMenu();
                  return;
                }
                const r = e.currentTarget.getBoundingClientRect();
                const above = prefs.commandBar === "bottom";
                menus?.open(view.selected[0] ?? null, r.right, above ? r.top - 6 : r.bottom + 6, {
                  owner,
                  alignEnd: true,
                  above,
                });
              }}
            >
              <IconDots size={16} />
            </ActionIcon>
          </Tooltip>
          <div className="command-bar__spacer" />
          <Tooltip label={searching ? "Sort: not available for search results" : "Sort"}>
            <ActionIcon
              variant="subtle"
              aria-label="Sort"
              data-menu-anchor={`sort:${side}`}
              data-testid="sort-button"
              disabled={searching}
              onMouseDown={(e) => e.preventDefault()}
              onClick={(e) => anchorMenu(`sort:${side}`, e, (x, y, place) => menus?.openSort(x, y, place))}
            >
              <IconArrowsSort size={16} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label={searching ? "View options: not available for search results" : viewButtonTitle}>
            <ActionIcon
              variant="subtle"
              aria-label="View options"
              data-menu-anchor={`view-options:${side}`}
              data-testid="view-button"
              disabled={searching}
              onMouseDown={(e) => e.preventDefault()}
              onClick={(e) => anchorMenu(`view-options:${side}`, e, (x, y, place) => menus?.openViewOptions(x, y, place))}
            >
              <ViewIcon size={16} />
            </ActionIcon>
          </Tooltip>
        </div>
      )
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [bars, paneWidth, menus]);
}
