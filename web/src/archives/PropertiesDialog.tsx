// The properties dialog: what the core knows about the chosen entries of a tab (or the tab's folder), their
// measured size and, for one entry, its permission bits; or the properties of a sidebar volume. Opened
// through showProperties (propertiesHost.tsx).
import { Checkbox, Group, Loader, Modal, Stack, Table, Tabs, Text } from "@mantine/core";
import { useEffect, useState } from "react";

import { EntryIcon } from "../files/icons";
import * as core from "../ipc/commands.gen";
import { normalise } from "../ipc/failure";
import type { LazyDialogProps } from "../menus/lazyDialog";
import { KindIcon } from "../sidebar/icons";
import { useMeasure } from "./Measure";
import type { PropertiesDialogRequest, PropertiesRequest } from "./propertiesHost";
import {
  cellBit,
  columnTitle,
  laterRows,
  modeText,
  PERMISSION_COLUMNS,
  PERMISSION_ROWS,
  propertiesOf,
  propertiesTabs,
  propertiesTitle,
  sizeText,
  subtitle,
  typeText,
  volumeRows,
  withBit,
  type PropertiesAnswer,
  type Row,
  type VolumeRecord,
} from "./properties";

export default function PropertiesDialog({ request, close }: LazyDialogProps<PropertiesDialogRequest>) {
  if ("volume" in request) return <VolumeProperties volume={request.volume} close={close} />;
  return <EntryProperties request={request} close={close} />;
}

function Rows({ rows }: { rows: Row[] }) {
  return (
    <Table withRowBorders={false} verticalSpacing={4}>
      <Table.Tbody>
        {rows.map((row) => (
          <Table.Tr key={row.label}>
            <Table.Th w="30%" fw={500}>
              {row.label}
            </Table.Th>
            <Table.Td className="selectable" dir={row.label === "Location" ? "auto" : undefined}>
              {row.label === "Location" ? <bdi>{row.value}</bdi> : row.value}
            </Table.Td>
          </Table.Tr>
        ))}
      </Table.Tbody>
    </Table>
  );
}

function VolumeProperties({ volume, close }: { volume: VolumeRecord; close(): void }) {
  return (
    <Modal opened onClose={close} title={`${volume.name} Properties`} size="md">
      <Stack gap="sm">
        <Group gap="sm">
          <KindIcon kind={volume.kind} size={40} />
          <Text fw={600}>{volume.name}</Text>
        </Group>
        <Rows rows={volumeRows(volume)} />
      </Stack>
    </Modal>
  );
}

type EntryRequest = Exclude<PropertiesRequest, { volume: VolumeRecord }>;

