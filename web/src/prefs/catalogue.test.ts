import { describe, expect, it } from "vitest";

import { matchPages, matchSettings, SETTINGS_CATALOGUE, SETTINGS_PAGES, settingsWhere } from "./catalogue";
import { DEFAULT_PREFS, LAYOUT_KEYS, settingClass, THEME_KEYS, type PrefKey } from "./defaults";

const keysOf = (sections: ReturnType<typeof matchSettings>) => sections.map((s) => [s.id, s.settings.map((x) => x.key)]);

describe("the settings catalogue", () => {
  it("lists every setting a workspace can set for itself and the global ones the dialog shows, once each, with the text of its default", () => {
    const keys = SETTINGS_CATALOGUE.flatMap((s) => s.settings.map((x) => x.key));
    const overridable = (Object.keys(DEFAULT_PREFS) as PrefKey[]).filter((k) => settingClass(k) === "overridable");
    const global: PrefKey[] = [
      "openFolders",
      "workspaceSwitcher",
      "serverTabLabel",
      "serverReopen",
      "terminalGpu",
      "uiScale",
      "checkUpdates",
    ];
    expect([...keys].sort()).toEqual([...overridable, ...global].sort());
    expect(new Set(keys).size).toBe(keys.length);
    // Every section sits on a page of the dialog.
    expect(SETTINGS_CATALOGUE.every((s) => SETTINGS_PAGES.some((p) => p.id === s.page))).toBe(true);
    for (const section of SETTINGS_CATALOGUE)
      for (const s of section.settings) {
        const fallback = DEFAULT_PREFS[s.key];
        const c = s.control;
        const shown =
          c.kind === "toggle"
            ? fallback
              ? "On"
              : "Off"
            : c.kind === "choice"
              ? c.options.find((o) => o.value === fallback)?.label
              : c.kind === "slider"
                ? c.label(fallback as number)
                : c.options
                    .filter((o) => (fallback as unknown[]).includes(o.value))
                    .map((o) => o.label)
                    .join(", ");
        expect([s.key, s.defaultText]).toEqual([s.key, shown]);
      }
    // Keys set along with a setting are layout keys, never a workspace's own settings.
    const also = SETTINGS_CATALOGUE.flatMap((s) => s.settings.flatMap((x) => Object.keys(x.alsoSet ?? {})));
    expect(also.every((k) => (LAYOUT_KEYS as readonly string[]).includes(k))).toBe(true);
    expect(keys.some((k) => THEME_KEYS.includes(k))).toBe(false);
  });

  it.each([
    ["", SETTINGS_CATALOGUE.map((s) => [s.id, s.settings.map((x) => x.key)])],
    // A section whose title matches shows all its settings; words match inside words ("previews").
    [
      "views",
      [
        ["browsing", ["viewMode", "zoom", "columns", "thumbnails", "showHidden"]],
        ["window", ["previewPlace"]],
      ],
    ],
    // Only the settings whose texts hold every word.
    ["grep", [["search", ["searchHostTools"]]]],
    ["  HIDDEN   dot ", [["browsing", ["showHidden"]]]],
    ["trash", [["behavior", ["confirmTrash"]]]],
    ["hidden grep", []],
  ])("a search for %j", (text, expected) => {
    expect(keysOf(matchSettings(SETTINGS_CATALOGUE, text))).toEqual(expected);
  });

  it.each([
    ["dark", ["appearance"]],
    ["SHORTCUTS", ["keyboard"]],
    ["settings folder", ["about"]],
    ["folders sort", ["files"]],
    ["grep", []],
    ["   ", []],
  ])("pages found by %j", (text, expected) => {
    expect(matchPages(SETTINGS_PAGES, text).map((p) => p.id)).toEqual(expected);
  });

  it("keeps sections in order and leaves out those without a kept setting", () => {
    expect(keysOf(settingsWhere((k) => k === "keyMode" || k === "singleClick"))).toEqual([
      ["behavior", ["singleClick"]],
      ["keyboard", ["keyMode"]],
    ]);
  });
});
