// The compress dialog: an archive of the chosen entries (or one archive per folder) in ZIP, TAR.GZ or
// TAR, optionally encrypted. Opened through showCompress (compressHost.tsx).
import { Alert, Button, Checkbox, Group, Modal, PasswordInput, SegmentedControl, Stack, Text, TextInput } from "@mantine/core";
import { useState } from "react";

import { compressFolders, createArchive } from "../ipc/commands.gen";
import { normalise } from "../ipc/failure";
import { opId } from "../ipc/invoke";
import type { LazyDialogProps } from "../menus/lazyDialog";
import type { CompressRequest } from "./compressHost";
import {
  canCompress,
  compressRequest,
  compressTitle,
  encrypting,
  FORMATS,
  passwordsDiffer,
  perFolderOffered,
  presetName,
  rememberedFormat,
  rememberFormat,
  type ArchiveFormat,
  type CompressForm,
} from "./model";

export default function CompressDialog({ request, close }: LazyDialogProps<CompressRequest>) {
  const [form, setForm] = useState<CompressForm>({
    name: presetName(request.entries),
    format: rememberedFormat(),
    perFolder: false,
    encrypt: false,
    password: "",
    confirm: "",
  });
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const set = (patch: Partial<CompressForm>) => setForm((f) => ({ ...f, ...patch }));
  const offered = perFolderOffered(request.entries);
  const perFolder = offered && form.perFolder;
  const hint = FORMATS.find((f) => f.value === form.format)?.hint ?? "";

  const submit = async () => {
    if (busy || !canCompress({ ...form, perFolder })) return;
    rememberFormat(form.format);
    setBusy(true);
    const r = compressRequest({ ...form, perFolder }, request.entries);
    try {
      const outcome =
        r.command === "compress_folders"
          ? await compressFolders({
              paneId: request.paneId,
              tabId: request.tabId,
              fileNames: r.fileNames,
              format: r.format,
              password: r.password,
              opId: opId("compress"),
            })
          : await createArchive({
              paneId: request.paneId,
              tabId: request.tabId,
              fileNames: r.fileNames,
              name: r.name,
              format: r.format,
              policy: "keep_both",
              password: r.password,
              opId: opId("archive"),
            });
      request.done(outcome, request.tabId);
      close();
    } catch (e) {
      setError(normalise(e).message);
      setBusy(false);
    }
  };

  return (
    <Modal opened onClose={close} title={compressTitle(request.entries)} size="sm">
      <Stack gap="sm">
        {offered && (
          <Checkbox
            label="One archive per folder"
            checked={form.perFolder}
            onChange={(e) => set({ perFolder: e.currentTarget.checked })}
          />
        )}
        {!perFolder && (
          <TextInput
            label="Archive name"
            data-autofocus
            value={form.name}
            onChange={(e) => set({ name: e.currentTarget.value })}
            onKeyDown={(e) => {
              if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
              e.preventDefault();
              void submit();
            }}
            rightSection={<Text size="sm">.{form.format}</Text>}
            rightSectionWidth={64}
          />
        )}
        <div>
          <Text size="sm" fw={500}>
            Format
          </Text>
          <SegmentedControl
            fullWidth
            value={form.format}
            onChange={(v) => set({ format: v as ArchiveFormat })}
            data={FORMATS.map((f) => ({ value: f.value, label: f.label }))}
          />
          <Text size="xs" c="dimmed">
            {hint} {perFolder ? "Creates one archive next to each folder." : "Uses a free name if it exists."}
          </Text>
        </div>
        <Checkbox
          label="Encrypt with a password"
          description={
            form.format === "zip" ? "AES-256; file and folder names stay visible." : "Only ZIP archives can be encrypted."
          }
          disabled={form.format !== "zip"}
          checked={form.encrypt}
          onChange={(e) => set({ encrypt: e.currentTarget.checked })}
        />
        {encrypting(form) && (
          <>
            <PasswordInput
              label="Password"
              autoComplete="new-password"
              value={form.password}
              onChange={(e) => set({ password: e.currentTarget.value })}
            />
            <PasswordInput
              label="Confirm password"
              autoComplete="new-password"
              value={form.confirm}
              error={passwordsDiffer(form) ? "The passwords do not match" : undefined}
              onChange={(e) => set({ confirm: e.currentTarget.value })}
            />
            <Text size="xs" c="dimmed">
              A forgotten password cannot be recovered. Open the archive with 7-Zip, WinRAR, Keka or The Unarchiver; built-in
              system tools may not support it.
            </Text>
          </>
        )}
        {error && (
          <Alert color="red" role="alert">
            {error}
          </Alert>
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={close}>
            Cancel
          </Button>
          <Button loading={busy} disabled={!canCompress({ ...form, perFolder })} onClick={() => void submit()}>
            Compress
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
