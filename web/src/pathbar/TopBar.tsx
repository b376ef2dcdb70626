// The top bar of a pane's tab: Back, Forward and Parent, the location button, the path bar (or the
// search field during a search) and Search. See index.ts for the props.
import { ActionIcon, Loader, Tooltip } from "@mantine/core";
import {
  IconArrowLeft,
  IconArrowRight,
  IconArrowUp,
  IconChevronDown,
  IconDeviceDesktop,
  IconNetwork,
  IconSearch,
} from "@tabler/icons-react";
import { memo, useMemo, useSyncExternalStore, type CSSProperties, type DragEvent, type MouseEvent, type ReactNode } from "react";

import { closeMenu, openMenuOwner } from "../menus";
import { dialogState, subscribeDialogs } from "../menus/store";
import type { NavigationController } from "../navigation/controller";
import type { Retry } from "../servers/connections";
import { effectiveBindings, shortcutLabel, usePrefs } from "../prefs";
import type { Crumb, PaneId, TabState } from "../state/types";
import { isConnecting, serverOf, type TabServer } from "../tabs/labels";
import { ServerTile } from "../tabs/ServerTile";
import { locationOwner, placesFor } from "./crumbs";
import { locationButtonView, withShortcut } from "./location";
import { PathBar, type Bookmarking, type OpenHow } from "./PathBar";
import "./pathbar.css";

export interface TopBarProps {
  side: PaneId;
  tab: TabState;
  nav: NavigationController;
  // The tab's ghost crumbs (window state).
  ghosts?: readonly Crumb[];
  // The sidebar data (the `sidebar` command's answer, BackendSnapshot.side): home folder and drives.
  sidebar: unknown;
  servers: readonly TabServer[];
  retries: ReadonlyMap<string, Retry>;
  // Whether this tab's path bar is in editing (the window allows one at a time).
  editing: boolean;
  onEditing(on: boolean): void;
  // Focuses the pane's view.
  focusView(): void;
  // Shown inside the header bar: the bar's empty parts drag the window.
  inHeader?: boolean;
  // Pressing or focusing inside the bar activates the pane.
  onActivate?(): void;
  // The tab has a search; `searchField` is drawn in place of the path bar when given.
  hasSearch?: boolean;
  searchField?: ReactNode;
  // "Search": a name search with an empty text.
  onSearch?(text: string): void;
  // Navigation; default: the controller's navigate (default) or openInNewTab (tab).
  onNavigate?(location: string, how: OpenHow): void;
  // Menus (Back/Forward right-click, the location button, crumbs, separators, folded crumbs). Each
  // button menu gets its owner id (menus/store `showMenu({owner})`); a second press closes it.
  onHistoryMenu?(e: MouseEvent<HTMLElement>, forward: boolean): void;
  onLocationMenu?(anchor: HTMLElement, owner: string): void;
  onCrumbMenu?(e: MouseEvent<HTMLElement>, crumb: Crumb): void;
  onChildrenMenu?(anchor: HTMLElement, crumb: Crumb, next: Crumb | null, owner: string): void;
  onFoldedMenu?(anchor: HTMLElement, crumbs: Crumb[], owner: string): void;
  canDropFiles?(location: string, e: DragEvent<HTMLElement>): boolean;
  onDropFiles?(location: string, e: DragEvent<HTMLElement>): void;
  bookmark?: Bookmarking;
}

function BarButton(props: {
  label: string;
  tip: string;
  testId: string;
  disabled?: boolean;
  onClick(): void;
  onContextMenu?(e: MouseEvent<HTMLElement>): void;
  children: ReactNode;
}) {
  return (
    <Tooltip label={props.tip}>
      <ActionIcon
        variant="subtle"
        size="md"
        aria-label={props.label}
        data-testid={props.testId}
        disabled={props.disabled}
        onMouseDown={(e) => {
          if (e.button === 0) e.preventDefault();
        }}
        onClick={props.onClick}
        onContextMenu={(e) => {
          if (!props.onContextMenu) return;
          e.preventDefault();
          props.onContextMenu(e);
        }}
      >
        {props.children}
      </ActionIcon>
    </Tooltip>
  );
}

