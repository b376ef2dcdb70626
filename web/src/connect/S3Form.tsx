// The S3 form: a bucket at a provider, with the access key and its secrets.
import { Alert, Checkbox, PasswordInput, Select, TextInput } from "@mantine/core";
import { useState } from "react";

import * as core from "../ipc/commands.gen";
import type { S3Connection } from "../ipc/commands.gen";
import { providerOf, r2AccountOf, s3Endpoint, S3_PROVIDERS, type S3Provider } from "./connectionPresets";
import { checkS3, formFailure, onlyAppearance, s3DisplayName, s3Secrets, s3Start, withProvider, type S3Fields } from "./forms";
import { useSavedDetails } from "./details";
import { Appearance, FormFrame, presented, saveWith, Section, testWith, useFormStatus, useLook, type FormHost } from "./parts";

function fieldsOf(d: S3Connection): S3Fields {
  return {
    provider: providerOf(d.endpoint),
    accountId: r2AccountOf(d.endpoint),
    bucket: d.bucket,
    region: d.region,
    endpoint: d.endpoint,
    prefix: d.prefix,
    accessKey: d.access_key,
    secretKey: "",
    temporary: d.temporary,
    sessionToken: "",
  };
}

const ENDPOINT_PLACEHOLDERS: Record<S3Provider, string> = {
  r2: "Generated from your account ID",
  b2: "Generated from your region",
  minio: "https://minio.example.com:9000",
  other: "https://s3.example.com",
  aws: "Automatic for Amazon S3",
};

export function S3Form({ host }: { host: FormHost }) {
  const entry = host.entry;
  const status = useFormStatus();
  const [fields, setFields] = useState<S3Fields>(() => s3Start(entry ? "" : host.query));
  const [wasTemporary, setWasTemporary] = useState(false);
  const [look, setLook] = useLook(entry, status.changed);
  const details = useSavedDetails(entry, (target) => core.s3Details({ target }), {
    loaded: (d) => {
      setFields(fieldsOf(d));
      setWasTemporary(d.temporary);
    },
    failed: (error) => status.fail(error, entry?.name ?? "S3"),
  });
  const state = { editing: entry !== null, recovery: details.recovery, wasTemporary };
  const locked = state.editing && !state.recovery;
  const p = fields.provider;
  const displayName = s3DisplayName(look.name, fields.bucket);
  const change = (patch: Partial<S3Fields>) => {
    setFields((f) => ({ ...f, ...patch }));
    status.changed();
  };
  const built = s3Endpoint(p, fields);
  const endpointShown = p === "r2" || p === "b2" ? (built.ok ? built.value : "") : fields.endpoint;

  // The connection to send, or null after showing why there is none.
  const checked = () => {
    const c = checkS3(fields, state);
    if (c.ok) return { connection: c.connection, ...s3Secrets(fields, state) };
    status.setAlert(presented(formFailure("s3", c.error), displayName));
    return null;
  };
  const test = () => {
    const args = checked();
    if (args) testWith(status, displayName, () => core.s3Test(args));
  };
  const save = (andConnect: boolean) => {
    const args = details.loading ? null : checked();
    if (!args) return;
    const typed = fields.secretKey !== "" || fields.sessionToken !== "";
    const save = onlyAppearance(state, typed, fields.temporary !== wasTemporary) ? null : () => core.s3Save(args);
    saveWith(host, status, { kind: "s3", displayName, look, andConnect, save });
  };

  const keep = (what: string) => (locked ? `Leave blank to keep the saved ${what}` : undefined);
  return (
    <FormFrame kind="s3" status={status} loading={details.loading} onTest={test} onSave={save}>
      <Section title="Connection">
        {!locked && (
          <Select
            label="Provider"
            data={S3_PROVIDERS.map((x) => ({ value: x.id, label: x.label }))}
            value={p}
            onChange={(v) => {
              if (v === null) return;
              setFields((f) => withProvider(f, v as S3Provider));
              status.changed();
            }}
            allowDeselect={false}
            data-testid="connect-s3-provider"
          />
        )}
        {p === "r2" && !locked && (
          <TextInput
            label="Cloudflare account ID"
            required
            placeholder="32-character account ID"
            description="Find this in the Cloudflare R2 dashboard."
            value={fields.accountId}
            onChange={(e) => change({ accountId: e.currentTarget.value })}
          />
        )}
        <div className="connect-pair">
          <TextInput
            label="Bucket name"
            required
            placeholder="my-bucket"
            value={fields.bucket}
            onChange={(e) => change({ bucket: e.currentTarget.value })}
            readOnly={locked}
            data-autofocus
          />
          <TextInput
            label="Region"
            required
            placeholder={p === "b2" ? "us-west-004" : "us-east-1"}
            description={p === "b2" && !locked ? "Use the region shown in your bucket’s S3 endpoint." : undefined}
            value={p === "r2" ? "auto" : fields.region}
            onChange={(e) => change({ region: e.currentTarget.value })}
            readOnly={locked || p === "r2"}
          />
        </div>
        <TextInput
          label="Endpoint URL"
          required={p === "minio" || p === "other"}
          placeholder={ENDPOINT_PLACEHOLDERS[p]}
          description={p === "minio" && !locked ? "Use the S3 API address, rather than the MinIO console address." : undefined}
          value={endpointShown}
          onChange={(e) => change({ endpoint: e.currentTarget.value })}
          readOnly={locked || p === "r2" || p === "b2"}
        />
        <TextInput
          label="Starting prefix"
          placeholder="Whole bucket"
          value={fields.prefix}
          onChange={(e) => change({ prefix: e.currentTarget.value })}
          readOnly={locked}
        />
        {endpointShown.startsWith("http://") && (
          <Alert color="yellow">Unencrypted HTTP: use HTTPS if your provider supports it.</Alert>
        )}
      </Section>
      <Section title="Credentials">
        <TextInput
          label="Access key ID"
          required
          description={
            locked
              ? undefined
              : p === "b2"
                ? "Use your Backblaze application key ID."
                : p === "r2"
                  ? "Use the access key ID from an R2 S3 API token."
                  : undefined
          }
          value={fields.accessKey}
          onChange={(e) => change({ accessKey: e.currentTarget.value })}
          readOnly={locked}
        />
        <PasswordInput
          label="Secret access key"
          placeholder={keep("secret")}
          value={fields.secretKey}
          onChange={(e) => change({ secretKey: e.currentTarget.value })}
        />
        <Checkbox
          label="Use temporary credentials"
          checked={fields.temporary}
          onChange={(e) => change({ temporary: e.currentTarget.checked })}
        />
        {fields.temporary && (
          <PasswordInput
            label="Session token"
            placeholder={wasTemporary ? keep("token") : undefined}
            value={fields.sessionToken}
            onChange={(e) => change({ sessionToken: e.currentTarget.value })}
          />
        )}
      </Section>
      <Appearance displayName={displayName} namePlaceholder={displayName} look={look} setLook={setLook} />
    </FormFrame>
  );
}
