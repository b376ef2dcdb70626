// The window's page: the shown tab of the active pane with its entries, while the full window is
// being built.
import { Alert, Badge, Code, Group, Loader, Stack, Table, Text, Title } from "@mantine/core";
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";

import { normalise } from "./ipc/failure";
import { displayPath } from "./ipc/paths";
import { BackendStore } from "./state/backend";
import { paneKey, shownTab } from "./state/merge";

function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

export function App() {
  const [errors, setErrors] = useState<string[]>([]);
  const store = useMemo(
    () =>
      new BackendStore({
        twoPanes: () => false,
        terminals: () => ({}),
        onError: (e) => setErrors((list) => [...list.slice(-4), normalise(e).message]),
      }),
    [],
  );
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  const { app, fatal, handedOver } = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const tab = app ? shownTab(app[paneKey(app.active_pane)]) : undefined;

  return (
    <div className="shell">
      <Stack gap="xs" p="sm">
        <Group justify="space-between">
          <Title order={4}>{tab ? tab.title : "Tovrel"}</Title>
          {tab?.loading && <Loader size="xs" />}
        </Group>
        {tab && <Code data-testid="current-path">{displayPath(tab.current_path)}</Code>}
        {fatal && (
          <Alert color="red" data-testid="fatal">
            {fatal}
          </Alert>
        )}
        {!app && !fatal && <Loader size="sm" />}
        {tab?.unavailable && <Alert color="orange">{tab.unavailable.message}</Alert>}
        {errors.map((e, i) => (
          <Text key={i} c="red" size="sm">
            {e}
          </Text>
        ))}
        <ul data-testid="handed-over">
          {handedOver.map((f, i) => (
            <li key={i} data-path={f.path}>
              <Badge variant="light">opened from another launch</Badge> {f.path}
            </li>
          ))}
        </ul>
      </Stack>
      {tab && (
        <div className="listing">
          <Table striped highlightOnHover data-testid="entries">
            <Table.Tbody>
              {tab.files.map((entry) => (
                <Table.Tr key={entry.path} data-name={entry.name}>
                  <Table.Td>{entry.is_dir ? `${entry.name}/` : entry.name}</Table.Td>
                  <Table.Td>{entry.is_dir ? "" : formatSize(entry.size)}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </div>
      )}
    </div>
  );
}
