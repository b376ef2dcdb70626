// The WebDAV form: a WebDAV folder address, or a Nextcloud or ownCloud server address from which the
// WebDAV address is built, with a username and password.
import { Alert, PasswordInput, Select, Text, TextInput } from "@mantine/core";
import { useState } from "react";

import * as core from "../ipc/commands.gen";
import { plainWebdav, WEBDAV_PROVIDERS, type WebdavProvider } from "./connectionPresets";
import { useSavedDetails } from "./details";
import { checkWebdav, formFailure, onlyAppearance, webdavDisplayName, type WebdavFields } from "./forms";
import { Appearance, FormFrame, presented, saveWith, Section, testWith, useFormStatus, useLook, type FormHost } from "./parts";
import { detectedKind } from "./picker";

export function WebdavForm({ host }: { host: FormHost }) {
  const entry = host.entry;
  const status = useFormStatus();
  const [fields, setFields] = useState<WebdavFields>(() => ({
    provider: "webdav",
    address: !entry && detectedKind(host.query) === "webdav" ? host.query.trim() : "",
    username: "",
    password: "",
  }));
  const [look, setLook] = useLook(entry, status.changed);
  const details = useSavedDetails(entry, (target) => core.webdavDetails({ target }), {
    loaded: (d) =>
      setFields({ provider: "webdav", address: String(d.endpoint ?? ""), username: String(d.username ?? ""), password: "" }),
    failed: (error) => status.fail(error, entry?.name ?? "WebDAV"),
  });
  const state = { editing: entry !== null, recovery: details.recovery, wasTemporary: false };
  const locked = state.editing && !state.recovery;
  const p = fields.provider;
  const displayName = webdavDisplayName(look.name, fields.address);
  const change = (patch: Partial<WebdavFields>) => {
    setFields((f) => ({ ...f, ...patch }));
    status.changed();
  };
  const built = checkWebdav(fields);

  // The arguments to send, or null after showing why there are none.
  const checked = () => {
    if (built.ok) {
      return {
        endpoint: built.endpoint,
        username: fields.username,
        password: locked && fields.password === "" ? null : fields.password,
      };
    }
    status.setAlert(presented(formFailure("webdav", built.error), displayName));
    return null;
  };
  const test = () => {
    const args = checked();
    if (args) testWith(status, displayName, () => core.webdavTest(args));
  };
  const save = (andConnect: boolean) => {
    const args = details.loading ? null : checked();
    if (!args) return;
    const save = onlyAppearance(state, fields.password !== "") ? null : () => core.webdavSave(args);
    saveWith(host, status, { kind: "webdav", displayName, look, andConnect, save });
  };

  const plain = p === "webdav";
  return (
    <FormFrame kind="webdav" status={status} loading={details.loading} onTest={test} onSave={save}>
      <Section title="Connection">
        {!locked && (
          <Select
            label="Provider"
            data={WEBDAV_PROVIDERS.map((x) => ({ value: x.id, label: x.label }))}
            value={p}
            onChange={(v) => v !== null && change({ provider: v as WebdavProvider })}
            allowDeselect={false}
          />
        )}
        <TextInput
          label={plain ? "WebDAV address" : "Server address"}
          required
          placeholder={plain ? "https://nas.example.com/dav/" : "https://cloud.example.com"}
          description={plain ? undefined : "Include the installation folder if your server uses one."}
          value={fields.address}
          onChange={(e) => change({ address: e.currentTarget.value })}
          readOnly={locked}
          data-autofocus
        />
        {!plain && built.ok && (
          <Text size="xs" c="dimmed">
            WebDAV address: {built.endpoint}
          </Text>
        )}
        <TextInput
          label="Username"
          value={fields.username}
          onChange={(e) => change({ username: e.currentTarget.value })}
          readOnly={locked}
        />
        <PasswordInput
          label="Password or app password"
          description={plain ? undefined : "Use an app password from your server’s security settings."}
          placeholder={locked ? "Leave blank to keep the saved password" : undefined}
          value={fields.password}
          onChange={(e) => change({ password: e.currentTarget.value })}
        />
        {plainWebdav(fields.address) && <Alert color="yellow">Unencrypted HTTP: use HTTPS if your server supports it.</Alert>}
      </Section>
      <Appearance displayName={displayName} namePlaceholder={displayName} look={look} setLook={setLook} />
    </FormFrame>
  );
}
