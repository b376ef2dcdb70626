// The "Connect to Server" dialog: a first screen with the kinds of server and the recent and saved
// servers (with a search field that also takes a typed address), and one form per kind. Loaded as a
// chunk of its own when first opened.
import { ActionIcon, Alert, Button, Group, Kbd, Modal, Stack, Text, TextInput, Tooltip, UnstyledButton } from "@mantine/core";
import { IconChevronLeft, IconX } from "@tabler/icons-react";
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";

import * as core from "../ipc/commands.gen";
import { normalise } from "../ipc/failure";
import { usePrefs } from "../prefs";
import { findPickerEntry, pickerEntries, type PickerEntry } from "../servers/connections";
import { readServersPreference, startLocation, type SavedServer, type ServerKind } from "../servers/targets";
import { ServerTile } from "../sidebar/icons";
import { DriveForm } from "./DriveForm";
import { saveOrReplace } from "./forms";
import { FtpForm } from "./FtpForm";
import { KeyHints, KindTiles, moveFocus } from "./FirstParts";
import type { ConnectRequest } from "./host";
import type { FormHost, ShownAlert } from "./parts";
import {
  ADDRESS_TOOLTIP,
  detectedKind,
  emptyText,
  enterAction,
  rowDetail,
  rowTooltip,
  shownEntries,
  tileOf,
  typedAddress,
} from "./picker";
import { S3Form } from "./S3Form";
import { SshForm, type Profiles } from "./SshForm";
import { WebdavForm } from "./WebdavForm";
import "./connect.css";

type Screen = { kind: "first" } | { kind: ServerKind; entry: SavedServer | null; query: string };

export default function SshModal({ request, close }: { request: ConnectRequest; close: () => void }) {
  const { prefs, setPrefs, store } = usePrefs();
  const [screen, setScreen] = useState<Screen>(() =>
    request.entry ? { kind: request.entry.kind, entry: request.entry, query: "" } : { kind: "first" },
  );
  const [profiles, setProfiles] = useState<Profiles>({ state: "reading" });
  useEffect(() => {
    core.getSshConfigs().then(
      (list) => setProfiles({ state: "read", profiles: Array.isArray(list) ? list : [] }),
      (error: unknown) => setProfiles({ state: "failed", error: normalise(error).message }),
    );
  }, []);

  // Only the first opening of a location in one opening of the dialog takes effect.
  const opened = useRef(false);
  const connect = useCallback(
    (location: string) => {
      if (opened.current) return;
      opened.current = true;
      request.open(location);
      close();
    },
    [request, close],
  );
  const servers = () => readServersPreference(store.getSnapshot().prefs.servers);
  const host = (entry: SavedServer | null, query: string): FormHost => ({
    entry,
    query,
    saved: () => servers().saved,
    store: (record): ShownAlert | null => {
      const now = servers();
      const result = saveOrReplace(now.saved, record, entry?.target);
      if (!result.ok) return { color: "red", title: result.title, message: result.message };
      setPrefs({ servers: { ...now, saved: result.saved } });
      return null;
    },
    connect,
    close,
  });

  const form = screen.kind === "first" ? null : screen;
  return (
    <Modal
      opened
      onClose={close}
      size={600}
      withCloseButton={false}
      padding={0}
      returnFocus={false}
      trapFocus
      className="connect-dialog"
      aria-label="Connect to Server"
      data-testid="connect-dialog"
    >
      <Group className="connect-header" justify="space-between" wrap="nowrap">
        <Group gap="xs" wrap="nowrap">
          {form && (
            <Button
              variant="subtle"
              size="compact-sm"
              leftSection={<IconChevronLeft size={14} />}
              onClick={() => setScreen({ kind: "first" })}
              data-testid="connect-back"
            >
              All servers
            </Button>
          )}
          <Text fw={600}>Connect to Server</Text>
          {form && (
            <Text c="dimmed" size="sm" data-testid="connect-crumb">
              {`› ${form.entry ? "Edit " : ""}${tileOf(form.kind).name}`}
            </Text>
          )}
        </Group>
        <ActionIcon variant="subtle" color="gray" onClick={close} aria-label="Close" data-testid="connect-close">
          <IconX size={16} />
        </ActionIcon>
      </Group>
      {form === null ? (
        <FirstScreen
          servers={readServersPreference(prefs.servers)}
          reopen={prefs.serverReopen}
          profiles={profiles.state === "read" ? profiles.profiles : []}
          openForm={(kind, query) => setScreen({ kind, entry: null, query })}
          connect={connect}
        />
      ) : (
        <FormOf
          key={`${form.kind}\u0000${form.entry?.target ?? ""}`}
          kind={form.kind}
          host={host(form.entry, form.query)}
          profiles={profiles}
        />
      )}
    </Modal>
  );
}

function FormOf({ kind, host, profiles }: { kind: ServerKind; host: FormHost; profiles: Profiles }) {
  switch (kind) {
    case "ssh":
      return <SshForm host={host} profiles={profiles} />;
    case "ftp":
      return <FtpForm host={host} />;
    case "s3":
      return <S3Form host={host} />;
    case "webdav":
      return <WebdavForm host={host} />;
    case "gdrive":
      return <DriveForm host={host} />;
  }
}