function EntryProperties({ request, close }: { request: EntryRequest; close(): void }) {
  const [answer, setAnswer] = useState<{ ok: PropertiesAnswer } | { error: string } | null>(null);
  const key = JSON.stringify([request.paneId, request.tabId, request.names]);
  useEffect(() => {
    let live = true;
    core.properties({ paneId: request.paneId, tabId: request.tabId, fileNames: request.names }).then(
      (a) => {
        if (!live) return;
        const read = propertiesOf(a);
        setAnswer(read ? { ok: read } : { error: "The properties could not be read." });
      },
      (e: unknown) => live && setAnswer({ error: normalise(e).message }),
    );
    return () => {
      live = false;
    };
    // The key holds everything the fetch depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  // Measured from the start; closing the dialog cancels a running measurement in the core.
  const measured = useMeasure(
    key,
    0,
    (opId) => core.measure({ paneId: request.paneId, tabId: request.tabId, fileNames: request.names, opId }),
    "measure",
  );
  const ok = answer && "ok" in answer ? answer.ok : null;
  return (
    <Modal opened onClose={close} title={propertiesTitle(ok)} size="lg" returnFocus={false}>
      {answer === null ? (
        <Group justify="center" p="md">
          <Loader size="sm" />
        </Group>
      ) : "error" in answer ? (
        <Text c="red" role="alert">
          {answer.error}
        </Text>
      ) : (
        <Tabs defaultValue="General" keepMounted={false}>
          <Tabs.List>
            {propertiesTabs(request.names, answer.ok).map((t) => (
              <Tabs.Tab key={t} value={t}>
                {t}
              </Tabs.Tab>
            ))}
          </Tabs.List>
          <Tabs.Panel value="General" pt="sm">
            <General a={answer.ok} m={measured.state} place={request.place} />
          </Tabs.Panel>
          {propertiesTabs(request.names, answer.ok).includes("Permissions") && (
            <Tabs.Panel value="Permissions" pt="sm">
              <Permissions a={answer.ok} request={request} />
            </Tabs.Panel>
          )}
        </Tabs>
      )}
    </Modal>
  );
}

function General({
  a,
  m,
  place,
}: {
  a: PropertiesAnswer;
  m: ReturnType<typeof useMeasure>["state"];
  place?(location: string): string;
}) {
  const size = sizeText(m, a.is_dir);
  const rows = laterRows(a, undefined, place);
  return (
    <Stack gap="sm">
      <Group gap="sm" wrap="nowrap">
        <EntryIcon entry={{ name: a.name, is_dir: a.is_dir, is_symlink: a.link_target !== null, mode: a.mode }} size={56} />
        <div style={{ minWidth: 0 }}>
          <Text fw={600} className="selectable truncate">
            {a.name}
          </Text>
          <Text size="sm" c="dimmed">
            {subtitle(a)}
          </Text>
        </div>
      </Group>
      <Table withRowBorders={false} verticalSpacing={4}>
        <Table.Tbody>
          <Table.Tr>
            <Table.Th w="30%" fw={500}>
              Type
            </Table.Th>
            <Table.Td className="selectable">{typeText(a)}</Table.Td>
          </Table.Tr>
          <Table.Tr>
            <Table.Th w="30%" fw={500}>
              Size
            </Table.Th>
            <Table.Td className="selectable" data-testid="properties-size">
              {size ?? (
                <>
                  <Loader size={12} display="inline-block" /> Calculating…
                </>
              )}
            </Table.Td>
          </Table.Tr>
        </Table.Tbody>
      </Table>
      <Rows rows={rows} />
    </Stack>
  );
}

function Permissions({ a, request }: { a: PropertiesAnswer; request: EntryRequest }) {
  const [mode, setMode] = useState(a.mode ?? 0);
  const [busy, setBusy] = useState(false);
  const toggle = (bit: number, on: boolean) => {
    if (busy) return;
    const next = withBit(mode, bit, on);
    setBusy(true);
    // The chosen entry's key: for a search hit its name alone would name another entry of the tab.
    core.setPermissions({ paneId: request.paneId, tabId: request.tabId, fileName: request.names[0], mode: next }).then(
      () => {
        setMode(next);
        setBusy(false);
        request.changed();
      },
      (e: unknown) => {
        setBusy(false);
        request.error(e);
      },
    );
  };
  return (
    <Stack gap="sm">
      <Text size="sm">
        Owner {a.owner ?? "—"}
        {"  "}Group {a.group ?? "—"}
      </Text>
      <Text ff="monospace" className="selectable" data-testid="properties-mode">
        {modeText(mode, a.is_dir)}
      </Text>
      <Table withRowBorders={false} verticalSpacing={4}>
        <Table.Thead>
          <Table.Tr>
            <Table.Th />
            {PERMISSION_COLUMNS.map((c) => (
              <Table.Th key={c.title}>{columnTitle(c, a.is_dir)}</Table.Th>
            ))}
          </Table.Tr>
        </Table.Thead>
        <Table.Tbody>
          {PERMISSION_ROWS.map((r) => (
            <Table.Tr key={r.title}>
              <Table.Th fw={500}>{r.title}</Table.Th>
              {PERMISSION_COLUMNS.map((c) => {
                const bit = cellBit(r, c);
                return (
                  <Table.Td key={c.title}>
                    <Checkbox
                      aria-label={`${r.title} ${columnTitle(c, a.is_dir)}`}
                      checked={(mode & bit) !== 0}
                      disabled={busy}
                      onChange={(e) => toggle(bit, e.currentTarget.checked)}
                    />
                  </Table.Td>
                );
              })}
            </Table.Tr>
          ))}
        </Table.Tbody>
      </Table>
    </Stack>
  );
}
