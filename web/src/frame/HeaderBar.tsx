// The header bar across the top of the undecorated window: the window's handle for moving, its global
// controls and the window controls. See index.ts for its props.
import { Tooltip } from "@mantine/core";
import { IconLayoutColumns, IconLayoutSidebar, IconLayoutSidebarRight, IconMenu2, IconSearch } from "@tabler/icons-react";
import {
  memo,
  useCallback,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type MouseEvent,
  type ReactNode,
  type Ref,
} from "react";

import { dialogState, subscribeDialogs } from "../menus/store";
import { effectiveBindings, shortcutLabel, usePrefs } from "../prefs";
import { useTheme } from "../theme/ThemeRoot";
import {
  headerHoldsTopBar,
  MAIN_MENU_OWNER,
  pressAction,
  SHELL_START_DRAGGING,
  SHELL_TOGGLE_MAXIMIZE,
  sidebarToggleLabel,
  startZone,
  tooltipText,
} from "./frame";
import { type MainMenuActions } from "./mainMenu";
import { useMainMenuToggle } from "./useMainMenuToggle";
import { runShell, useMaximized, WindowControls } from "./WindowControls";
import "./frame.css";

export type HeaderMenuActions = Omit<MainMenuActions, "quit" | "theme" | "commandBar">;

export interface HeaderBarProps {
  // The sidebar's width on screen while it is shown, null while hidden. Default: from the preferences.
  sidebarWidth?: number | null;
  // Whether the window shows two panes. Default: the preference `split`.
  split?: boolean;
  // Whether the preview panel is shown; null or absent leaves the preview-panel toggle out.
  previewPanel?: boolean | null;
  // Whether the command palette is open.
  commandsOpen?: boolean;
  // The workspace switcher chip (start zone).
  workspace?: ReactNode;
  // The active pane's top bar (middle zone); not shown while split view has a top bar in each pane.
  topBar?: ReactNode;
  // Default: flip the preference `sidebar`.
  onToggleSidebar?: () => void;
  // Default: flip the preference `split`.
  onToggleSplit?: () => void;
  onTogglePreviewPanel?: () => void;
  // Absent: the command search button is left out.
  onOpenCommands?: () => void;
  // The window's close flow (saves, then destroys the window). The close control and "Quit" run it.
  onQuit: () => void;
  // The main menu's entries besides the theme, the command bar and "Quit".
  menu: HeaderMenuActions;
}

function onDragRegion(target: EventTarget | null): boolean {
  return target instanceof Element && target.hasAttribute("data-drag-region");
}

// Presses with the primary button do not move the focus.
function keepFocus(e: MouseEvent) {
  if (e.button === 0) e.preventDefault();
}

interface BarButtonProps {
  tip: string;
  label: string;
  testId: string;
  className?: string;
  pressed?: boolean;
  on?: boolean;
  open?: boolean;
  popup?: "menu" | "dialog";
  anchor?: string;
  onMouseDown?: (e: MouseEvent<HTMLButtonElement>) => void;
  onClick: (e: MouseEvent<HTMLButtonElement>) => void;
  buttonRef?: Ref<HTMLButtonElement>;
  children: ReactNode;
}

export function BarButton(p: BarButtonProps) {
  // A press hides the tooltip, and it stays hidden while the button's popup is open and until the
  // pointer leaves the button; otherwise it would linger over (and after) the menu it opened. A popup
  // opened from the keyboard while the pointer was elsewhere hides nothing once the pointer comes.
  const [hushed, setHushed] = useState(false);
  useEffect(() => {
    if (p.open) setHushed(true);
  }, [p.open]);
  return (
    <Tooltip label={p.tip} withinPortal openDelay={400} disabled={hushed || !!p.open}>
      <button
        ref={p.buttonRef}
        type="button"
        className={`headerbar__button icon-box${p.className ? ` ${p.className}` : ""}`}
        aria-label={p.label}
        aria-pressed={p.pressed}
        aria-haspopup={p.popup}
        aria-expanded={p.popup ? Boolean(p.open) : undefined}
        data-on={p.on || undefined}
        data-open={p.open || undefined}
        data-menu-anchor={p.anchor}
        data-testid={p.testId}
        onMouseDown={(e) => {
          setHushed(true);
          p.onMouseDown?.(e);
        }}
        onMouseEnter={() => setHushed(false)}
        onMouseLeave={() => setHushed(false)}
        onClick={p.onClick}
      >
        {p.children}
      </button>
    </Tooltip>
  );
}

