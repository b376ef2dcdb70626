// The strip and the top bar drawn once on the server renderer: the markup the window and the end-to-end
// tests rely on.
import { MantineProvider } from "@mantine/core";
import { createElement as h } from "react";
import { renderToString } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";

import { TopBar } from "../pathbar/TopBar";
import { pane, tab } from "../test/records";
import { TabStrip } from "./TabStrip";

vi.mock("./tabs.css", () => ({}));
vi.mock("../pathbar/pathbar.css", () => ({}));
vi.mock("../prefs", async (original) => {
  const real = (await original()) as Record<string, () => unknown>;
  return { ...real, usePrefs: () => ({ prefs: real.defaultPrefs(), keymaps: real.defaultKeymaps() }) };
});

// The server renderer warns that layout effects do not run there; that is expected.
vi.spyOn(console, "error").mockImplementation(() => undefined);

const nav = {} as never;
const noop = () => undefined;
const home = "local:///home/u";
const long = "quarterly-financial-report-2024-final";
const local = tab("t1", 1, {
  current_path: `${home}/src/${long}`,
  title: long,
  back: ["local:///tmp"],
  crumbs: [
    { name: "/", path: "local:///" },
    { name: "home", path: "local:///home" },
    { name: "u", path: home },
    { name: "src", path: `${home}/src` },
    { name: long, path: `${home}/src/${long}` },
  ],
});
const remote = tab("t2", 1, { current_path: "ssh://box/etc", title: "etc" });
const sidebar = { places: [{ kind: "home", name: "u", path: home }], devices: [], volumes: [] };

const draw = (node: ReturnType<typeof h>) => renderToString(h(MantineProvider, null, node));

describe("drawn markup", () => {
  it("tab strip", () => {
    const html = draw(
      h(TabStrip, {
        side: "left",
        pane: pane("left", 1, [local, remote], "t2"),
        nav,
        servers: [{ target: "box", name: "box", connected: false, status: "lost" }],
        retries: new Map(),
        terminals: (id: string) => (id === "t1" ? 3 : 0),
        onClose: noop,
        onMoveIn: noop,
        onPane: noop,
      }),
    );
    expect(html).toContain('role="tablist" id="left-tabs" aria-label="left pane tabs"');
    expect(html).toContain(`aria-label="${long}, 3 terminals" tabindex="-1"`);
    expect(html).toContain('aria-label="etc, on box, disconnected" tabindex="0" class="tab tab--active tab--remote tab--lost"');
    expect(html).toContain('aria-label="Close etc"');
    expect(html).toContain('data-testid="tab-new"');
  });

  it("top bar with crumbs from Home and a long name", () => {
    const html = draw(
      h(TopBar, {
        side: "left",
        tab: local,
        nav,
        sidebar,
        servers: [],
        retries: new Map(),
        editing: false,
        onEditing: noop,
        focusView: noop,
        onSearch: noop,
      }),
    );
    expect(html).toContain('aria-label="left pane top bar"');
    expect(html).toContain('aria-label="Location: This computer"');
    expect(html).toMatch(/data-testid="nav-back"(?![^>]*disabled)/);
    expect(html).toMatch(/aria-label="Forward"[^>]*disabled/);
    expect(html).toContain('<span class="crumb__text">Home</span>');
    expect(html).not.toContain('data-path="local:///home"');
    expect(html).toContain(
      '<span class="crumb__head">quarterly-financial-report-20</span><span class="crumb__tail">24-final</span>',
    );
    expect(html).toContain('aria-current="location"');
    expect(html).toContain('title="Click empty space or use Ctrl+L to type a location"');
  });

  it("location entry in editing starts with the display path", () => {
    const html = draw(
      h(TopBar, {
        side: "right",
        tab: remote,
        nav,
        sidebar: null,
        servers: [],
        retries: new Map(),
        editing: true,
        onEditing: noop,
        focusView: noop,
      }),
    );
    expect(html).toContain('aria-label="Location: box, Not connected"');
    expect(html).toMatch(/name="location" aria-label="Location" role="combobox"[^>]*value="ssh:\/\/box\/etc"/);
  });
});
