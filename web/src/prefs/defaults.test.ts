import { describe, expect, it } from "vitest";

import {
  DEFAULT_PREFS,
  GLOBAL_KEYS,
  itemSize,
  LAYOUT_KEYS,
  overlaySettings,
  paneSort,
  paneView,
  settingClass,
  THEME_KEYS,
} from "./defaults";

describe("preference defaults", () => {
  it("has the 48 keys and no schema version", () => {
    expect(Object.keys(DEFAULT_PREFS)).toHaveLength(48);
    expect(DEFAULT_PREFS).not.toHaveProperty("schemaVersion");
  });

  it.each([
    ["uiScale", 100],
    ["viewMode", "grid"],
    ["zoom", 2],
    ["foldersFirst", true],
    ["sidebarWidth", 232],
    ["servers", { saved: [], recent: [] }],
    ["sidebarPlaces", { order: [], hidden: [], folders: [], names: {} }],
    ["splitRatio", 0.5],
    ["commandBar", "top"],
    ["theme", "auto"],
    ["palette", "tovrel"],
    ["keyMode", "standard"],
    ["columns", ["size", "type", "modified"]],
    ["previewWidth", 320],
  ])("%s defaults to %j", (key, value) => {
    expect(DEFAULT_PREFS[key as keyof typeof DEFAULT_PREFS]).toEqual(value);
  });

  it("puts every key in exactly one class", () => {
    expect(GLOBAL_KEYS).toHaveLength(11);
    expect(THEME_KEYS).toHaveLength(2);
    expect(LAYOUT_KEYS).toHaveLength(14);
    const all = [...GLOBAL_KEYS, ...THEME_KEYS, ...LAYOUT_KEYS];
    expect(new Set(all).size).toBe(all.length);
    for (const key of all) expect(DEFAULT_PREFS).toHaveProperty(key);
    expect(Object.keys(DEFAULT_PREFS).filter((k) => settingClass(k) === "overridable")).toHaveLength(21);
  });

  it.each([
    ["uiScale", "global"],
    ["terminalGpu", "global"],
    ["palette", "theme"],
    ["splitRatio", "layout"],
    ["paneSorts", "layout"],
    ["showHidden", "overridable"],
    ["previewPlace", "overridable"],
  ])("%s is %s", (key, cls) => {
    expect(settingClass(key)).toBe(cls);
  });
});

describe("loaded settings over the defaults", () => {
  it("overlays loaded keys, drops the schema version and keeps the defaults intact", () => {
    const prefs = overlaySettings({ schemaVersion: 1, viewMode: "list", servers: { saved: [1], recent: [] } });
    expect(prefs.viewMode).toBe("list");
    expect(prefs.servers.saved).toEqual([1]);
    expect(prefs.zoom).toBe(2);
    expect(prefs).not.toHaveProperty("schemaVersion");
    prefs.columns.push("permissions");
    expect(DEFAULT_PREFS.columns).toEqual(["size", "type", "modified"]);
  });

  it("gives the defaults for no settings", () => {
    expect(overlaySettings(null)).toEqual(DEFAULT_PREFS);
  });
});

describe("derived view values", () => {
  it.each([
    ["grid", 0, 40],
    ["grid", 5, 176],
    ["list", 2, 34],
    ["compact", 3, 38],
    ["columns", 4, 34],
    ["list", 9, 64],
    ["grid", -1, 40],
  ] as const)("%s at zoom %d is %d px", (view, zoom, px) => {
    expect(itemSize(view, zoom)).toBe(px);
  });

  it("takes a pane's own view and sort before the shared ones", () => {
    const prefs = overlaySettings({
      viewMode: "list",
      zoom: 1,
      paneViews: { right: { viewMode: "columns", zoom: 4 } },
      paneSorts: { left: { sortKey: "size", sortDesc: true, foldersFirst: false } },
    });
    expect(paneView(prefs, "left")).toEqual({ viewMode: "list", zoom: 1 });
    expect(paneView(prefs, "right")).toEqual({ viewMode: "columns", zoom: 4 });
    expect(paneSort(prefs, "left")).toEqual({ sortKey: "size", sortDesc: true, foldersFirst: false });
    expect(paneSort(prefs, "right")).toEqual({ sortKey: "name", sortDesc: false, foldersFirst: true });
  });
});
