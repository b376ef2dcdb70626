// The FTP / FTPS form. A new server (or one whose saved details could not be read) is typed in full;
// an edited one shows its saved connection read-only and takes only a new password.
import { Alert, PasswordInput, Select, TextInput } from "@mantine/core";
import { useState } from "react";

import * as core from "../ipc/commands.gen";
import type { FtpSecurity } from "../servers/targets";
import {
  FTP_ERROR,
  FTP_SECURITIES,
  ftpConnection,
  ftpDisplayName,
  ftpStart,
  ftpUrlHasPassword,
  ftpValid,
  formFailure,
  onlyAppearance,
  withSecurity,
  type FtpFields,
} from "./forms";
import { Appearance, FormFrame, presented, saveWith, Section, testWith, useFormStatus, useLook, type FormHost } from "./parts";
import { useSavedDetails } from "./details";

interface FtpDetails {
  target: string;
  host: string;
  port: number;
  username: string;
  security: FtpSecurity;
  root: string;
}

function fieldsOf(d: FtpDetails): FtpFields {
  return { security: d.security, host: d.host, port: String(d.port), root: d.root, username: d.username, password: "" };
}

export function FtpForm({ host }: { host: FormHost }) {
  const entry = host.entry;
  const status = useFormStatus();
  const [fields, setFields] = useState<FtpFields>(() => ftpStart(entry ? "" : host.query));
  const [look, setLook] = useLook(entry, status.changed);
  const details = useSavedDetails<FtpDetails>(entry, (target) => core.ftpDetails({ target }) as Promise<FtpDetails>, {
    loaded: (d) => setFields(fieldsOf(d)),
    failed: (error) => status.fail(error, entry?.name ?? "FTP / FTPS"),
  });
  const state = { editing: entry !== null, recovery: details.recovery, wasTemporary: false };
  const locked = state.editing && !state.recovery;
  const displayName = ftpDisplayName(look.name, fields.host);
  const change = (patch: Partial<FtpFields>) => {
    setFields((f) => ({ ...f, ...patch }));
    status.changed();
  };
  const args = () => ({ connection: ftpConnection(fields), password: locked && fields.password === "" ? null : fields.password });

  const valid = (): boolean => {
    if (ftpValid(fields)) return true;
    status.setAlert(presented(formFailure("ftp", FTP_ERROR), displayName));
    return false;
  };
  const test = () => {
    if (valid()) testWith(status, displayName, () => core.ftpTest(args()));
  };
  const save = (andConnect: boolean) => {
    if (details.loading || !valid()) return;
    const save = onlyAppearance(state, fields.password !== "") ? null : () => core.ftpSave(args());
    saveWith(host, status, { kind: "ftp", displayName, look, andConnect, save });
  };

  return (
    <FormFrame kind="ftp" status={status} loading={details.loading} onTest={test} onSave={save}>
      <Section title="Connection">
        <Select
          label="Security"
          data={FTP_SECURITIES.map((s) => ({ value: s.id, label: s.label }))}
          value={fields.security}
          onChange={(v) => {
            if (v === null) return;
            setFields((f) => withSecurity(f, v as FtpSecurity));
            status.changed();
          }}
          allowDeselect={false}
          disabled={locked}
          comboboxProps={{ withinPortal: true }}
          data-testid="connect-ftp-security"
        />
        <div className="connect-pair">
          <TextInput
            label="Host"
            required
            placeholder="ftp.example.com"
            value={fields.host}
            onChange={(e) => change({ host: e.currentTarget.value })}
            readOnly={locked}
            data-autofocus
            data-testid="connect-ftp-host"
          />
          <TextInput
            label="Port"
            required
            value={fields.port}
            onChange={(e) => change({ port: e.currentTarget.value })}
            readOnly={locked}
            data-testid="connect-ftp-port"
          />
        </div>
        <TextInput
          label="Server folder"
          placeholder="Login directory"
          description="Optional absolute folder. This becomes the connection’s root."
          value={fields.root}
          onChange={(e) => change({ root: e.currentTarget.value })}
          readOnly={locked}
          data-testid="connect-ftp-root"
        />
        <TextInput
          label="Username"
          required
          description="Use anonymous for a public FTP server."
          value={fields.username}
          onChange={(e) => change({ username: e.currentTarget.value })}
          readOnly={locked}
          data-testid="connect-ftp-user"
        />
        <PasswordInput
          label="Password"
          placeholder={locked ? "Leave blank to keep the saved password" : undefined}
          value={fields.password}
          onChange={(e) => change({ password: e.currentTarget.value })}
          data-testid="connect-ftp-password"
        />
        {fields.security === "plain" && (
          <Alert color="yellow" data-testid="connect-plain-ftp">
            Plain FTP sends your password and files without encryption. Choose TLS if your server supports it.
          </Alert>
        )}
        {!entry && ftpUrlHasPassword(host.query) && (
          <Alert color="yellow">Passwords in pasted URLs are ignored. Enter your password in the field above.</Alert>
        )}
        <Alert color="gray">
          Transfers use passive mode. Some servers support downloads only. Tovrel refuses uploads that could overwrite another
          file; Rename is unavailable.
        </Alert>
      </Section>
      <Appearance displayName={displayName} namePlaceholder={displayName} look={look} setLook={setLook} />
    </FormFrame>
  );
}
