// The New Workspace dialog and the workspace manager, shown by <WorkspaceDialogs/> (WorkspaceUi.tsx).
import {
  ActionIcon,
  Badge,
  Button,
  Checkbox,
  Group,
  Modal,
  Radio,
  Select,
  Stack,
  Tabs,
  Text,
  TextInput,
  Tooltip,
  UnstyledButton,
} from "@mantine/core";
import { IconDots, IconGripVertical, IconX } from "@tabler/icons-react";
import { useEffect, useRef, useState } from "react";

import { confirm, showMenu } from "../menus/store";
import { usePrefs } from "../prefs";
import type { MenuEntry } from "../menus/model";
import type { Workspace, WorkspaceOverview, WorkspaceTheme } from "../prefs/store";
import { PALETTES } from "../theme/palettes";
import { ColourPicker, IconPicker } from "../sidebar/pickers";
import type { WorkspaceController, WorkspaceDialog } from "./controller";
import { overrideCount, SettingsTab } from "./SettingsTab";
import "./workspaces.css";
import {
  initialForm,
  isElsewhere,
  removeSavedTab,
  takenNote,
  workspaceNotes,
  WORKSPACE_DRAG_TYPE,
  type NewWorkspaceForm,
  type SavedPanes,
} from "./model";
import { WorkspaceIcon } from "./WorkspaceUi";

const NAME_LIMIT = 60;

export default function WorkspaceManager(p: {
  controller: WorkspaceController;
  overview: WorkspaceOverview;
  dialog: NonNullable<WorkspaceDialog>;
}) {
  const { controller, overview, dialog } = p;
  if (dialog.kind === "new") return <NewWorkspaceDialog controller={controller} overview={overview} />;
  return <Manager controller={controller} overview={overview} select={dialog.select} />;
}

