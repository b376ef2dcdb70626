// The header bar drawn to markup with given preferences: which controls it shows and how they are marked.
import { MantineProvider } from "@mantine/core";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";

import { defaultKeymaps, defaultPrefs, type Prefs } from "../prefs";
import { HeaderBar, type HeaderBarProps } from "./HeaderBar";

let prefs: Prefs = defaultPrefs();

vi.mock("../prefs", async (original) => ({
  ...(await original<typeof import("../prefs")>()),
  usePrefs: () => ({ prefs, setPrefs: () => undefined, keymaps: defaultKeymaps() }),
}));
vi.mock("../theme/ThemeRoot", () => ({ useTheme: () => ({ scheme: "light" }) }));

function draw(props: Partial<HeaderBarProps>, prefsPatch: Partial<Prefs> = {}): Document {
  prefs = { ...defaultPrefs(), ...prefsPatch };
  const html = renderToStaticMarkup(
    createElement(
      MantineProvider,
      null,
      createElement(HeaderBar, { onQuit: () => undefined, menu: { hasActiveTab: true }, ...props }),
    ),
  );
  return parse(html);
}

// A tiny reader of the markup: elements by test id with their attributes.
interface Element {
  attrs: Record<string, string>;
  inner: string;
}
type Document = Map<string, Element>;

function parse(html: string): Document {
  const out: Document = new Map();
  const tag = /<(\w+)((?:\s+[\w-]+(?:="[^"]*")?)*)\s*\/?>/g;
  for (const m of html.matchAll(tag)) {
    const attrs: Record<string, string> = {};
    for (const a of m[2].matchAll(/([\w-]+)(?:="([^"]*)")?/g)) attrs[a[1]] = a[2] ?? "";
    if (attrs["data-testid"])
      out.set(attrs["data-testid"], { attrs, inner: html.slice(m.index! + m[0].length, m.index! + m[0].length + 400) });
  }
  return out;
}

describe("the header bar", () => {
  it("shows the default controls with their labels", () => {
    const doc = draw({}, { split: true, sidebar: true, sidebarWidth: 250 });
    for (const id of [
      "header-bar",
      "header-start",
      "header-main",
      "header-end",
      "toggle-sidebar",
      "toggle-split",
      "main-menu",
      "window-minimize",
      "window-maximize",
      "window-close",
    ]) {
      expect(doc.has(id), id).toBe(true);
    }
    expect(doc.get("toggle-sidebar")!.attrs["aria-label"]).toBe("Hide sidebar");
    expect(doc.get("toggle-sidebar")!.attrs["aria-pressed"]).toBe("true");
    expect(doc.get("toggle-split")!.attrs["data-on"]).toBe("true");
    expect(doc.get("main-menu")!.attrs["data-menu-anchor"]).toBe("app-menu");
    expect(doc.get("main-menu")!.attrs["aria-expanded"]).toBe("false");
    expect(doc.get("window-maximize")!.attrs["aria-label"]).toBe("Maximize");
    expect(doc.has("command-search")).toBe(false);
    expect(doc.has("toggle-preview-panel")).toBe(false);
  });

  it("keeps the window controls out of the tab order and marks the drag regions", () => {
    const doc = draw({});
    for (const id of ["window-minimize", "window-maximize", "window-close"]) expect(doc.get(id)!.attrs.tabindex).toBe("-1");
    for (const id of ["header-bar", "header-start", "header-main", "header-end"])
      expect("data-drag-region" in doc.get(id)!.attrs).toBe(true);
    for (const id of ["toggle-sidebar", "main-menu", "window-close"])
      expect("data-drag-region" in doc.get(id)!.attrs).toBe(false);
  });

  it.each([
    // sidebar width given, class over the sidebar, width property
    [232, true, "--headerbar-start-width:232px"],
    [null, false, undefined],
  ])("start zone with sidebar %s", (width, over, style) => {
    const start = draw({ sidebarWidth: width }).get("header-start")!;
    expect(start.attrs.class.includes("headerbar__start--over-sidebar")).toBe(over);
    expect(start.attrs.style).toBe(style);
  });

  it.each([
    [false, false, true],
    [true, false, true],
    [true, true, false],
  ])("split %s, top bar in each pane %s: top bar in the header %s", (split, duplicatePaneToolbar, shown) => {
    const topBar = createElement("span", { "data-testid": "top-bar" });
    const doc = draw({ split, topBar }, { duplicatePaneToolbar });
    expect(doc.has("top-bar")).toBe(shown);
  });

  it("shows the command search button and the preview toggle when given", () => {
    const doc = draw({
      onOpenCommands: () => undefined,
      commandsOpen: true,
      previewPanel: true,
      onTogglePreviewPanel: () => undefined,
    });
    expect(doc.get("command-search")!.attrs["data-open"]).toBe("true");
    expect(doc.get("command-search")!.attrs["aria-haspopup"]).toBe("dialog");
    expect(doc.get("toggle-preview-panel")!.attrs["data-on"]).toBe("true");
    expect(draw({ previewPanel: null, onTogglePreviewPanel: () => undefined }).has("toggle-preview-panel")).toBe(false);
  });
});
