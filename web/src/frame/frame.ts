// The rules of the window frame, kept apart from the DOM: tooltips, which controls the header bar shows,
// what a press on the bar does, where its menus open, and the window's maximized flag.

// The window operations of the shell that the frame uses.
export const SHELL_MINIMIZE = "minimize";
export const SHELL_TOGGLE_MAXIMIZE = "toggle_maximize";
export const SHELL_START_DRAGGING = "start_dragging";
export const SHELL_IS_MAXIMIZED = "is_maximized";

// Menu anchors (the `data-menu-anchor` of the buttons that open them).
export const MAIN_MENU_OWNER = "app-menu";
export const WORKSPACE_MENU_OWNER = "workspace-menu";

// Button menus open this far below their button.
const MENU_GAP = 6;

// A tooltip that names the action's shortcut: "Split view (F3)"; the label alone without a shortcut.
export function tooltipText(label: string, shortcut: string): string {
  return shortcut ? `${label} (${shortcut})` : label;
}

export function sidebarToggleLabel(sidebarShown: boolean): string {
  return sidebarShown ? "Hide sidebar" : "Show sidebar";
}

// The middle window control: its label and icon.
export function maximizeControl(maximized: boolean): { label: "Maximize" | "Restore"; icon: "maximize" | "restore" } {
  return maximized ? { label: "Restore", icon: "restore" } : { label: "Maximize", icon: "maximize" };
}

// The active pane's top bar sits in the header bar unless split view gives each pane its own.
export function headerHoldsTopBar(split: boolean, duplicatePaneToolbar: boolean): boolean {
  return !(split && duplicatePaneToolbar);
}

// The start zone lies over the sidebar, exactly as wide, while the sidebar is shown; the style sheet
// gives it back its natural width in a window at most 960 pixels wide.
interface StartZone {
  overSidebar: boolean;
  width: number | null;
}

export function startZone(sidebarWidth: number | null | undefined): StartZone {
  if (sidebarWidth === null || sidebarWidth === undefined || !Number.isFinite(sidebarWidth) || sidebarWidth <= 0) {
    return { overSidebar: false, width: null };
  }
  return { overSidebar: true, width: sidebarWidth };
}

// A press of the mouse on the bar. Only presses of the primary button on the bar itself or on an empty
// spot of a zone (an element marked as a drag region) move the window; the second press of a double
// click toggles the maximized state instead. Presses on buttons and other controls do nothing here.
interface Press {
  button: number;
  // The click count of the press (MouseEvent.detail).
  detail: number;
  onDragRegion: boolean;
}

type PressAction = "none" | "drag" | "toggle-maximize";

export function pressAction(press: Press): PressAction {
  if (press.button !== 0 || !press.onDragRegion) return "none";
  return press.detail === 2 ? "toggle-maximize" : "drag";
}

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

export interface MenuPlace {
  x: number;
  y: number;
  alignEnd: boolean;
}

// The main menu: its right edge at the button's right edge, its top MENU_GAP below the button.
export function mainMenuPlace(button: Rect): MenuPlace {
  return { x: button.right, y: button.bottom + MENU_GAP, alignEnd: true };
}

// The workspace menu opens under the workspace chip; when the chip has no width on screen, under the
// main menu button as the main menu does.
export function workspaceMenuPlace(chip: Rect | null, menuButton: Rect | null): MenuPlace | null {
  if (chip && chip.width > 0) return { x: chip.left, y: chip.bottom + MENU_GAP, alignEnd: false };
  return menuButton ? mainMenuPlace(menuButton) : null;
}

// The window's maximized flag: asked when the header bar appears and again after every resize of the
// window. Only the answer to the latest question counts; answers after stop() and failures are ignored.
export interface MaximizedSource {
  ask(): Promise<unknown>;
  // Subscribes to the window's resize events; returns the unsubscribe function.
  onResize(listener: () => void): () => void;
}

export class MaximizedWatcher {
  private asked = 0;
  private stopped = false;
  private readonly unsubscribe: () => void;

  constructor(
    private readonly source: MaximizedSource,
    private readonly onChange: (maximized: boolean) => void,
  ) {
    this.unsubscribe = source.onResize(() => this.refresh());
    this.refresh();
  }

  refresh(): void {
    if (this.stopped) return;
    const question = ++this.asked;
    let answer: Promise<unknown>;
    try {
      answer = this.source.ask();
    } catch {
      return;
    }
    answer.then(
      (value) => {
        if (this.stopped || question !== this.asked) return;
        const maximized = readMaximized(value);
        if (maximized !== null) this.onChange(maximized);
      },
      () => undefined,
    );
  }

  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    this.unsubscribe();
  }
}

// The shell answers a boolean, or an object with a boolean `maximized`.
export function readMaximized(value: unknown): boolean | null {
  if (typeof value === "boolean") return value;
  if (value && typeof value === "object" && typeof (value as { maximized?: unknown }).maximized === "boolean") {
    return (value as { maximized: boolean }).maximized;
  }
  return null;
}