function TopBarImpl(p: TopBarProps) {
  const { side, tab, nav } = p;
  const { prefs, keymaps } = usePrefs();
  const bindings = useMemo(() => effectiveBindings(keymaps, prefs.keyMode), [keymaps, prefs.keyMode]);
  const shortcut = (action: string) => shortcutLabel(bindings, action);
  const places = useMemo(
    () => placesFor(p.sidebar, tab.current_path, prefs.sidebarPlaces),
    [p.sidebar, tab.current_path, prefs.sidebarPlaces],
  );
  const server = useMemo(() => serverOf(tab.current_path, p.servers), [tab.current_path, p.servers]);
  const connecting = isConnecting(tab.id, p.retries);
  const button = locationButtonView(tab.current_path, server, connecting);
  const owner = locationOwner(side);
  const ownsMenu = () => dialogState().menu?.owner === owner;
  const menuOpen = useSyncExternalStore(subscribeDialogs, ownsMenu, ownsMenu);

  const navigate =
    p.onNavigate ??
    ((location: string, how: OpenHow) => {
      if (how === "tab") void nav.openInNewTab(side, location);
      else void nav.navigate(side, tab.id, location);
    });

  const backTip = `${withShortcut("Back", shortcut("back"))} · right-click for history`;
  const showSearchField = !!p.hasSearch && p.searchField !== undefined && p.searchField !== null;

  return (
    <div
      className={`topbar${p.inHeader ? " topbar--header" : ""}`}
      role="toolbar"
      aria-label={`${side} pane top bar`}
      data-testid="top-bar"
      data-pane={side}
      data-drag-region={p.inHeader || undefined}
      onMouseDownCapture={p.onActivate}
      onFocusCapture={p.onActivate}
    >
      <div className="topbar__nav" data-drag-region={p.inHeader || undefined}>
        <BarButton
          label="Back"
          tip={backTip}
          testId="nav-back"
          disabled={tab.back.length === 0}
          onClick={() => void nav.goBack(side, tab.id)}
          onContextMenu={p.onHistoryMenu && ((e) => p.onHistoryMenu!(e, false))}
        >
          <IconArrowLeft size={17} stroke={1.75} />
        </BarButton>
        <BarButton
          label="Forward"
          tip={withShortcut("Forward", shortcut("forward"))}
          testId="nav-forward"
          disabled={tab.forward.length === 0}
          onClick={() => void nav.goForward(side, tab.id)}
          onContextMenu={p.onHistoryMenu && ((e) => p.onHistoryMenu!(e, true))}
        >
          <IconArrowRight size={17} stroke={1.75} />
        </BarButton>
        <BarButton
          label="Parent folder"
          tip={withShortcut("Parent folder", shortcut("parent"))}
          testId="nav-parent"
          disabled={tab.crumbs.length <= 1}
          onClick={() => void nav.goUp(side, tab)}
        >
          <IconArrowUp size={17} stroke={1.75} />
        </BarButton>
      </div>
      <div className="topbar__location">
        <button
          type="button"
          className={`location-button${server ? " location-button--remote" : ""}`}
          style={server ? ({ "--location-tint": `var(--mantine-color-${server.color}-filled)` } as CSSProperties) : undefined}
          aria-label={button.ariaLabel}
          title={button.title}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          data-menu-anchor={owner}
          data-testid="location-button"
          onMouseDown={(e) => e.preventDefault()}
          onClick={(e) => {
            const anchor = e.currentTarget;
            if (openMenuOwner() === owner) closeMenu();
            else p.onLocationMenu?.(anchor, owner);
          }}
        >
          <span className="location-button__icon" aria-hidden>
            {button.icon === "tile" && server ? (
              <ServerTile name={server.name} color={server.color} status={button.tileStatus ?? server.status} size={18} />
            ) : button.icon === "spinner" ? (
              <Loader size={14} />
            ) : button.icon === "network" ? (
              <IconNetwork size={16} stroke={1.75} />
            ) : (
              <IconDeviceDesktop size={16} stroke={1.75} />
            )}
          </span>
          {server && (
            <span className="location-button__text">
              <span className="location-button__label truncate">{button.label}</span>
              <span className="location-button__status truncate" data-testid="location-status">
                {button.status}
              </span>
            </span>
          )}
          <IconChevronDown size={13} stroke={2} className="location-button__chevron" />
        </button>
        {showSearchField ? (
          p.searchField
        ) : (
          <PathBar
            tab={tab}
            idPrefix={`${side}-${tab.id}`}
            ghosts={p.ghosts}
            places={places}
            bindings={bindings}
            showHidden={prefs.showHidden}
            editing={p.editing}
            onEditing={p.onEditing}
            onNavigate={navigate}
            focusView={p.focusView}
            onCrumbMenu={p.onCrumbMenu}
            onChildrenMenu={p.onChildrenMenu}
            onFoldedMenu={p.onFoldedMenu}
            canDropFiles={p.canDropFiles}
            onDropFiles={p.onDropFiles}
            bookmark={p.bookmark}
          />
        )}
      </div>
      {!p.hasSearch && p.onSearch && (
        <BarButton
          label="Search"
          tip={withShortcut("Search", shortcut("search"))}
          testId="nav-search"
          onClick={() => p.onSearch!("")}
        >
          <IconSearch size={17} stroke={1.75} />
        </BarButton>
      )}
    </div>
  );
}

export const TopBar = memo(TopBarImpl);