interface FirstScreenProps {
  servers: ReturnType<typeof readServersPreference>;
  reopen: "last" | "start";
  profiles: Parameters<typeof pickerEntries>[1];
  openForm(kind: ServerKind, query: string): void;
  connect(location: string): void;
}

function FirstScreen(p: FirstScreenProps) {
  const [query, setQuery] = useState("");
  const search = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const entries = useMemo(() => pickerEntries(p.servers, p.profiles, p.reopen), [p.servers, p.profiles, p.reopen]);
  const shown = shownEntries(entries, query);
  const address = query.trim() === "" ? null : typedAddress(query, entries, p.profiles);
  const kind = detectedKind(query);
  const best = findPickerEntry(shown, query);
  const anyServers = p.servers.saved.length > 0 || p.servers.recent.length > 0;
  useEffect(() => {
    search.current?.focus();
  }, []);

  const rows = () => [...(list.current?.querySelectorAll<HTMLElement>('[data-testid="connect-row"]') ?? [])];
  const onRowKey = (e: KeyboardEvent<HTMLElement>) => {
    const items = rows();
    const at = items.indexOf(e.currentTarget);
    if (e.key === "ArrowUp" && at === 0) {
      e.preventDefault();
      search.current?.focus();
      return;
    }
    if (["ArrowUp", "ArrowDown", "Home", "End"].includes(e.key) && moveFocus(items, at, e.key, false)) e.preventDefault();
  };
  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown") {
      const first = rows()[0];
      if (first) {
        e.preventDefault();
        first.focus();
      }
    } else if (e.key === "Enter") {
      e.preventDefault();
      const action = enterAction(query, entries);
      if (action.kind === "open") p.connect(action.path);
      else if (action.kind === "form") p.openForm(action.form, query);
    }
  };

  const row = (e: PickerEntry) => (
    <Tooltip key={`${e.group}\u0000${e.target}`} label={rowTooltip(e)} openDelay={500}>
      <UnstyledButton
        className="connect-row"
        onClick={() => p.connect(e.path)}
        onKeyDown={onRowKey}
        data-testid="connect-row"
        data-target={e.target}
      >
        <ServerTile name={e.name} color={e.color} icon={e.icon} status="not_connected" size={28} />
        <span className="connect-row__text">
          <Text size="sm" fw={500} truncate>
            {e.name}
          </Text>
          <Text size="xs" c="dimmed" truncate>
            {rowDetail(e)}
          </Text>
        </span>
        <span className="connect-row__hint">{best === e ? <Kbd size="xs">Enter</Kbd> : "Connect"}</span>
      </UnstyledButton>
    </Tooltip>
  );
  const groups = (["Recent connections", "Saved servers"] as const)
    .map((g) => ({ group: g, items: shown.filter((e) => e.group === g) }))
    .filter((g) => g.items.length > 0);

  return (
    <>
      <Stack gap="md" className="connect-body">
        <Stack gap={8}>
          <Text size="xs" fw={600} tt="uppercase" c="dimmed">
            New connection
          </Text>
          <KindTiles openForm={p.openForm} />
        </Stack>
        <Stack gap={8}>
          <Text size="xs" fw={600} tt="uppercase" c="dimmed">
            Open a server
          </Text>
          <TextInput
            ref={search}
            placeholder="Search your servers, or enter user@host"
            value={query}
            onChange={(e) => setQuery(e.currentTarget.value)}
            onKeyDown={onSearchKey}
            data-autofocus
            data-testid="connect-search"
          />
          {kind && (
            <Alert color="blue" title={`This address is on ${tileOf(kind).name}`} data-testid="connect-detected">
              <Button size="xs" variant="light" onClick={() => p.openForm(kind, query)} data-testid="connect-detected-add">
                {`Add ${tileOf(kind).name}…`}
              </Button>
            </Alert>
          )}
          <div className="connect-list" ref={list}>
            {address && (
              <div role="group" aria-label="Address">
                <Text size="xs" c="dimmed" className="connect-group">
                  Address
                </Text>
                <Tooltip label={ADDRESS_TOOLTIP} openDelay={500}>
                  <UnstyledButton
                    className="connect-row"
                    onClick={() => p.connect(startLocation({ target: address.destination, startPath: address.startPath }))}
                    onKeyDown={onRowKey}
                    data-testid="connect-row"
                    data-target={address.destination}
                  >
                    <span className="connect-row__text">
                      <Text size="sm" fw={500} truncate>
                        {address.label}
                      </Text>
                      <Text size="xs" c="dimmed" truncate>
                        {address.detail}
                      </Text>
                    </span>
                    <span className="connect-row__hint">{best === null ? <Kbd size="xs">Enter</Kbd> : "Connect"}</span>
                  </UnstyledButton>
                </Tooltip>
              </div>
            )}
            {groups.map((g) => (
              <div key={g.group} role="group" aria-label={g.group}>
                <Text size="xs" c="dimmed" className="connect-group">
                  {g.group}
                </Text>
                {g.items.map(row)}
              </div>
            ))}
            {groups.length === 0 && !address && (
              <Text size="sm" c="dimmed" data-testid="connect-empty">
                {emptyText(anyServers)}
              </Text>
            )}
          </div>
        </Stack>
      </Stack>
      <KeyHints />
    </>
  );
}
