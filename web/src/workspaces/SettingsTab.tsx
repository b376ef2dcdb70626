// The Settings tab of the workspace manager: the settings a workspace may set for itself, each showing
// the workspace's value or else the global one; a change writes the workspace's own value.
import { ActionIcon, Badge, Button, Group, Stack, Text, TextInput, Tooltip } from "@mantine/core";
import { IconArrowBackUp } from "@tabler/icons-react";
import { useState } from "react";

import { matchSettings, settingsWhere } from "../prefs/catalogue";
import { settingClass, type Prefs } from "../prefs/defaults";
import type { Workspace } from "../prefs/store";
import { SettingControl } from "../settings/SettingControl";
import type { WorkspaceController } from "./controller";
import { overridesSummary, withSetting } from "./model";

const OVERRIDABLE = settingsWhere((key) => settingClass(key) === "overridable");

// The number of settings the workspace sets for itself.
export function overrideCount(workspace: Workspace): number {
  return Object.keys(workspace.settings ?? {}).filter((k) => settingClass(k) === "overridable").length;
}

export function SettingsTab(props: { workspace: Workspace; globalPrefs: Prefs; controller: WorkspaceController }) {
  const { workspace, globalPrefs, controller } = props;
  const [filter, setFilter] = useState("");
  const settings = workspace.settings ?? {};
  const count = overrideCount(workspace);
  const save = (next: Record<string, unknown>) => void controller.update(workspace.id, { settings: next });
  const sections = matchSettings(OVERRIDABLE, filter);
  return (
    <Stack gap="sm" data-testid="workspace-settings">
      <Group justify="space-between" wrap="nowrap">
        <Text size="sm" data-testid="workspace-settings-summary">
          {overridesSummary(count)}
        </Text>
        {count > 0 && (
          <Button size="xs" variant="default" onClick={() => save({})}>
            Reset All
          </Button>
        )}
      </Group>
      <TextInput
        size="xs"
        placeholder="Filter settings"
        aria-label="Filter settings"
        value={filter}
        onChange={(e) => setFilter(e.currentTarget.value)}
      />
      {sections.map((section) => (
        <section key={section.id} className="workspace-settings__section" aria-label={section.title}>
          <Text fw={600} size="sm">
            {section.title}
          </Text>
          {section.settings.map((setting) => {
            const own = Object.prototype.hasOwnProperty.call(settings, setting.key);
            const value = own ? settings[setting.key] : globalPrefs[setting.key];
            return (
              <Group
                key={setting.key}
                justify="space-between"
                wrap="nowrap"
                className="workspace-settings__row"
                data-testid="workspace-setting"
                data-key={setting.key}
              >
                <div>
                  <Text size="sm">{setting.label}</Text>
                  <Group gap={4}>
                    <Badge size="xs" variant={own ? "light" : "outline"} color={own ? workspace.color : "gray"}>
                      {own ? "This workspace" : "Global setting"}
                    </Badge>
                  </Group>
                </div>
                <Group gap={6} wrap="nowrap">
                  {own && (
                    <Tooltip label="Use the global setting">
                      <ActionIcon
                        variant="subtle"
                        aria-label={`Use the global setting for ${setting.label}`}
                        onClick={() => save(withSetting(settings, setting.key))}
                        data-testid="workspace-setting-reset"
                      >
                        <IconArrowBackUp size={16} />
                      </ActionIcon>
                    </Tooltip>
                  )}
                  <SettingControl
                    setting={setting}
                    value={value}
                    compact
                    onChange={(v) => save(withSetting(settings, setting.key, v))}
                    testId="workspace-setting-toggle"
                  />
                </Group>
              </Group>
            );
          })}
        </section>
      ))}
    </Stack>
  );
}