function NewWorkspaceDialog({ controller, overview }: { controller: WorkspaceController; overview: WorkspaceOverview }) {
  const [form, setForm] = useState<NewWorkspaceForm>(() => initialForm(overview));
  const [busy, setBusy] = useState(false);
  const note = takenNote(form.name, overview.workspaces);
  const canCreate = form.name.trim() !== "" && !(form.from === "copy" && !form.copyOf);
  const submit = async () => {
    if (!canCreate || busy) return;
    setBusy(true);
    try {
      await controller.create(form);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal opened onClose={() => controller.openDialog(null)} title="New Workspace" data-testid="new-workspace">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <Stack gap="sm">
          <Group>
            <WorkspaceIcon icon={form.icon} color={form.color} size={36} />
            <TextInput
              data-autofocus
              data-testid="workspace-name"
              style={{ flex: 1 }}
              label="Name"
              placeholder="e.g. Photo sorting"
              maxLength={NAME_LIMIT}
              value={form.name}
              description={note}
              onChange={(e) => setForm({ ...form, name: e.currentTarget.value })}
            />
          </Group>
          <Text size="sm" fw={500}>
            Icon and colour
          </Text>
          <IconPicker value={form.icon} color={form.color} onChange={(icon) => setForm({ ...form, icon })} />
          <ColourPicker value={form.color} onChange={(color) => setForm({ ...form, color })} />
          <Radio.Group
            label="Start from"
            value={form.from}
            onChange={(v) => setForm({ ...form, from: v as NewWorkspaceForm["from"] })}
          >
            <Stack gap={6} mt={4}>
              <Radio value="window" label="This window" description="Its theme, settings, layout and open folders" />
              <Radio
                value="blank"
                data-testid="workspace-from-blank"
                label="Blank"
                description="Default theme and settings, home folder in each pane"
              />
              <Radio
                value="copy"
                label="A copy of another workspace"
                description="Its theme, settings and saved layout"
                disabled={overview.workspaces.length === 0}
              />
            </Stack>
          </Radio.Group>
          {form.from === "copy" && (
            <Select
              aria-label="Workspace to copy"
              data={overview.workspaces.map((w) => ({ value: w.id, label: w.name }))}
              value={form.copyOf}
              onChange={(copyOf) => setForm({ ...form, copyOf })}
            />
          )}
          <Group justify="flex-end">
            <Button variant="default" onClick={() => controller.openDialog(null)}>
              Cancel
            </Button>
            <Button type="submit" loading={busy} disabled={!canCreate} data-testid="workspace-create">
              Create and Switch
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}

function NameField({ workspace, onSave }: { workspace: Workspace; onSave: (name: string) => void }) {
  const [text, setText] = useState(workspace.name);
  useEffect(() => setText(workspace.name), [workspace.name]);
  const commit = () => {
    const trimmed = text.trim();
    if (!trimmed) setText(workspace.name);
    else if (trimmed !== workspace.name) onSave(trimmed);
  };
  return (
    <TextInput
      label="Name"
      data-testid="workspace-rename"
      maxLength={NAME_LIMIT}
      value={text}
      onChange={(e) => setText(e.currentTarget.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          commit();
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          setText(workspace.name);
        }
      }}
    />
  );
}

// The workspace files that could not be read, named above the manager.
function WorkspaceErrors({ errors }: { errors: string[] }) {
  if (errors.length === 0) return null;
  return (
    <div className="workspace-errors" role="note">
      <Text fw={600}>Some workspace files could not be read</Text>
      <Text size="sm">They were left untouched. Fix or remove them while Tovrel is closed.</Text>
      {errors.map((e) => (
        <Text key={e} ff="monospace" size="xs">
          {e}
        </Text>
      ))}
    </div>
  );
}

// The manager's list of workspaces, reordered by dragging an entry or with Alt+Up and Alt+Down.
function WorkspaceList(props: {
  controller: WorkspaceController;
  overview: WorkspaceOverview;
  selected: string | null;
  onSelect: (id: string) => void;
  move: (w: Workspace, step: -1 | 1 | { before: string }) => Promise<void>;
  announcement: string;
}) {
  const { controller, overview, selected, move, announcement } = props;
  const setSelected = props.onSelect;
  const listRef = useRef<HTMLDivElement>(null);
  return (
    <div>
      <div role="listbox" aria-label="Workspaces" ref={listRef} className="workspace-list">
        {overview.workspaces.map((w) => (
          <UnstyledButton
            key={w.id}
            role="option"
            aria-selected={w.id === selected}
            aria-description="Alt+Up or Alt+Down to reorder"
            className="workspace-list__entry"
            data-testid="workspace-entry"
            data-name={w.name}
            onClick={() => setSelected(w.id)}
            draggable
            onDragStart={(e) => {
              e.dataTransfer.setData(WORKSPACE_DRAG_TYPE, w.id);
              e.dataTransfer.effectAllowed = "move";
            }}
            onDragOver={(e) => {
              if (e.dataTransfer.types.includes(WORKSPACE_DRAG_TYPE)) e.preventDefault();
            }}
            onDrop={(e) => {
              const moved = e.dataTransfer.getData(WORKSPACE_DRAG_TYPE);
              const dragged = overview.workspaces.find((x) => x.id === moved);
              if (!dragged) return;
              e.preventDefault();
              void move(dragged, { before: w.id });
            }}
            onKeyDown={(e) => {
              if (e.altKey && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
                e.preventDefault();
                void move(w, e.key === "ArrowUp" ? -1 : 1);
              }
            }}
          >
            <IconGripVertical size={14} aria-hidden />
            <WorkspaceIcon icon={w.icon} color={w.color} size={26} />
            <span>
              <Text size="sm">{w.name}</Text>
              <Text size="xs" c="dimmed">
                {workspaceNotes(overview, w.id)}
              </Text>
            </span>
          </UnstyledButton>
        ))}
      </div>
      <Button variant="subtle" mt="xs" onClick={() => controller.openDialog({ kind: "new" })}>
        New Workspace…
      </Button>
      <div aria-live="polite" className="visually-hidden">
        {announcement}
      </div>
    </div>
  );
}

// The manager's General tab: the name, icon and colour, the startup choice and the delete button.
function GeneralTab(props: {
  workspace: Workspace;
  overview: WorkspaceOverview;
  controller: WorkspaceController;
  elsewhere: boolean;
  isActive: boolean;
  askDelete: (w: Workspace) => Promise<void>;
}) {
  const { workspace, overview, controller, elsewhere, isActive, askDelete } = props;
  return (
    <Stack gap="sm">
      <NameField workspace={workspace} onSave={(name) => void controller.update(workspace.id, { name })} />
      <Text size="sm" fw={500}>
        Icon and colour
      </Text>
      <IconPicker
        value={workspace.icon}
        color={workspace.color}
        onChange={(icon) => void controller.update(workspace.id, { icon })}
      />
      <ColourPicker value={workspace.color} onChange={(color) => void controller.update(workspace.id, { color })} />
      <Checkbox
        label="Open at startup on this computer"
        description={`For ${overview.machine ?? ""}. Otherwise Tovrel opens the workspace you used last.`}
        checked={overview.machineDefault === workspace.id}
        onChange={(e) => void controller.setDefault(e.currentTarget.checked ? workspace.id : null)}
      />
      <div className="workspace-danger">
        <Text fw={600}>Delete workspace</Text>
        <Text size="sm">
          {elsewhere
            ? "It is open in another window; close it there first."
            : "Removes its theme, settings and layout. Files and folders are not touched." +
              (isActive ? " This window then shows another workspace, or none." : "")}
        </Text>
        <Button
          color="red"
          variant="light"
          disabled={elsewhere}
          data-testid="workspace-delete"
          onClick={() => void askDelete(workspace)}
        >
          Delete…
        </Button>
      </div>
    </Stack>
  );
}

function Manager({
  controller,
  overview,
  select,
}: {
  controller: WorkspaceController;
  overview: WorkspaceOverview;
  select: string | null;
}) {
  const [selected, setSelected] = useState<string | null>(() => select ?? overview.active ?? overview.workspaces[0]?.id ?? null);
  const [announcement, setAnnouncement] = useState("");
  const workspace = overview.workspaces.find((w) => w.id === selected) ?? null;
  const close = () => controller.openDialog(null);
  const elsewhere = workspace ? isElsewhere(overview, workspace.id) : false;
  const isActive = workspace?.id === overview.active;
  const { globalPrefs } = usePrefs();
  const overrides = workspace ? overrideCount(workspace) : 0;

  const askDelete = async (w: Workspace) => {
    const active = w.id === overview.active;
    const ok = await confirm({
      title: `Delete “${w.name}”?`,
      message:
        "Its theme, settings and saved layout are removed. Files and folders are not touched." +
        (active ? " This window then shows another workspace, or none." : ""),
      confirmLabel: "Delete",
      danger: true,
    });
    if (ok && (await controller.remove(w.id))) setSelected(null);
  };

  const move = async (w: Workspace, step: -1 | 1 | { before: string }) => {
    const position = await controller.move(w.id, step);
    if (position !== null) setAnnouncement(`${w.name}, position ${position} of ${overview.workspaces.length}`);
  };

  return (
    <Modal opened onClose={close} title="Workspaces" size="min(960px, 94vw)" data-testid="workspace-manager">
      <WorkspaceErrors errors={overview.errors ?? []} />
      {overview.workspaces.length === 0 ? (
        <Stack align="center" gap="xs" py="lg">
          <Text fw={600}>No workspaces</Text>
          <Text size="sm">Without a workspace, Tovrel uses your global preferences and remembers its tabs as usual.</Text>
          <Button onClick={() => controller.openDialog({ kind: "new" })}>Create Workspace…</Button>
        </Stack>
      ) : (
        <div className="workspace-manager">
          <WorkspaceList
            controller={controller}
            overview={overview}
            selected={selected}
            onSelect={setSelected}
            move={move}
            announcement={announcement}
          />
          {workspace && (
            <section aria-label={`${workspace.name} workspace`} className="workspace-editor">
              <Group>
                <WorkspaceIcon icon={workspace.icon} color={workspace.color} size={40} />
                <Text fw={600}>{workspace.name}</Text>
                {isActive && <Badge>Current</Badge>}
                {elsewhere && <Badge color="gray">In another window</Badge>}
                {!isActive && !elsewhere && (
                  <Button size="xs" variant="light" onClick={() => void controller.switchTo(workspace.id)}>
                    Switch to This Workspace
                  </Button>
                )}
                <ActionIcon
                  variant="subtle"
                  aria-label="More actions"
                  onClick={(e) => {
                    const r = e.currentTarget.getBoundingClientRect();
                    showMenu({
                      x: r.right,
                      y: r.bottom,
                      alignEnd: true,
                      items: [
                        !elsewhere && {
                          label: "Open in New Window",
                          onClick: () => {
                            close();
                            void controller.openInWindow(workspace.id);
                          },
                        },
                        {
                          label: "Duplicate",
                          onClick: () => void controller.duplicate(workspace.id).then((id) => id && setSelected(id)),
                        },
                        { label: "Delete…", danger: true, disabled: elsewhere, onClick: () => void askDelete(workspace) },
                      ].filter(Boolean) as MenuEntry[],
                    });
                  }}
                >
                  <IconDots size={16} />
                </ActionIcon>
              </Group>
              <Tabs key={workspace.id} defaultValue="general" mt="md">
                <Tabs.List>
                  <Tabs.Tab value="general">General</Tabs.Tab>
                  <Tabs.Tab value="appearance">Appearance</Tabs.Tab>
                  <Tabs.Tab
                    value="settings"
                    data-testid="workspace-settings-tab"
                    rightSection={
                      overrides > 0 ? (
                        <Badge size="xs" circle aria-label={`${overrides} overridden`}>
                          {overrides}
                        </Badge>
                      ) : undefined
                    }
                  >
                    Settings
                  </Tabs.Tab>
                  <Tabs.Tab value="layout">Layout</Tabs.Tab>
                </Tabs.List>
                <Tabs.Panel value="appearance" pt="md">
                  <AppearanceTab workspace={workspace} controller={controller} />
                </Tabs.Panel>
                <Tabs.Panel value="settings" pt="md">
                  <SettingsTab workspace={workspace} globalPrefs={globalPrefs} controller={controller} />
                </Tabs.Panel>
                <Tabs.Panel value="layout" pt="md">
                  <LayoutTab workspace={workspace} controller={controller} active={isActive} close={close} />
                </Tabs.Panel>
                <Tabs.Panel value="general" pt="md">
                  <GeneralTab
                    workspace={workspace}
                    overview={overview}
                    controller={controller}
                    elsewhere={elsewhere}
                    isActive={isActive}
                    askDelete={askDelete}
                  />
                </Tabs.Panel>
              </Tabs>
            </section>
          )}
        </div>
      )}
    </Modal>
  );
}

function AppearanceTab({ workspace, controller }: { workspace: Workspace; controller: WorkspaceController }) {
  const theme = workspace.theme;
  return (
    <Stack gap="sm">
      <Radio.Group
        label="Style"
        value={theme.style}
        onChange={(style) =>
          void controller.update(workspace.id, { theme: { ...theme, style: style as WorkspaceTheme["style"] } })
        }
      >
        <Group mt={4}>
          <Radio value="auto" label="System" />
          <Radio value="light" label="Light" />
          <Radio value="dark" label="Dark" />
        </Group>
      </Radio.Group>
      <Select
        label="Palette"
        data={PALETTES.map((p) => ({ value: p.id, label: p.name }))}
        value={theme.palette}
        allowDeselect={false}
        onChange={(palette) => palette && void controller.update(workspace.id, { theme: { ...theme, palette } })}
      />
    </Stack>
  );
}

// The parent of a saved location and its last name, for the saved layout's lists.
function placeOf(path: string): { name: string; parent: string } {
  const trimmed = path.replace(/\/+$/, "");
  const cut = trimmed.lastIndexOf("/");
  const name = cut >= 0 ? trimmed.slice(cut + 1) : trimmed;
  const parent = cut > 0 ? trimmed.slice(0, cut).replace(/^local:\/\//, "") : "/";
  return { name: name || "/", parent };
}

function LayoutTab(props: { workspace: Workspace; controller: WorkspaceController; active: boolean; close(): void }) {
  const { workspace, controller } = props;
  const layout = (workspace.layout ?? { panes: null, view: {} }) as { panes: SavedPanes | null; view: Record<string, unknown> };
  const setLayout = (next: { panes: SavedPanes | null; view: Record<string, unknown> }) =>
    void controller.update(workspace.id, { layout: next });
  const badges = [
    ["split", "Split view"],
    ["sidebar", "Sidebar"],
    ["previewPanel", "Preview panel"],
  ].filter(([key]) => layout.view?.[key] === true);
  const column = (side: "left" | "right", title: string) => {
    const pane = layout.panes?.[side];
    return (
      <Stack gap={4} style={{ flex: 1 }}>
        <Text size="sm" fw={500}>
          {title}
        </Text>
        {!pane || pane.tabs.length === 0 ? (
          <Text size="sm" c="dimmed">
            Home folder
          </Text>
        ) : (
          pane.tabs.map((tab, i) => {
            const { name, parent } = placeOf(tab.path);
            return (
              <Group key={`${i}-${tab.path}`} gap={6} wrap="nowrap">
                <span style={{ flex: 1, minWidth: 0 }}>
                  <Text size="sm" fw={i === pane.active ? 700 : 400} truncate>
                    {name}
                  </Text>
                  <Text size="xs" c="dimmed" truncate>
                    {parent}
                  </Text>
                </span>
                <Tooltip label="Remove from layout" withinPortal>
                  <ActionIcon
                    variant="subtle"
                    aria-label={`Remove ${name} from the ${side} pane`}
                    onClick={() => setLayout({ ...layout, panes: removeSavedTab(layout.panes!, side, i) })}
                  >
                    <IconX size={14} />
                  </ActionIcon>
                </Tooltip>
              </Group>
            );
          })
        )}
      </Stack>
    );
  };
  return (
    <Stack gap="sm">
      <Radio.Group
        label="When this workspace opens"
        value={workspace.startup ?? "resume"}
        onChange={(startup) => void controller.update(workspace.id, { startup: startup as Workspace["startup"] })}
      >
        <Stack gap={6} mt={4}>
          <Radio
            value="resume"
            label="Continue where I left off"
            description="Folders and tabs stay as you last left them in this workspace. The saved layout is used the first time, and when you reopen it."
          />
          <Radio
            value="layout"
            label="Open its saved layout"
            description="Every switch, and every start, opens the saved layout below. Changes made meanwhile are not kept."
          />
        </Stack>
      </Radio.Group>
      <Group gap={6}>
        <Text size="sm" fw={500}>
          Saved layout
        </Text>
        {badges.map(([key, label]) => (
          <Badge key={key} variant="light">
            {label}
          </Badge>
        ))}
      </Group>
      <Group align="flex-start">
        {column("left", "Left pane")}
        {column("right", "Right pane")}
      </Group>
      <Text size="xs" c="dimmed">
        Remote folders open disconnected; connect from the folder to sign in.
      </Text>
      <Group>
        <Button variant="default" onClick={() => void controller.capture(workspace.id)}>
          Use Current Window
        </Button>
        {props.active && (
          <Button
            variant="default"
            onClick={() => {
              props.close();
              void controller.switchTo(workspace.id, { reset: true });
            }}
          >
            Reopen Saved Layout
          </Button>
        )}
        {layout.panes && (
          <Button variant="default" onClick={() => setLayout({ panes: null, view: {} })}>
            Clear
          </Button>
        )}
      </Group>
    </Stack>
  );
}
