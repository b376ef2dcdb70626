// What every connection form shares: the state of its actions (one test or save at a time, the last
// test's result, the error shown), the status area, the Appearance section and the footer.
import { Alert, Button, Code, Group, Stack, Text, TextInput } from "@mantine/core";
import { useCallback, useRef, useState, type ReactNode } from "react";

import { explainFailure } from "../failures/explain";
import { normalise, type Failure } from "../ipc/failure";
import { startLocation, type SavedServer, type ServerKind } from "../servers/targets";
import { ServerTile } from "../sidebar/icons";
import { checkObject } from "../ipc/checks";
import { ColourPicker, IconPicker } from "../sidebar/pickers";
import { entryOf, shownColour } from "./forms";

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

type Running = "test" | "save" | null;

interface FormStatus {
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

function StatusArea({ loading, status }: { loading?: boolean; status: FormStatus }) {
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

// The name, colour and icon the user gave the server (the colour and icon only when chosen).
interface Look {
  name: string;
  color: string | undefined;
  icon: string | undefined;
}

// A change of the look counts as a change of the form (`changed`).
export function useLook(entry: SavedServer | null, changed: () => void): [Look, (patch: Partial<Look>) => void] {
  const [look, setLook] = useState<Look>({ name: entry?.name ?? "", color: entry?.color, icon: entry?.icon });
  const change = useCallback(
    (patch: Partial<Look>) => {
      setLook((l) => ({ ...l, ...patch }));
      changed();
    },
    [changed],
  );
  return [look, change];
}

interface AppearanceProps {
  displayName: string;
  namePlaceholder: string;
  look: Look;
  setLook(patch: Partial<Look>): void;
  // An avatar preview (SSH and Drive).
  preview?: boolean;
  // The icon choice (SSH only).
  withIcon?: boolean;
}

export function Appearance(p: AppearanceProps) {
  const color = shownColour(p.look.color, p.displayName);
  const icon = p.withIcon ? p.look.icon : undefined;
  return (
    <Section title="Appearance">
      <Group align="flex-end" wrap="nowrap">
        {p.preview && (
          <span data-testid="connect-avatar">
            <ServerTile name={p.displayName} color={color} icon={icon} status="not_connected" size={36} />
          </span>
        )}
        <TextInput
          label="Name"
          placeholder={p.namePlaceholder}
          value={p.look.name}
          onChange={(e) => p.setLook({ name: e.currentTarget.value })}
          style={{ flex: 1 }}
          data-testid="connect-name"
        />
      </Group>
      <Stack gap={4}>
        <Text size="sm" fw={500}>
          Color
        </Text>
        <ColourPicker value={color} onChange={(c) => p.setLook({ color: c })} />
      </Stack>
      {p.withIcon && (
        <Stack gap={4}>
          <Text size="sm" fw={500}>
            Icon
          </Text>
          <IconPicker value={icon ?? ""} color={color} onChange={(i) => p.setLook({ icon: i })} />
          {icon !== undefined && (
            <Button variant="subtle" size="xs" w="fit-content" onClick={() => p.setLook({ icon: undefined })}>
              Use the name’s first letter
            </Button>
          )}
        </Stack>
      )}
    </Section>
  );
}

function Footer({ status, onTest, onSave }: { status: FormStatus; onTest?: () => void; onSave: () => void }) {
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

// Stores the entry; then "Save" closes and "Save and connect" opens the entry's location.
export function storeAndFinish(host: FormHost, status: FormStatus, record: SavedServer, andConnect: boolean): void {
  const refused = host.store(record);
  if (refused) status.setAlert(refused);
  else if (andConnect) host.connect(startLocation(record));
  else host.close();
}

// Runs a form's test; success shows `success`, a failure the presented failure.
export function testWith(
  status: FormStatus,
  displayName: string,
  call: () => Promise<unknown>,
  success = "Connected.",
  color: ShownAlert["color"] = "red",
): void {
  void status.run("test", async (current) => {
    try {
      await call();
      if (current()) status.setTested(success);
    } catch (error) {
      if (current()) status.fail(error, displayName, color);
    }
  });
}

// Saves a server whose credentials the core keeps: `save` (none when only the appearance changes)
// answers the saved connection, whose target the entry takes; a failure stores nothing.
export function saveWith(
  host: FormHost,
  status: FormStatus,
  o: { kind: ServerKind; displayName: string; look: Look; andConnect: boolean; save: (() => Promise<unknown>) | null },
): void {
  void status.run("save", async () => {
    let target = host.entry?.target ?? "";
    if (o.save) {
      try {
        target = savedTarget(await o.save());
      } catch (error) {
        status.fail(error, o.displayName);
        return;
      }
    }
    const record = entryOf({
      kind: o.kind,
      name: o.displayName,
      target,
      startPath: host.entry?.startPath ?? "",
      color: o.look.color,
    });
    storeAndFinish(host, status, record, o.andConnect);
  });
}

// A form: its fields and the status area in the body, then the footer. Enter submits: save and connect.
export function FormFrame(p: {
  kind: ServerKind;
  status: FormStatus;
  loading?: boolean;
  onTest?: () => void;
  onSave(andConnect: boolean): void;
  // Replaces the footer (a new Drive server only signs in).
  footer?: ReactNode;
  children: ReactNode;
}) {
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        p.onSave(true);
      }}
      data-testid="connect-form"
      data-kind={p.kind}
    >
      <Stack gap="md" className="connect-body">
        {p.children}
        <StatusArea loading={p.loading} status={p.status} />
      </Stack>
      {p.footer ?? <Footer status={p.status} onTest={p.onTest} onSave={() => p.onSave(false)} />}
    </form>
  );
}

// The target of the connection a save command answers with.
function savedTarget(answer: unknown): string {
  const target = checkObject(answer).target;
  if (typeof target !== "string") throw new Error("Expected the saved connection from the backend");
  return target;
}
