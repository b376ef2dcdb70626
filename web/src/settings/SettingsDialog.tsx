// The Preferences dialog: the catalogue's pages and their settings, its search, the theme studio, the
// shortcut editor and the About page. Every change applies at once through the preferences provider.
import {
  ActionIcon,
  Anchor,
  Badge,
  Button,
  CloseButton,
  Group,
  Modal,
  Stack,
  Text,
  TextInput,
  Tooltip,
  UnstyledButton,
} from "@mantine/core";
import { IconArrowBackUp, IconCopy, IconFolderOpen, IconSearch } from "@tabler/icons-react";
import { useEffect, useState, type ReactNode } from "react";

import { highlightRuns } from "../actions/palette";
import { dismissNotice, notify } from "../failures";
import { openPath } from "../ipc/commands.gen";
import { normalise } from "../ipc/failure";
import { shell } from "../ipc/invoke";
import { writeClipboard } from "../menus/copy";
import { sectionsOf, SETTINGS_PAGES, type Setting, type SettingSection } from "../prefs/catalogue";
import { usePrefs } from "../prefs/PrefsProvider";
import {
  differingKeys,
  differsFromDefault,
  noMatchText,
  pageOrFirst,
  restoreAll,
  restoreDefaultPatch,
  RESTORED_BODY,
  RESTORED_NOTICE_MS,
  RESTORED_TITLE,
  restoreSummary,
  restoreTooltip,
  searchSettings,
  settingPatch,
  workspaceBadgeTooltip,
} from "./model";
import { SettingControl } from "./SettingControl";
import { ShortcutEditor } from "./ShortcutEditor";
import { ThemeStudio } from "./ThemeStudio";
import "./settings.css";

interface SettingsDialogProps {
  page?: string;
  onClose(): void;
  // Opens the workspace manager (the Appearance page's note while a workspace is active).
  onManageWorkspaces?(): void;
  // Opens the update dialog; without it the About page has no update row.
  onCheckUpdates?(): void;
}

// The text with the search's terms marked.
function Marked({ text, search }: { text: string; search: string }) {
  if (!search.trim()) return <>{text}</>;
  return (
    <>
      {highlightRuns(text, search).map((run, i) =>
        run.marked ? <mark key={i}>{run.text}</mark> : <span key={i}>{run.text}</span>,
      )}
    </>
  );
}

function SettingRow({ setting, search, compact }: { setting: Setting; search: string; compact: boolean }) {
  const { prefs, setPrefs, activeWorkspace } = usePrefs();
  const value = prefs[setting.key];
  const changed = differsFromDefault(prefs, setting.key);
  const byWorkspace =
    activeWorkspace && Object.prototype.hasOwnProperty.call(activeWorkspace.settings ?? {}, setting.key) ? activeWorkspace : null;
  const wide = setting.wide && !compact;
  const control = (
    <SettingControl
      setting={setting}
      value={value}
      compact={false}
      cardsAsList={compact}
      onChange={(v) => setPrefs(settingPatch(setting, v))}
    />
  );
  return (
    <div className={`setting-row${wide ? " setting-row--wide" : ""}`} data-testid="setting-row" data-key={setting.key}>
      <div className="setting-row__text">
        <Group gap={6} wrap="nowrap">
          <Text size="sm" fw={500}>
            <Marked text={setting.label} search={search} />
          </Text>
          {byWorkspace && (
            <Tooltip label={workspaceBadgeTooltip(byWorkspace.name)} multiline w={260}>
              <Badge size="xs" variant="light" color={byWorkspace.color}>
                {byWorkspace.name}
              </Badge>
            </Tooltip>
          )}
        </Group>
        {setting.description && (
          <Text size="xs" c="dimmed">
            <Marked text={setting.description} search={search} />
          </Text>
        )}
      </div>
      <Group gap={6} wrap="nowrap" className="setting-row__control">
        {changed && (
          <Tooltip label={restoreTooltip(setting)}>
            <ActionIcon
              variant="subtle"
              size="sm"
              aria-label={`Restore default for ${setting.label}`}
              onClick={() => setPrefs(restoreDefaultPatch(setting))}
              data-testid="setting-restore"
            >
              <IconArrowBackUp size={15} />
            </ActionIcon>
          </Tooltip>
        )}
        {!wide && control}
      </Group>
      {wide && <div className="setting-row__wide">{control}</div>}
    </div>
  );
}

