// @vitest-environment happy-dom
import { MantineProvider } from "@mantine/core";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { tab as tabRecord } from "../test/records";
import { BottomPanel, type BottomPanelProps } from "./BottomPanel";
import type { Placement } from "./places";
import { TerminalsStore } from "./store";
import type { ViewHooks } from "./views";

const noop = () => undefined;

function draw(store: TerminalsStore, extra: Partial<BottomPanelProps> = {}): Document {
  const props: BottomPanelProps = {
    store,
    tab: tabRecord("t", 1),
    side: "left",
    height: 260,
    setHeight: noop,
    home: "local:///home/u",
    hooks: {} as ViewHooks,
    newTerminal: noop,
    closeTerminal: noop,
    dropOnTerminal: noop,
    showFolder: noop,
    follow: false,
    setFollow: noop,
    changeFolder: noop,
    previewInPanel: false,
    previewEntries: () => [],
    movePreview: noop,
    hide: noop,
    shortcut: (a) => (a === "newTerminal" ? "Ctrl+Shift+J" : ""),
    split: false,
    placement: "pane" as Placement,
    togglePlacement: noop,
    infoEntries: () => [],
    openProperties: noop,
    listWidth: 210,
    setListWidth: noop,
    ...extra,
  };
  const markup = renderToStaticMarkup(createElement(MantineProvider, null, createElement(BottomPanel, props)));
  return new DOMParser().parseFromString(markup, "text/html");
}

const attr = (d: Document, selector: string, name: string) => d.querySelector(selector)?.getAttribute(name) ?? null;

describe("the bottom panel drawn", () => {
  it("lists terminals from two on, with its resizer at the list's width", () => {
    const s = new TerminalsStore();
    for (let i = 0; i < 3; i += 1) s.open("t", "local:///home/u/src", true);
    let d = draw(s);
    expect(d.querySelectorAll('.terminal-tabs [role="tab"]')).toHaveLength(3);
    expect(attr(d, ".terminal-tabs", "style")).toContain("width:210px");
    expect(attr(d, '[aria-label="Resize terminal list"]', "aria-valuenow")).toBe("210");
    expect(d.getElementById("terminal-tab-t:terminal:3")?.getAttribute("aria-controls")).toBe("terminal-panel-t:terminal:3");
    expect(attr(d, '[data-panel-view="terminal"]', "aria-label")).toBe("Terminal, 3 sessions");
    s.close("t", "t:terminal:1");
    d = draw(s);
    expect(d.querySelectorAll('.terminal-tabs [role="tab"]')).toHaveLength(2);
    s.close("t", "t:terminal:2");
    d = draw(s);
    expect(d.querySelector(".terminal-tabs")).toBeNull();
    expect(attr(d, '[role="tabpanel"][data-terminal]', "aria-label")).toBe("Terminal 3");
  });

  it("disables the terminal view where the location has no shell and the tab no terminal", () => {
    const s = new TerminalsStore();
    s.show("t", "info", false);
    const noShell = tabRecord("t", 1, { capabilities: { ...tabRecord("t", 1).capabilities, shell: false } });
    const d = draw(s, { tab: noShell });
    const terminalTab = d.querySelector('[data-panel-view="terminal"]')!;
    expect(terminalTab.hasAttribute("disabled")).toBe(true);
    expect(terminalTab.getAttribute("title")).toBe("No terminal for this location");
    expect(d.querySelector('[role="tabpanel"][aria-label="Info"]')).not.toBeNull();
  });

  it("offers all properties from the Info view, with the shortcut in its tooltip", () => {
    const s = new TerminalsStore();
    s.show("t", "info", false);
    const d = draw(s, { shortcut: (a) => (a === "properties" ? "Alt+Enter" : "") });
    const button = [...d.querySelectorAll("button")].find((b) => b.textContent === "Properties");
    expect(button?.getAttribute("title")).toBe("All properties (Alt+Enter)");
  });

  it.each([
    { split: false, placement: "pane", want: null },
    { split: true, placement: "pane", want: "Move below both panes" },
    { split: true, placement: "full", want: "Move below each pane" },
  ] as const)("offers the placement switch in split view ($split, $placement)", ({ split, placement, want }) => {
    const s = new TerminalsStore();
    s.open("t", "local:///home/u");
    const d = draw(s, { split, placement });
    expect(attr(d, '[data-testid="panel-placement"]', "aria-label")).toBe(want);
    expect(attr(d, '[aria-label="New terminal"]', "title")).toBe("New terminal (Ctrl+Shift+J)");
  });
});
