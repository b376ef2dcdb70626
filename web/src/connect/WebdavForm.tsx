// The WebDAV form: a WebDAV folder address, or a Nextcloud or ownCloud server address from which the
// WebDAV address is built, with a username and password.
import { Alert, PasswordInput, Select, Stack, Text, TextInput } from "@mantine/core";
import { useState } from "react";

import * as core from "../ipc/commands.gen";
import { startLocation } from "../servers/targets";
import { plainWebdav, WEBDAV_PROVIDERS, type WebdavProvider } from "./connectionPresets";
import { useSavedDetails } from "./details";
import { checkWebdav, entryOf, formFailure, onlyAppearance, shownColour, webdavDisplayName, type WebdavFields } from "./forms";
import { Appearance, finish, Footer, presented, savedTarget, Section, StatusArea, useFormStatus, type FormHost } from "./parts";
import { detectedKind } from "./picker";

interface WebdavDetails {
  target: string;
  endpoint: string;
  username: string;
}

export function WebdavForm({ host }: { host: FormHost }) {
  const entry = host.entry;
  const status = useFormStatus();
  const [fields, setFields] = useState<WebdavFields>(() => ({
    provider: "webdav",
    address: !entry && detectedKind(host.query) === "webdav" ? host.query.trim() : "",
    username: "",
    password: "",
  }));
  const [name, setName] = useState(entry?.name ?? "");
  const [color, setColor] = useState<string | undefined>(entry?.color);
  const details = useSavedDetails<WebdavDetails>(entry, (target) => core.webdavDetails({ target }) as Promise<WebdavDetails>, {
    loaded: (d) =>
      setFields({ provider: "webdav", address: String(d.endpoint ?? ""), username: String(d.username ?? ""), password: "" }),
    failed: (error) => status.fail(error, entry?.name ?? "WebDAV"),
  });
  const state = { editing: entry !== null, recovery: details.recovery, wasTemporary: false };
  const locked = state.editing && !state.recovery;
  const p = fields.provider;
  const displayName = webdavDisplayName(name, fields.address);
  const change = (patch: Partial<WebdavFields>) => {
    setFields((f) => ({ ...f, ...patch }));
    status.changed();
  };
  const built = checkWebdav(fields);
  const password = () => (locked && fields.password === "" ? null : fields.password);

  const checked = () => {
    if (!built.ok) status.setAlert(presented(formFailure("webdav", built.error), displayName));
    return built;
  };

  const test = () => {
    const c = checked();
    if (!c.ok) return;
    void status.run("test", async (current) => {
      try {
        await core.webdavTest({ endpoint: c.endpoint, username: fields.username, password: password() });
        if (current()) status.setTested("Connected.");
      } catch (error) {
        if (current()) status.fail(error, displayName);
      }
    });
  };

  const save = (andConnect: boolean) => {
    if (details.loading) return;
    const c = checked();
    if (!c.ok) return;
    void status.run("save", async () => {
      let target = entry?.target ?? "";
      if (!onlyAppearance(state, fields.password !== "")) {
        try {
          target = savedTarget(await core.webdavSave({ endpoint: c.endpoint, username: fields.username, password: password() }));
        } catch (error) {
          status.fail(error, displayName);
          return;
        }
      }
      const record = entryOf({ kind: "webdav", name: displayName, target, startPath: entry?.startPath ?? "", color });
      const refused = host.store(record);
      if (refused) status.setAlert(refused);
      else finish(host, startLocation(record), andConnect);
    });
  };

  const plain = p === "webdav";
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        save(true);
      }}
      data-testid="connect-form"
      data-kind="webdav"
    >
      <Stack gap="md" className="connect-body">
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
        <Appearance
          displayName={displayName}
          namePlaceholder={displayName}
          name={name}
          setName={(n) => (setName(n), status.changed())}
          color={shownColour(color, displayName)}
          setColor={(c) => (setColor(c), status.changed())}
        />
        <StatusArea loading={details.loading} status={status} />
      </Stack>
      <Footer status={status} onTest={test} onSave={() => save(false)} />
    </form>
  );
}