// Drawn again only when its properties change (the window hands it the same ones while a listing
// streams in).
export const HeaderBar = memo(function HeaderBar(props: HeaderBarProps) {
  const { prefs, setPrefs, keymaps } = usePrefs();
  const { scheme } = useTheme();
  const dialogs = useSyncExternalStore(subscribeDialogs, dialogState, dialogState);
  const [maximized, refreshMaximized] = useMaximized();

  const bindings = useMemo(() => effectiveBindings(keymaps, prefs.keyMode), [keymaps, prefs.keyMode]);
  const shortcut = useCallback((action: string) => shortcutLabel(bindings, action), [bindings]);

  const sidebarWidth = props.sidebarWidth !== undefined ? props.sidebarWidth : prefs.sidebar ? prefs.sidebarWidth : null;
  const split = props.split ?? prefs.split;
  const zone = startZone(sidebarWidth);
  const sidebarShown = sidebarWidth !== null;
  const menuOpen = dialogs.menu?.owner === MAIN_MENU_OWNER;

  const { onToggleSidebar, onToggleSplit, workspace, onOpenCommands, commandsOpen, onTogglePreviewPanel, onQuit } = props;
  const toggleSidebar = useCallback(
    () => (onToggleSidebar ? onToggleSidebar() : setPrefs((p) => ({ sidebar: !p.sidebar }))),
    [onToggleSidebar, setPrefs],
  );
  const toggleSplit = useCallback(
    () => (onToggleSplit ? onToggleSplit() : setPrefs((p) => ({ split: !p.split }))),
    [onToggleSplit, setPrefs],
  );

  const [menuButton, toggleMainMenu] = useMainMenuToggle({ props, prefs, shortcut, scheme, setPrefs });

  const onBarMouseDown = (e: MouseEvent<HTMLElement>) => {
    const action = pressAction({ button: e.button, detail: e.detail, onDragRegion: onDragRegion(e.target) });
    if (action === "none") return;
    e.preventDefault();
    if (action === "drag") void runShell(SHELL_START_DRAGGING);
    else void runShell(SHELL_TOGGLE_MAXIMIZE).then(refreshMaximized);
  };

  const sidebarLabel = sidebarToggleLabel(sidebarShown);
  const showTopBar = headerHoldsTopBar(split, prefs.duplicatePaneToolbar);
  const previewShown = props.previewPanel;

  // The ends of the bar are kept while what they show stays: a new folder gives the bar a new top bar,
  // which draws the middle alone.
  const start = useMemo(
    () => (
      <div
        className={`headerbar__start${zone.overSidebar ? " headerbar__start--over-sidebar" : ""}`}
        style={
          zone.overSidebar && zone.width !== null
            ? ({ "--headerbar-start-width": `${zone.width}px` } as CSSProperties)
            : undefined
        }
        data-drag-region
        data-testid="header-start"
      >
        <BarButton
          tip={tooltipText(sidebarLabel, shortcut("sidebar"))}
          label={sidebarLabel}
          testId="toggle-sidebar"
          className="headerbar__toggle"
          pressed={sidebarShown}
          onClick={toggleSidebar}
        >
          <IconLayoutSidebar size={18} stroke={1.75} />
        </BarButton>
        {workspace}
      </div>
    ),
    [zone.overSidebar, zone.width, sidebarLabel, shortcut, sidebarShown, toggleSidebar, workspace],
  );
  const end = useMemo(
    () => (
      <div className="headerbar__end" data-drag-region data-testid="header-end">
        <div className="headerbar__layout">
          <BarButton
            tip={tooltipText("Split view", shortcut("split"))}
            label="Split view"
            testId="toggle-split"
            pressed={split}
            on={split}
            onClick={toggleSplit}
          >
            <IconLayoutColumns size={18} stroke={1.75} />
          </BarButton>
        </div>
        {onOpenCommands && (
          <BarButton
            tip={tooltipText("Search commands", shortcut("commandPalette"))}
            label="Search commands"
            testId="command-search"
            className="headerbar__commands headerbar__popup"
            popup="dialog"
            open={commandsOpen}
            onClick={onOpenCommands}
          >
            <IconSearch size={18} stroke={1.75} />
          </BarButton>
        )}
        <BarButton
          tip={tooltipText("Main menu", shortcut("menu"))}
          label="Main menu"
          testId="main-menu"
          className="headerbar__menu headerbar__popup"
          popup="menu"
          open={menuOpen}
          anchor={MAIN_MENU_OWNER}
          buttonRef={menuButton}
          onMouseDown={keepFocus}
          onClick={toggleMainMenu}
        >
          <IconMenu2 size={18} stroke={1.75} />
        </BarButton>
        {previewShown !== null && previewShown !== undefined && onTogglePreviewPanel && (
          <div className="headerbar__layout headerbar__layout--edge">
            <BarButton
              tip={tooltipText("Preview panel", shortcut("previewPanel"))}
              label="Preview panel"
              testId="toggle-preview-panel"
              pressed={previewShown}
              on={previewShown}
              onClick={onTogglePreviewPanel}
            >
              <IconLayoutSidebarRight size={18} stroke={1.75} />
            </BarButton>
          </div>
        )}
        <WindowControls maximized={maximized} refreshMaximized={refreshMaximized} onQuit={onQuit} />
      </div>
    ),
    [
      split,
      shortcut,
      toggleSplit,
      onOpenCommands,
      commandsOpen,
      menuOpen,
      menuButton,
      toggleMainMenu,
      previewShown,
      onTogglePreviewPanel,
      maximized,
      refreshMaximized,
      onQuit,
    ],
  );

  return (
    <header className="headerbar" data-drag-region data-testid="header-bar" onMouseDown={onBarMouseDown}>
      {start}
      <div className="headerbar__main" data-drag-region data-testid="header-main">
        {showTopBar ? props.topBar : null}
      </div>
      {end}
    </header>
  );
});