function Section({ section, search, compact }: { section: SettingSection; search: string; compact: boolean }) {
  return (
    <section className="settings-section" aria-label={section.title} data-section={section.id}>
      <Text fw={600} size="sm">
        <Marked text={section.title} search={search} />
      </Text>
      <Text size="xs" c="dimmed" mb={6}>
        <Marked text={section.description} search={search} />
      </Text>
      {section.settings.map((s) => (
        <SettingRow key={s.key} setting={s} search={search} compact={compact} />
      ))}
    </section>
  );
}

function Row({ title, text, children }: { title: string; text: ReactNode; children?: ReactNode }) {
  return (
    <div className="setting-row">
      <div className="setting-row__text">
        <Text size="sm" fw={500}>
          {title}
        </Text>
        <Text size="xs" c="dimmed" className="setting-row__path">
          {text}
        </Text>
      </div>
      <Group gap={6} wrap="nowrap">
        {children}
      </Group>
    </div>
  );
}

function SettingsFolderRow({ folder }: { folder: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <Row title="Settings folder" text={folder}>
      <Tooltip label={copied ? "Copied" : "Copy path"}>
        <ActionIcon
          variant="subtle"
          aria-label="Copy settings folder path"
          onClick={() => void writeClipboard(folder).then((ok) => setCopied(ok))}
        >
          <IconCopy size={15} />
        </ActionIcon>
      </Tooltip>
      <Button
        size="xs"
        variant="default"
        leftSection={<IconFolderOpen size={14} />}
        onClick={() =>
          void openPath({ path: folder }).catch((error: unknown) =>
            notify({ color: "red", title: "Could not open the folder", body: normalise(error).message, autoCloseMs: 7000 }),
          )
        }
      >
        Open Folder
      </Button>
    </Row>
  );
}

function RestoreRow() {
  const { prefs, setPrefs } = usePrefs();
  const count = differingKeys(prefs).length;
  const restore = () => {
    const change = restoreAll(prefs);
    if (!change) return;
    setPrefs(change.patch);
    let id = 0;
    id = notify({
      color: "gray",
      title: RESTORED_TITLE,
      body: RESTORED_BODY,
      autoCloseMs: RESTORED_NOTICE_MS,
      action: {
        label: "Undo",
        onClick: () => {
          setPrefs(change.undo);
          dismissNotice(id);
        },
      },
    });
  };
  return (
    <Row title="Restore defaults" text={restoreSummary(count)}>
      <Button size="xs" variant="default" disabled={count === 0} onClick={restore} data-testid="restore-all">
        Restore All
      </Button>
    </Row>
  );
}

function useVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    shell<{ version?: unknown }>("app_info").then(
      (info) => live && setVersion(typeof info?.version === "string" ? info.version : null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

function AboutPage({ onCheckUpdates }: { onCheckUpdates?(): void }) {
  const { configDirectory } = usePrefs();
  const version = useVersion();
  return (
    <Stack gap="md">
      <Group gap="md">
        <img src="/logo.png" alt="" width={56} height={56} />
        <div>
          <Text fw={700} size="lg">
            Tovrel
          </Text>
          <Text size="sm" c="dimmed" data-testid="about-version">
            Version {version ?? "—"}
          </Text>
        </div>
      </Group>
      <section className="settings-section">
        {onCheckUpdates && (
          <Row title="Updates" text="See whether a newer version is available.">
            <Button size="xs" variant="default" onClick={onCheckUpdates}>
              Check for Updates…
            </Button>
          </Row>
        )}
        {configDirectory && <SettingsFolderRow folder={configDirectory} />}
        <RestoreRow />
      </section>
      {sectionsOf("about").map((s) => (
        <Section key={s.id} section={s} search="" compact={false} />
      ))}
    </Stack>
  );
}

function AppearanceNote({ onManageWorkspaces }: { onManageWorkspaces?(): void }) {
  const { activeWorkspace } = usePrefs();
  if (!activeWorkspace) return null;
  return (
    <Text size="sm" className="settings-note">
      Theme and style belong to the <b>{activeWorkspace.name}</b> workspace.{" "}
      {onManageWorkspaces && (
        <Anchor component="button" size="sm" onClick={onManageWorkspaces}>
          Manage workspaces…
        </Anchor>
      )}
    </Text>
  );
}

function PageView(p: {
  page: string;
  onManageWorkspaces?(): void;
  onCheckUpdates?(): void;
  onRecording(recording: boolean): void;
}) {
  const { configDirectory } = usePrefs();
  const page = SETTINGS_PAGES.find((x) => x.id === p.page) ?? SETTINGS_PAGES[0];
  return (
    <Stack gap="md" data-testid="settings-page" data-page={page.id}>
      <div>
        <Text fw={700} size="lg">
          {page.label}
        </Text>
        <Text size="sm" c="dimmed">
          {page.description}
        </Text>
      </div>
      {page.id === "about" ? (
        <AboutPage onCheckUpdates={p.onCheckUpdates} />
      ) : (
        <>
          {page.id === "appearance" && (
            <>
              <AppearanceNote onManageWorkspaces={p.onManageWorkspaces} />
              <ThemeStudio />
            </>
          )}
          {sectionsOf(page.id).map((s) => (
            <Section key={s.id} section={s} search="" compact={false} />
          ))}
          {page.id === "keyboard" && <ShortcutEditor configDirectory={configDirectory} onRecording={p.onRecording} />}
        </>
      )}
    </Stack>
  );
}

function SearchView({ text, openPage, clear }: { text: string; openPage(id: string): void; clear(): void }) {
  const found = searchSettings(text);
  if (!found) return null;
  if (found.pages.length === 0 && found.sections.length === 0)
    return (
      <Stack align="center" gap="sm" mt="xl" data-testid="settings-no-match">
        <Text size="sm">{noMatchText(text)}</Text>
        <Button size="xs" variant="default" onClick={clear}>
          Clear Search
        </Button>
      </Stack>
    );
  return (
    <Stack gap="md" data-testid="settings-search-results">
      {found.pages.length > 0 && (
        <Group gap={6}>
          {found.pages.map((page) => (
            <Button key={page.id} size="xs" variant="light" onClick={() => openPage(page.id)} data-testid="settings-page-hit">
              {page.label}
            </Button>
          ))}
        </Group>
      )}
      {found.sections.map((s) => (
        <Section key={s.id} section={s} search={text} compact />
      ))}
    </Stack>
  );
}

export default function SettingsDialog(p: SettingsDialogProps) {
  const [page, setPage] = useState(() => pageOrFirst(p.page));
  const [search, setSearch] = useState("");
  // While a shortcut is recorded, Escape is a key to record, not the end of the dialog.
  const [recording, setRecording] = useState(false);
  const openPage = (id: string) => {
    setPage(id);
    setSearch("");
  };
  const tab = (id: string, label: string) => (
    <UnstyledButton
      key={id}
      role="tab"
      aria-selected={!search && page === id}
      className={`settings-tab${!search && page === id ? " settings-tab--current" : ""}`}
      onClick={() => openPage(id)}
      data-testid="settings-tab"
      data-page={id}
    >
      {label}
    </UnstyledButton>
  );
  return (
    <Modal
      opened
      onClose={p.onClose}
      closeOnEscape={!recording}
      title="Preferences"
      size={940}
      data-testid="settings-dialog"
      classNames={{ body: "settings" }}
    >
      <div className="settings__nav">
        <TextInput
          size="xs"
          placeholder="Find a setting"
          aria-label="Find a setting"
          leftSection={<IconSearch size={14} />}
          value={search}
          onChange={(e) => setSearch(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape" && search) {
              e.stopPropagation();
              setSearch("");
            }
          }}
          rightSection={search ? <CloseButton size="sm" aria-label="Clear search" onClick={() => setSearch("")} /> : null}
          // Escape clears the search first; the dialog's own Escape leaves a field marked so alone.
          data-mantine-stop-propagation={search ? "true" : undefined}
          data-testid="settings-search"
        />
        <div role="tablist" aria-orientation="vertical" className="settings__tabs">
          {SETTINGS_PAGES.filter((x) => !x.apart).map((x) => tab(x.id, x.label))}
          <div className="settings__apart">{SETTINGS_PAGES.filter((x) => x.apart).map((x) => tab(x.id, x.label))}</div>
        </div>
      </div>
      <div className="settings__page">
        {search.trim() ? (
          <SearchView text={search} openPage={openPage} clear={() => setSearch("")} />
        ) : (
          <PageView
            page={page}
            onManageWorkspaces={p.onManageWorkspaces}
            onCheckUpdates={p.onCheckUpdates}
            onRecording={setRecording}
          />
        )}
      </div>
    </Modal>
  );
}
