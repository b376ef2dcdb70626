// The Settings tab of the workspace manager drawn once on the server renderer, and the changes it sends.
import { MantineProvider } from "@mantine/core";
import { createElement as h } from "react";
import { renderToString } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";

import { defaultPrefs } from "../prefs/defaults";
import type { Workspace } from "../prefs/store";
import type { WorkspaceController } from "./controller";
import { overridesSummary, withSetting } from "./model";
import { SettingsTab } from "./SettingsTab";

vi.spyOn(console, "error").mockImplementation(() => undefined);

const workspace = (settings: Record<string, unknown>): Workspace => ({
  id: "w",
  name: "Photos",
  icon: "home",
  color: "red",
  theme: { palette: "tovrel", style: "auto" },
  settings,
});

const draw = (settings: Record<string, unknown>) =>
  renderToString(
    h(
      MantineProvider,
      null,
      h(SettingsTab, { workspace: workspace(settings), globalPrefs: defaultPrefs(), controller: {} as WorkspaceController }),
    ),
  );

describe("the workspace's Settings tab", () => {
  it.each([
    [0, "This workspace uses your global preferences. Change a value to set it for this workspace only."],
    [1, "1 setting differ from your global preferences."],
    [3, "3 settings differ from your global preferences."],
  ])("summary for %i", (count, text) => expect(overridesSummary(count)).toBe(text));

  it("marks the workspace's own values, offers the global one back, and shows the global value elsewhere", () => {
    const html = draw({ showHidden: true });
    expect(html).toContain("1 setting differ from your global preferences.");
    expect(html).toContain("Reset All");
    expect(html.match(/This workspace</g)).toHaveLength(1);
    expect(html.match(/Global setting</g)).toHaveLength(20);
    expect(html).toContain('aria-label="Use the global setting for Show hidden files"');
    expect(html.match(/Use the global setting for /g)).toHaveLength(1);
    // Show hidden files is on for the workspace; Search in subfolders follows the global value (on).
    const row = (key: string) => html.slice(html.indexOf(`data-key="${key}"`)).split('data-testid="workspace-setting"')[0];
    expect(row("showHidden")).toMatch(/checked/);
    expect(row("singleClick")).not.toMatch(/checked=""/);
    expect(draw({})).not.toContain("Reset All");
  });

  it("sets and clears one override, leaving the others", () => {
    const settings = { showHidden: true, zoom: 4 };
    expect(withSetting(settings, "keyMode", "vim")).toEqual({ showHidden: true, zoom: 4, keyMode: "vim" });
    expect(withSetting(settings, "zoom")).toEqual({ showHidden: true });
    expect(settings).toEqual({ showHidden: true, zoom: 4 });
  });
});
