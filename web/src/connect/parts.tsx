// What every connection form shares: the state of its actions (one test or save at a time, the last
// test's result, the error shown), the status area, the Appearance section and the footer.
import { Alert, Button, Code, Group, Stack, Text, TextInput } from "@mantine/core";
import { useCallback, useRef, useState, type ReactNode } from "react";

import { explainFailure } from "../failures/explain";
import { normalise, type Failure } from "../ipc/failure";
import type { SavedServer } from "../servers/targets";
import { ServerTile } from "../sidebar/icons";
import { checkObject } from "../state/checks";
import { ColourPicker, IconPicker } from "../workspaces";

export interface ShownAlert {
  color: "red" | "yellow" | "blue";
  title: string;
  message: string;
  // The raw message, folded under "Details".
  details?: string;
}

// A failure as the form shows it: the explanation for the server's display name and the raw message.
export function presented(failure: Failure, name: string, color: ShownAlert["color"] = "red"): ShownAlert {
  const e = explainFailure(failure, { name, connected: false });
  return { color, title: e.title, message: e.message, details: failure.message };
}

export type Running = "test" | "save" | null;

export interface FormStatus {
  running: Running;
  tested: string | null;
  alert: ShownAlert | null;
  setTested(text: string | null): void;
  setAlert(alert: ShownAlert | null): void;
  // Clears the last test result and the error, and makes a running test's answer stale.
  changed(): void;
  // Runs one action; a second one while it runs is refused. `work` gets a check that says whether
  // its answer still counts (no field changed and no other action started since).
  run(action: "test" | "save", work: (current: () => boolean) => Promise<void>): Promise<void>;
  // The error of a failed command, presented for the display name.
  fail(error: unknown, name: string, color?: ShownAlert["color"]): void;
}

export function useFormStatus(): FormStatus {
  const [running, setRunning] = useState<Running>(null);
  const [tested, setTested] = useState<string | null>(null);
  const [alert, setAlert] = useState<ShownAlert | null>(null);
  const generation = useRef(0);
  const busy = useRef(false);
  const changed = useCallback(() => {
    generation.current += 1;
    setTested(null);
    setAlert(null);
  }, []);
  const run = useCallback(async (action: "test" | "save", work: (current: () => boolean) => Promise<void>) => {
    if (busy.current) return;
    busy.current = true;
    generation.current += 1;
    const mine = generation.current;
    setRunning(action);
    setTested(null);
    setAlert(null);
    try {
      await work(() => generation.current === mine);
    } finally {
      busy.current = false;
      setRunning(null);
    }
  }, []);
  const fail = useCallback((error: unknown, name: string, color: ShownAlert["color"] = "red") => {
    setAlert(presented(normalise(error), name, color));
  }, []);
  return { running, tested, alert, setTested, setAlert, changed, run, fail };
}

export function StatusArea({ loading, status }: { loading?: boolean; status: FormStatus }) {
  if (loading) {
    return (
      <Text size="sm" c="dimmed" data-testid="connect-loading">
        Loading connection…
      </Text>
    );
  }
  if (status.tested !== null) {
    return (
      <Alert color="green" data-testid="connect-tested">
        {status.tested}
      </Alert>
    );
  }
  const a = status.alert;
  if (!a) return null;
  return (
    <Alert color={a.color} title={a.title} role="alert" data-testid="connect-alert">
      <Stack gap={6}>
        <Text size="sm">{a.message}</Text>
        {a.details !== undefined && (
          <details>
            <summary>Details</summary>
            <Code block data-testid="connect-alert-details">
              {a.details}
            </Code>
          </details>
        )}
      </Stack>
    </Alert>
  );
}

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Stack gap={8} className="connect-section">
      <Text size="xs" fw={600} tt="uppercase" c="dimmed">
        {title}
      </Text>
      {children}
    </Stack>
  );
}

export interface AppearanceProps {
  displayName: string;
  namePlaceholder: string;
  name: string;
  setName(name: string): void;
  // The colour shown: the chosen one, else the display name's.
  color: string;
  setColor(color: string): void;
  // An avatar preview (SSH and Drive).
  preview?: boolean;
  // The icon choice (SSH only).
  icon?: { value: string | undefined; set(icon: string | undefined): void };
}

export function Appearance(p: AppearanceProps) {
  return (
    <Section title="Appearance">
      <Group align="flex-end" wrap="nowrap">
        {p.preview && (
          <span data-testid="connect-avatar">
            <ServerTile name={p.displayName} color={p.color} icon={p.icon?.value} status="not_connected" size={36} />
          </span>
        )}
        <TextInput
          label="Name"
          placeholder={p.namePlaceholder}
          value={p.name}
          onChange={(e) => p.setName(e.currentTarget.value)}
          style={{ flex: 1 }}
          data-testid="connect-name"
        />
      </Group>
      <Stack gap={4}>
        <Text size="sm" fw={500}>
          Color
        </Text>
        <ColourPicker value={p.color} onChange={p.setColor} />
      </Stack>
      {p.icon && (
        <Stack gap={4}>
          <Text size="sm" fw={500}>
            Icon
          </Text>
          <IconPicker value={p.icon.value ?? ""} color={p.color} onChange={(i) => p.icon!.set(i)} />
          {p.icon.value !== undefined && (
            <Button variant="subtle" size="xs" w="fit-content" onClick={() => p.icon!.set(undefined)}>
              Use the name’s first letter
            </Button>
          )}
        </Stack>
      )}
    </Section>
  );
}

export function Footer({ status, onTest, onSave }: { status: FormStatus; onTest?: () => void; onSave: () => void }) {
  const r = status.running;
  return (
    <Group justify="flex-end" gap="xs" className="connect-footer">
      {onTest && (
        <Button
          variant="default"
          onClick={onTest}
          loading={r === "test"}
          disabled={r !== null && r !== "test"}
          data-testid="connect-test"
        >
          Test Connection
        </Button>
      )}
      <Button variant="default" onClick={onSave} disabled={r !== null} data-testid="connect-save">
        Save
      </Button>
      <Button type="submit" loading={r === "save"} disabled={r !== null && r !== "save"} data-testid="connect-submit">
        Save and connect
      </Button>
    </Group>
  );
}

// What a form is given by the dialog.
export interface FormHost {
  // The entry being edited, or null for a new server.
  entry: SavedServer | null;
  // The search text the form was opened with.
  query: string;
  saved(): readonly SavedServer[];
  // Saves or replaces the entry in the saved list; an error to show, or null when it was stored.
  store(entry: SavedServer): ShownAlert | null;
  // Opens a location in a tab of the dialog's pane (only the first call of an opening counts).
  connect(location: string): void;
  close(): void;
}

// After a successful save: "Save" closes, "Save and connect" opens the entry's location.
export function finish(host: FormHost, location: string, andConnect: boolean): void {
  if (andConnect) host.connect(location);
  else host.close();
}

// The target of the connection a save command answers with.
export function savedTarget(answer: unknown): string {
  const target = checkObject(answer).target;
  if (typeof target !== "string") throw new Error("Expected the saved connection from the backend");
  return target;
}
