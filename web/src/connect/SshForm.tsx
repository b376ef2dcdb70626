// The SSH / SFTP form: a host or ssh alias with an optional user, port and starting folder.
import { Alert, Collapse, Group, Text, TextInput, UnstyledButton } from "@mantine/core";
import { IconChevronRight } from "@tabler/icons-react";
import { useState, type ClipboardEvent } from "react";

import * as core from "../ipc/commands.gen";
import type { SshProfile } from "../servers/connections";
import { readSshAddress, startLocation } from "../servers/targets";
import { checkSsh, entryOf, formFailure, pastedSshAddress, sshFieldsOf, type SshFields } from "./forms";
import {
  Appearance,
  FormFrame,
  presented,
  Section,
  storeAndFinish,
  testWith,
  useFormStatus,
  useLook,
  type FormHost,
} from "./parts";

export type Profiles = { state: "reading" } | { state: "read"; profiles: SshProfile[] } | { state: "failed"; error: string };

function startFields(host: FormHost): SshFields {
  if (!host.entry) return { host: "", user: "", port: "", folder: "" };
  const f = sshFieldsOf(host.entry.target);
  return { ...f, folder: host.entry.startPath };
}

export function SshForm({ host, profiles }: { host: FormHost; profiles: Profiles }) {
  const entry = host.entry;
  const status = useFormStatus();
  const [fields, setFields] = useState<SshFields>(() => startFields(host));
  const [attempted, setAttempted] = useState(false);
  const [advanced, setAdvanced] = useState(() => fields.port !== "" || fields.folder !== "");
  const [look, setLook] = useLook(entry, status.changed);

  const check = checkSsh(fields);
  const hostName = readSshAddress(fields.host).host;
  const displayName = look.name.trim() || hostName || "SSH / SFTP";
  const change = (patch: Partial<SshFields>) => {
    setFields((f) => ({ ...f, ...patch }));
    status.changed();
  };
  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const text = e.clipboardData.getData("text");
    if (!pastedSshAddress(text)) return;
    e.preventDefault();
    const read = sshFieldsOf(text);
    change(read);
    if (read.port !== "" || read.folder !== "") setAdvanced(true);
  };

  // The checks run on every attempt; a failing one opens Advanced when it is about the port or folder.
  const attempt = (): boolean => {
    setAttempted(true);
    if (check.valid) return true;
    if (check.port || check.folderError) setAdvanced(true);
    const message = check.host ?? check.port ?? check.folderError ?? "";
    status.setAlert(presented(formFailure("ssh", message), displayName));
    return false;
  };

  const test = () => {
    if (!attempt()) return;
    const target = check.target;
    testWith(status, displayName, () => core.testSshConnection({ host: target }), `Connected to ${target}.`, "yellow");
  };

  const save = (andConnect: boolean) => {
    if (!attempt()) return;
    void status.run("save", async () => {
      const { name, color, icon } = look;
      const record = entryOf({
        kind: "ssh",
        name: name.trim() || hostName,
        target: check.target,
        startPath: check.folder,
        color,
        icon,
      });
      storeAndFinish(host, status, record, andConnect);
    });
  };

  const configured = profiles.state === "read" ? profiles.profiles : [];
  return (
    <FormFrame kind="ssh" status={status} onTest={test} onSave={save}>
      {!entry && (
        <Section title="From your SSH config">
          {profiles.state === "reading" && (
            <Text size="sm" c="dimmed">
              Reading SSH config…
            </Text>
          )}
          {profiles.state === "failed" && (
            <Alert color="yellow" title="Couldn’t read SSH config">
              {profiles.error}
            </Alert>
          )}
          {configured.map((p) => (
            <UnstyledButton
              key={p.alias}
              className="connect-row"
              onClick={() => host.connect(startLocation({ target: p.alias, startPath: "" }))}
              data-testid="connect-config-row"
              data-alias={p.alias}
            >
              <Text size="sm" fw={500}>
                {p.alias}
              </Text>
              <Text size="xs" c="dimmed">
                {`${p.user !== "" ? `${p.user}@` : ""}${p.host}${p.port !== 22 ? `:${p.port}` : ""}`}
              </Text>
            </UnstyledButton>
          ))}
        </Section>
      )}
      <Section title="Connection">
        <div className="connect-pair">
          <TextInput
            label="Host or SSH alias"
            required
            placeholder="server.example.com"
            value={fields.host}
            onChange={(e) => change({ host: e.currentTarget.value })}
            onPaste={onPaste}
            error={attempted ? check.host : null}
            data-autofocus
            data-testid="connect-ssh-host"
          />
          <TextInput
            label="Username"
            placeholder="From SSH config"
            value={fields.user}
            onChange={(e) => change({ user: e.currentTarget.value })}
            data-testid="connect-ssh-user"
          />
        </div>
        <UnstyledButton onClick={() => setAdvanced((a) => !a)} aria-expanded={advanced} className="connect-advanced">
          <Group gap={4}>
            <IconChevronRight size={14} style={{ transform: advanced ? "rotate(90deg)" : undefined }} aria-hidden />
            <Text size="sm">Advanced</Text>
          </Group>
        </UnstyledButton>
        <Collapse in={advanced}>
          <div className="connect-pair">
            <TextInput
              label="Port"
              placeholder="22"
              value={fields.port}
              onChange={(e) => change({ port: e.currentTarget.value })}
              error={attempted ? check.port : null}
              data-testid="connect-ssh-port"
            />
            <TextInput
              label="Starting folder"
              placeholder="Home folder"
              value={fields.folder}
              onChange={(e) => change({ folder: e.currentTarget.value })}
              error={attempted ? check.folderError : null}
              data-testid="connect-ssh-folder"
            />
          </div>
        </Collapse>
      </Section>
      <Appearance
        displayName={displayName}
        namePlaceholder={hostName || "e.g. Production"}
        look={look}
        setLook={setLook}
        preview
        withIcon
      />
    </FormFrame>
  );
}
