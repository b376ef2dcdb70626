// The "Extract To…" dialog: the chosen archives extracted into a folder the user names, each into a
// folder of its own or item by item. Mount <ExtractHost/> once; showExtract(request) opens it.
import { Button, Checkbox, Group, Modal, Stack, Text, TextInput } from "@mantine/core";
import { useState, useSyncExternalStore } from "react";

import { extractArchives, type Outcome } from "../ipc/commands.gen";
import { opId } from "../ipc/invoke";
import type { PaneId } from "../state/types";
import { canExtract, extractChoice, holdingFolder, type ExtractForm } from "./model";

export interface ExtractRequest {
  paneId: PaneId;
  tabId: string;
  // The archives' entry keys and the location of the first one.
  fileNames: string[];
  firstPath: string;
  // The window's outcome handler, with the tab id, and its error handler.
  done(outcome: Outcome, tabId: string): void;
  failed(error: unknown): void;
}

let current: (ExtractRequest & { id: number }) | null = null;
let counter = 0;
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());

export function showExtract(request: ExtractRequest): void {
  counter += 1;
  current = { ...request, id: counter };
  changed();
}

function close(): void {
  current = null;
  changed();
}

export function ExtractHost() {
  const request = useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => current,
  );
  if (!request) return null;
  return <ExtractDialog key={request.id} request={request} />;
}

function ExtractDialog({ request }: { request: ExtractRequest }) {
  const [form, setForm] = useState<ExtractForm>({ destination: holdingFolder(request.firstPath), perArchive: true });
  const submit = () => {
    if (!canExtract(form)) return;
    const { destination, mode } = extractChoice(form);
    close();
    extractArchives({
      paneId: request.paneId,
      tabId: request.tabId,
      fileNames: request.fileNames,
      mode,
      destination,
      opId: opId("extract"),
    }).then((o) => request.done(o, request.tabId), request.failed);
  };
  return (
    <Modal opened onClose={close} title="Extract archives" size="md" data-testid="extract-dialog">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <Stack gap="sm">
          <TextInput
            label="Destination folder"
            description="Enter the full path of an existing folder on this computer."
            spellCheck={false}
            data-autofocus
            value={form.destination}
            onChange={(e) => {
              const destination = e.currentTarget.value;
              setForm((f) => ({ ...f, destination }));
            }}
          />
          <Checkbox
            label="Create a folder for each archive"
            checked={form.perArchive}
            onChange={(e) => {
              const perArchive = e.currentTarget.checked;
              setForm((f) => ({ ...f, perArchive }));
            }}
          />
          <Text size="xs" c="dimmed">
            Existing items are kept; extracted items use a free name when needed.
          </Text>
          <Group justify="flex-end">
            <Button variant="default" onClick={close}>
              Cancel
            </Button>
            <Button type="submit" disabled={!canExtract(form)}>
              Extract
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
