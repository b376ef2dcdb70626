// The header bar across the top of the undecorated window: the window's handle for moving, its global
// controls and the window controls. See index.ts for its props.
import { Stack, Tooltip } from "@mantine/core";
import {
  IconCopy,
  IconLayoutColumns,
  IconLayoutSidebar,
  IconLayoutSidebarRight,
  IconMenu2,
  IconMinus,
  IconSearch,
  IconSquare,
  IconX,
} from "@tabler/icons-react";
import {
  memo,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type MouseEvent,
  type ReactNode,
  type Ref,
} from "react";

import { reportError } from "../failures";
import { shell } from "../ipc/invoke";
import { closeMenu, showMenu } from "../menus";
import { dialogState, subscribeDialogs } from "../menus/store";
import { effectiveBindings, shortcutLabel, usePrefs } from "../prefs";
import { PALETTES, paletteById } from "../theme/palettes";
import { InterfaceScaleControl, PaletteSwatch, StyleChoices } from "../theme/controls";
import { useTheme } from "../theme/ThemeRoot";
import { registerMainMenuToggle } from "./anchors";
import {
  headerHoldsTopBar,
  MAIN_MENU_OWNER,
  mainMenuPlace,
  MaximizedWatcher,
  maximizeControl,
  pressAction,
  SHELL_IS_MAXIMIZED,
  SHELL_MINIMIZE,
  SHELL_START_DRAGGING,
  SHELL_TOGGLE_MAXIMIZE,
  sidebarToggleLabel,
  startZone,
  tooltipText,
} from "./frame";
import { mainMenuEntries, themeSubmenu, type MainMenuActions } from "./mainMenu";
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

function runShell(operation: string): Promise<unknown> {
  return shell(operation).catch((error: unknown) => {
    reportError(error);
    return undefined;
  });
}

function onDragRegion(target: EventTarget | null): boolean {
  return target instanceof Element && target.hasAttribute("data-drag-region");
}

// Presses with the primary button do not move the focus.
function keepFocus(e: MouseEvent) {
  if (e.button === 0) e.preventDefault();
}

function useMaximized(): [boolean, () => void] {
  const [maximized, setMaximized] = useState(false);
  const watcher = useRef<MaximizedWatcher | null>(null);
  useEffect(() => {
    const w = new MaximizedWatcher(
      {
        ask: () => shell(SHELL_IS_MAXIMIZED),
        onResize: (listener) => {
          window.addEventListener("resize", listener);
          return () => window.removeEventListener("resize", listener);
        },
      },
      setMaximized,
    );
    watcher.current = w;
    return () => {
      w.stop();
      watcher.current = null;
    };
  }, []);
  const refresh = useCallback(() => watcher.current?.refresh(), []);
  return [maximized, refresh];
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
  const menuButton = useRef<HTMLButtonElement>(null);

  const bindings = useMemo(() => effectiveBindings(keymaps, prefs.keyMode), [keymaps, prefs.keyMode]);
  const shortcut = useCallback((action: string) => shortcutLabel(bindings, action), [bindings]);

  const sidebarWidth = props.sidebarWidth !== undefined ? props.sidebarWidth : prefs.sidebar ? prefs.sidebarWidth : null;
  const split = props.split ?? prefs.split;
  const zone = startZone(sidebarWidth);
  const sidebarShown = sidebarWidth !== null;
  const menuOpen = dialogs.menu?.owner === MAIN_MENU_OWNER;
  const { label: controlLabel, icon: controlIcon } = maximizeControl(maximized);

  const { onToggleSidebar, onToggleSplit, workspace, onOpenCommands, commandsOpen, onTogglePreviewPanel, onQuit } = props;
  const toggleSidebar = useCallback(
    () => (onToggleSidebar ? onToggleSidebar() : setPrefs((p) => ({ sidebar: !p.sidebar }))),
    [onToggleSidebar, setPrefs],
  );
  const toggleSplit = useCallback(
    () => (onToggleSplit ? onToggleSplit() : setPrefs((p) => ({ split: !p.split }))),
    [onToggleSplit, setPrefs],
  );

  // The latest props and preferences for the menu, which is built when it opens.
  const latest = useRef({ props, prefs, shortcut, scheme, setPrefs });
  latest.current = { props, prefs, shortcut, scheme, setPrefs };

  const toggleMainMenu = useCallback(() => {
    if (dialogState().menu?.owner === MAIN_MENU_OWNER) {
      closeMenu();
      return;
    }
    const button = menuButton.current;
    if (!button) return;
    const { props: p, prefs: current, shortcut: shortcutOf, scheme: shown, setPrefs: set } = latest.current;
    const palette = paletteById(current.palette);
    const items = mainMenuEntries(
      {
        ...p.menu,
        theme: themeSubmenu(
          PALETTES.map((choice) => ({
            id: choice.id,
            name: choice.name,
            swatch: <PaletteSwatch palette={choice} scheme={shown} />,
          })),
          palette.id,
          (id) => set({ palette: id }),
        ),
        commandBar: { placement: current.commandBar, choose: (placement) => set({ commandBar: placement }) },
        quit: p.onQuit,
      },
      shortcutOf,
    );
    const place = mainMenuPlace(button.getBoundingClientRect());
    showMenu({
      items,
      x: place.x,
      y: place.y,
      alignEnd: place.alignEnd,
      owner: MAIN_MENU_OWNER,
      header: (
        <Stack gap={10} data-testid="main-menu-header">
          <StyleChoices />
          <InterfaceScaleControl />
        </Stack>
      ),
      replace: () => {
        const el = menuButton.current;
        if (!el || !el.isConnected) return null;
        const again = mainMenuPlace(el.getBoundingClientRect());
        return { x: again.x, y: again.y };
      },
    });
  }, []);

  useEffect(() => {
    registerMainMenuToggle(toggleMainMenu);
    return () => registerMainMenuToggle(null);
  }, [toggleMainMenu]);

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
        <div className="headerbar__controls" data-testid="window-controls">
          <button
            type="button"
            className="icon-box winctl"
            tabIndex={-1}
            title="Minimize"
            aria-label="Minimize"
            data-testid="window-minimize"
            onClick={() => void runShell(SHELL_MINIMIZE)}
          >
            <IconMinus size={15} stroke={1.75} />
          </button>
          <button
            type="button"
            className={`icon-box winctl${maximized ? " winctl--restore" : ""}`}
            tabIndex={-1}
            title={controlLabel}
            aria-label={controlLabel}
            data-testid="window-maximize"
            data-maximized={maximized || undefined}
            onClick={() => void runShell(SHELL_TOGGLE_MAXIMIZE).then(refreshMaximized)}
          >
            {controlIcon === "restore" ? <IconCopy size={14} stroke={1.75} /> : <IconSquare size={13} stroke={1.75} />}
          </button>
          <button
            type="button"
            className="icon-box winctl winctl--close"
            tabIndex={-1}
            title="Close"
            aria-label="Close"
            data-testid="window-close"
            onClick={() => onQuit()}
          >
            <IconX size={16} stroke={1.75} />
          </button>
        </div>
      </div>
    ),
    [
      split,
      shortcut,
      toggleSplit,
      onOpenCommands,
      commandsOpen,
      menuOpen,
      toggleMainMenu,
      previewShown,
      onTogglePreviewPanel,
      maximized,
      controlLabel,
      controlIcon,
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
