import { describe, expect, it } from "vitest";

import {
  headerHoldsTopBar,
  mainMenuPlace,
  MaximizedWatcher,
  maximizeControl,
  pressAction,
  readMaximized,
  sidebarToggleLabel,
  startZone,
  tooltipText,
  workspaceMenuPlace,
  type MaximizedSource,
  type Rect,
} from "./frame";

const rect = (left: number, top: number, width: number, height: number): Rect => ({
  left,
  top,
  width,
  height,
  right: left + width,
  bottom: top + height,
});

describe("tooltips and labels", () => {
  it.each([
    ["Split view", "F3", "Split view (F3)"],
    ["Search commands", "Ctrl+Shift+P", "Search commands (Ctrl+Shift+P)"],
    ["Main menu", "", "Main menu"],
    [sidebarToggleLabel(true), "F9", "Hide sidebar (F9)"],
    [sidebarToggleLabel(false), "", "Show sidebar"],
  ])("%s with %j", (label, shortcut, expected) => {
    expect(tooltipText(label, shortcut)).toBe(expected);
  });

  it("names the middle control by the maximized state", () => {
    expect(maximizeControl(false)).toEqual({ label: "Maximize", icon: "maximize" });
    expect(maximizeControl(true)).toEqual({ label: "Restore", icon: "restore" });
  });
});

describe("what the bar shows", () => {
  it.each([
    [false, false, true],
    [false, true, true],
    [true, false, true],
    [true, true, false],
  ])("split %s, top bar in each pane %s: top bar in the header %s", (split, duplicate, expected) => {
    expect(headerHoldsTopBar(split, duplicate)).toBe(expected);
  });

  it.each([
    [232, { overSidebar: true, width: 232 }],
    [null, { overSidebar: false, width: null }],
    [0, { overSidebar: false, width: null }],
    [Number.NaN, { overSidebar: false, width: null }],
  ])("start zone for a sidebar of %s pixels", (width, expected) => {
    expect(startZone(width)).toEqual(expected);
  });
});

describe("presses on the bar", () => {
  it.each([
    [{ button: 0, detail: 1, onDragRegion: true }, "drag"],
    [{ button: 0, detail: 2, onDragRegion: true }, "toggle-maximize"],
    [{ button: 0, detail: 3, onDragRegion: true }, "drag"],
    // Controls inside the zones never move the window.
    [{ button: 0, detail: 1, onDragRegion: false }, "none"],
    [{ button: 0, detail: 2, onDragRegion: false }, "none"],
    [{ button: 1, detail: 1, onDragRegion: true }, "none"],
    [{ button: 2, detail: 2, onDragRegion: true }, "none"],
  ])("%j → %s", (press, expected) => {
    expect(pressAction(press)).toBe(expected);
  });
});

describe("menu placement", () => {
  const button = rect(1200, 14, 32, 32);

  it("opens the main menu right-aligned 6 pixels under its button", () => {
    expect(mainMenuPlace(button)).toEqual({ x: 1232, y: 52, alignEnd: true });
  });

  it.each([
    ["under the chip", rect(60, 16, 28, 28), button, { x: 60, y: 50, alignEnd: false }],
    ["under the menu button when the chip has no width", rect(60, 16, 0, 28), button, { x: 1232, y: 52, alignEnd: true }],
    ["under the menu button without a chip", null, button, { x: 1232, y: 52, alignEnd: true }],
    ["nowhere without either", null, null, null],
  ])("workspace menu %s", (_name, chip, menuButton, expected) => {
    expect(workspaceMenuPlace(chip, menuButton)).toEqual(expected);
  });
});

describe("the maximized flag", () => {
  // A window whose answers the test releases one by one.
  class FakeWindow implements MaximizedSource {
    pending: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
    listeners = new Set<() => void>();
    ask(): Promise<unknown> {
      return new Promise((resolve, reject) => this.pending.push({ resolve, reject }));
    }
    onResize(listener: () => void): () => void {
      this.listeners.add(listener);
      return () => this.listeners.delete(listener);
    }
    resize(): void {
      for (const l of this.listeners) l();
    }
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("asks when shown and again after every resize", async () => {
    const win = new FakeWindow();
    const seen: boolean[] = [];
    new MaximizedWatcher(win, (m) => seen.push(m));
    expect(win.pending).toHaveLength(1);
    win.pending[0].resolve(false);
    await settle();
    win.resize();
    expect(win.pending).toHaveLength(2);
    win.pending[1].resolve(true);
    await settle();
    expect(seen).toEqual([false, true]);
  });

  it("keeps only the answer to the latest question", async () => {
    const win = new FakeWindow();
    const seen: boolean[] = [];
    new MaximizedWatcher(win, (m) => seen.push(m));
    win.resize();
    win.pending[1].resolve(true);
    win.pending[0].resolve(false);
    await settle();
    expect(seen).toEqual([true]);
  });

  it("ignores failures and answers after it stopped, and drops the resize subscription", async () => {
    const win = new FakeWindow();
    const seen: boolean[] = [];
    const watcher = new MaximizedWatcher(win, (m) => seen.push(m));
    win.pending[0].reject(new Error("no such operation"));
    await settle();
    win.resize();
    watcher.stop();
    win.pending[1].resolve(true);
    await settle();
    expect(seen).toEqual([]);
    expect(win.listeners.size).toBe(0);
    win.resize();
    expect(win.pending).toHaveLength(2);
  });

  it.each([
    [true, true],
    [false, false],
    [{ maximized: true }, true],
    [null, null],
    ["true", null],
    [{}, null],
  ])("reads the answer %j as %s", (answer, expected) => {
    expect(readMaximized(answer)).toBe(expected);
  });
});
