// @vitest-environment happy-dom
// The keys typed right after the palette's shortcut: the window asks for the palette, and the keys that
// follow reach the page before the palette's field is drawn and focused.
import { MantineProvider } from "@mantine/core";
import { act, createElement, Fragment } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeAll, describe, expect, it } from "vitest";

import type { PaletteCommand } from "../actions/palette";
import { buildTheme } from "../theme/mantine";
import { PALETTES } from "../theme/palettes";
import { usePalette } from "./usePalette";

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});
afterEach(() => document.body.replaceChildren());

// A key as the browser gives it: to the focused element, typed into it when it is a field nobody
// stopped it for.
function key(k: string, mods: { ctrlKey?: boolean; shiftKey?: boolean } = {}) {
  const target = document.activeElement ?? document.body;
  const e = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...mods });
  target.dispatchEvent(e);
  if (e.defaultPrevented || !(target instanceof HTMLInputElement) || k.length !== 1 || mods.ctrlKey) return;
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  set.call(target, target.value + k);
  target.dispatchEvent(new Event("input", { bubbles: true }));
}

// A window with a file view whose type-to-filter takes printable keys, and the palette on Ctrl+Shift+P.
function drawWindow(commands: () => PaletteCommand[] = () => []) {
  const typed: string[] = [];
  function Window() {
    // The window gives the focus back to its view as the palette closes.
    const { openPalette, palette, paletteCommandsNow } = usePalette(() =>
      document.querySelector<HTMLElement>('[data-testid="file-view"]')?.focus(),
    );
    paletteCommandsNow.current = commands;
    const view = createElement("div", {
      tabIndex: 0,
      "data-testid": "file-view",
      onKeyDown: (e: React.KeyboardEvent) => {
        if (e.ctrlKey && e.shiftKey && e.key.toLowerCase() === "p") openPalette();
        else if (e.key.length === 1 && !e.ctrlKey) typed.push(e.key);
      },
    });
    return createElement(Fragment, null, view, palette);
  }
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  // With the window's theme, whose dialogs are centred unless they say otherwise.
  const theme = buildTheme(PALETTES[0]);
  act(() => root.render(createElement(MantineProvider, { theme }, createElement(Window))));
  host.querySelector<HTMLElement>('[data-testid="file-view"]')!.focus();
  return {
    typed,
    field: () => document.querySelector<HTMLInputElement>('[data-testid="palette-input"]'),
    done: () => act(() => root.unmount()),
  };
}

describe("the command palette", () => {
  it("takes the keys typed right after its shortcut, before and after its field is drawn", async () => {
    const w = drawWindow();
    // The shortcut and the first keys arrive before the window has drawn anything.
    act(() => {
      key("P", { ctrlKey: true, shiftKey: true });
      key("t");
      key("h");
      key("x");
      key("Backspace");
    });
    act(() => key("e"));
    await act(async () => await new Promise((r) => setTimeout(r, 0)));
    for (const k of "me") act(() => key(k));
    expect(w.typed).toEqual([]);
    expect(w.field()?.value).toBe("theme");
    expect(document.activeElement).toBe(w.field());
    w.done();
  });

  it("closes on Escape typed before its field has the focus", async () => {
    const w = drawWindow();
    act(() => {
      key("P", { ctrlKey: true, shiftKey: true });
      key("Escape");
    });
    await act(async () => await new Promise((r) => setTimeout(r, 250)));
    expect(w.field()).toBeNull();
    act(() => key("a"));
    expect(w.typed).toEqual(["a"]);
    w.done();
  });

  it("stands 12% of the view's height from the top, not centred, so that it stays put as its list shrinks", async () => {
    const w = drawWindow();
    act(() => key("P", { ctrlKey: true, shiftKey: true }));
    await act(async () => await new Promise((r) => setTimeout(r, 0)));
    const frame = document.querySelector<HTMLElement>('[data-testid="command-palette"]')!;
    expect(frame.hasAttribute("data-centered")).toBe(false);
    expect(frame.style.getPropertyValue("--modal-y-offset")).toBe("12vh");
    w.done();
  });

  it("leaves the focus where the command it ran put it, in a dialog's field, once it has closed", async () => {
    const field = document.createElement("input");
    const w = drawWindow(() => [
      {
        id: "tags",
        label: "Tag selected",
        shortcut: "",
        enabled: true,
        icon: (() => null) as never,
        run: () => {
          document.body.append(field);
          field.focus();
        },
      },
    ]);
    act(() => key("P", { ctrlKey: true, shiftKey: true }));
    await act(async () => await new Promise((r) => setTimeout(r, 0)));
    for (const k of "tag") act(() => key(k));
    act(() => key("Enter"));
    expect(document.activeElement).toBe(field);
    // past the palette's closing frame
    await act(async () => await new Promise((r) => setTimeout(r, 300)));
    expect(w.field()).toBeNull();
    expect(document.activeElement).toBe(field);
    w.done();
  });
});
